# The fuzz targets, one source file each (fuzz/<source>.cpp), with their seeds
# in fuzz/seeds/<source>/ and the inputs that once failed in
# fuzz/regressions/<name>/. Included by fuzz/ and by tests/fuzz_replay/, after
# the list of conversions.

# Sources built once, against the first decoder of the list.
set(VEL_FUZZ_SINGLE_SOURCES
  robustness_fuzzer
  escape_history_fuzzer
  byte_writers_fuzzer
  hex_restore_fuzzer
  control_fuzzer
  stream_fuzzer
)
# Sources built once per decoder of the list, each against the model writing
# that decoder's target: <source> with the target's short name before
# "_fuzzer" (differential_utf16le_fuzzer); all share the source's seeds.
set(VEL_FUZZ_PER_DECODER_SOURCES
  differential_fuzzer
)
# Sources built once per encoder of the list, each against the model reading
# that encoder's source: <source> with the source's short name before
# "_fuzzer" (encoder_differential_utf8_fuzzer); all share the source's seeds.
set(VEL_FUZZ_PER_ENCODER_SOURCES
  encoder_differential_fuzzer
  stream_fuzzer
)

# The short name of a decoder's target, or of an encoder's source, in fuzz
# target names: UTF-16LE gives utf16le.
function(vel_fuzz_target_short_name conversion out_var)
  vel_conversion_field(${conversion} KIND kind)
  if(kind STREQUAL "encoder")
    vel_conversion_field(${conversion} FROM target)
  else()
    vel_conversion_field(${conversion} TO target)
  endif()
  string(TOLOWER "${target}" short)
  string(REGEX REPLACE "[^a-z0-9]" "" short "${short}")
  set(${out_var} ${short} PARENT_SCOPE)
endfunction()

# VEL_FUZZ_TARGETS: every fuzz target's name. For each name <n>:
# VEL_FUZZ_<n>_SOURCE (its source and seeds), VEL_FUZZ_<n>_CONVERSION (the
# module it is linked to) and VEL_FUZZ_<n>_DEFINITIONS (its compile
# definitions: the module's, and for an encoder VEL_SOURCE_NAME, the name of
# its source form). Also writes <build>/fuzz_targets.txt, one
# "<name> <source>" per line, for scripts/fuzz and scripts/fuzz-coverage.
set(VEL_FUZZ_TARGETS)
list(GET VEL_DECODERS 0 vel_fuzz_default_conversion)
foreach(source IN LISTS VEL_FUZZ_SINGLE_SOURCES)
  list(APPEND VEL_FUZZ_TARGETS ${source})
  set(VEL_FUZZ_${source}_SOURCE ${source})
  set(VEL_FUZZ_${source}_CONVERSION ${vel_fuzz_default_conversion})
endforeach()
foreach(kind DECODER ENCODER)
  foreach(source IN LISTS VEL_FUZZ_PER_${kind}_SOURCES)
    foreach(conversion IN LISTS VEL_${kind}S)
      vel_fuzz_target_short_name(${conversion} short)
      string(REGEX REPLACE "_fuzzer$" "_${short}_fuzzer" name ${source})
      list(APPEND VEL_FUZZ_TARGETS ${name})
      set(VEL_FUZZ_${name}_SOURCE ${source})
      set(VEL_FUZZ_${name}_CONVERSION ${conversion})
    endforeach()
  endforeach()
endforeach()
foreach(name IN LISTS VEL_FUZZ_TARGETS)
  set(conversion ${VEL_FUZZ_${name}_CONVERSION})
  vel_conversion_field(${conversion} DEFINITIONS definitions)
  vel_conversion_field(${conversion} KIND kind)
  if(kind STREQUAL "encoder")
    vel_conversion_field(${conversion} FROM from)
    list(APPEND definitions "VEL_SOURCE_NAME=\"${from}\"")
  endif()
  set(VEL_FUZZ_${name}_DEFINITIONS ${definitions})
endforeach()
set(vel_fuzz_target_lines)
foreach(name IN LISTS VEL_FUZZ_TARGETS)
  string(APPEND vel_fuzz_target_lines "${name} ${VEL_FUZZ_${name}_SOURCE}\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${vel_fuzz_target_lines}")

