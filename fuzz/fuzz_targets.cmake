# The fuzz targets, one source file each (fuzz/<name>.cpp), with their seeds in
# fuzz/seeds/<name>/ and the inputs that once failed in fuzz/regressions/<name>/.
set(VEL_FUZZ_TARGETS
  differential_fuzzer
  robustness_fuzzer
  escape_history_fuzzer
  byte_writers_fuzzer
  hex_restore_fuzzer
  control_fuzzer
  stream_fuzzer
)
