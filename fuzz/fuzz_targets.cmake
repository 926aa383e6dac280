# The fuzz targets, one source file each (fuzz/<name>.cpp), with their seeds in
# fuzz/seeds/<name>/ and the inputs that once failed in fuzz/regressions/<name>/.
set(VEL_FUZZ_TARGETS
  differential_fuzzer
  differential_utf16le_fuzzer
  differential_utf8_fuzzer
  robustness_fuzzer
  escape_history_fuzzer
  byte_writers_fuzzer
  hex_restore_fuzzer
  control_fuzzer
  stream_fuzzer
)

# Targets built from another target's source against another module of the
# family: "<name> <source and seeds> <target>", the target as in
# VEL_TEST_TARGET_<target>. They take the seeds of their source; their own
# regression inputs go to fuzz/regressions/<name>/.
set(VEL_FUZZ_TARGET_VARIANTS
  "differential_utf16le_fuzzer differential_fuzzer UTF16LE"
  "differential_utf8_fuzzer differential_fuzzer UTF8"
)

# vel_fuzz_target_variant(<name> <source var> <target var>): the source and the
# target (empty for UCS-2LE) of the fuzz target <name>.
function(vel_fuzz_target_variant name source_var target_var)
  set(source ${name})
  set(target "")
  foreach(variant IN LISTS VEL_FUZZ_TARGET_VARIANTS)
    separate_arguments(fields UNIX_COMMAND "${variant}")
    list(GET fields 0 variant_name)
    if(variant_name STREQUAL name)
      list(GET fields 1 source)
      list(GET fields 2 target)
    endif()
  endforeach()
  set(${source_var} ${source} PARENT_SCOPE)
  set(${target_var} "${target}" PARENT_SCOPE)
endfunction()

# The encoder modules' differential fuzzer, one target per source form:
# "<name> <source definition> <encoder objects>", all from
# encoder_differential_fuzzer.cpp, each with its own seeds in fuzz/seeds/<name>/.
set(VEL_ENCODER_FUZZ_TARGETS
  "encoder_utf8_fuzzer VEL_SOURCE_UTF8 utf8_encoder"
  "encoder_utf16le_fuzzer VEL_SOURCE_UTF16LE utf16le_encoder"
  "encoder_ucs2le_fuzzer VEL_SOURCE_UCS2LE ucs2le_encoder"
)
