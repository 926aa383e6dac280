# The conversions of the family, one line each. The module libraries and
# their static twins, installation, the host's table of known conversions,
# the tests, the fuzzers and the benchmarks are all made from this list; see
# cmake/conversion_list.cmake for the fields and "Adding a conversion" in the
# README for the recipe.

# The decoder of EUC-JIS-2004, compiled once per Unicode target; the target
# is chosen by a definition (module_target.h).
set(euc_jis_2004_decoder_sources
  entry_points.cpp
  control_requests.cpp
  whole_string.cpp
  euc_jis_2004_decoder.cpp
  decoder_path.cpp
  plain_run_scalar.cpp
  utf8_run_cells.cpp
  utf8_byte_words.cpp
  unit_run_cells.cpp
  plane2_run_cells.cpp
  both_planes_cells.cpp
  unicode_replacement.cpp
  tables/x0213_tables.cpp
  tables/x0213_lookups.cpp
)
# The vector runs exist on x86-64 only; elsewhere the portable run is all.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  list(APPEND euc_jis_2004_decoder_sources plain_run_sse2.cpp plain_run_avx2.cpp
       plain_run_avx512.cpp)
endif()

# The encoder of EUC-JIS-2004, compiled once per Unicode source; the source
# is chosen by a definition (encoder_source.h). Its target is bytes, so its
# modules export no UCS-2 writers; those that read 16- or 32-bit units
# export __restore_hex_ucs.
set(euc_jis_2004_encoder_sources
  encoder_entry_points.cpp
  control_requests.cpp
  whole_string.cpp
  euc_jis_2004_encoder.cpp
  encoder_wide_path.cpp
  encoder_hooks.cpp
  tables/x0213_inverse_tables.cpp
)

# The names a user may type besides each encoding's own (glibc's among them).
vel_encoding(EUC-JIS-2004 ALIASES EUC-JISX0213 EUCJIS2004)
vel_encoding(UCS-2LE      ALIASES UCS2LE UNICODELITTLE UCS-2)
vel_encoding(UTF-16LE     ALIASES UTF16LE)
vel_encoding(UTF-8        ALIASES UTF8)
# glibc's UCS-4LE writes the same bytes as UTF-32LE for every character here.
vel_encoding(UTF-32LE     ALIASES UTF32LE UCS-4LE)
vel_encoding(UTF-16       ALIASES UTF16)
vel_encoding(UTF-32       ALIASES UTF32)

vel_conversion(EUC-JIS-2004 UCS-2LE  KIND decoder SOURCES ${euc_jis_2004_decoder_sources}
               EXPORTS exports.map ABOVE_BMP replaced)
vel_conversion(EUC-JIS-2004 UTF-16LE KIND decoder SOURCES ${euc_jis_2004_decoder_sources}
               EXPORTS exports.map DEFINITIONS VEL_TARGET_UTF16LE)
vel_conversion(EUC-JIS-2004 UTF-8    KIND decoder SOURCES ${euc_jis_2004_decoder_sources}
               EXPORTS exports.map DEFINITIONS VEL_TARGET_UTF8)
# The vector runs write UTF-16LE for the 32-bit targets, widened afterwards;
# the targets' own run takes the plane cells that are not plain BMP code
# points, and all of the portable path.
set(utf32_run_sources widened_run.cpp code_point_run.cpp code_point_cells.cpp)
vel_conversion(EUC-JIS-2004 UTF-32LE KIND decoder
               SOURCES ${euc_jis_2004_decoder_sources} ${utf32_run_sources}
               EXPORTS exports.map DEFINITIONS VEL_TARGET_UTF32LE)
# UTF-16LE and UTF-32LE with a byte-order mark before the first unit.
vel_conversion(EUC-JIS-2004 UTF-16   KIND decoder SOURCES ${euc_jis_2004_decoder_sources}
               EXPORTS exports.map DEFINITIONS VEL_TARGET_UTF16)
vel_conversion(EUC-JIS-2004 UTF-32   KIND decoder
               SOURCES ${euc_jis_2004_decoder_sources} ${utf32_run_sources}
               EXPORTS exports.map DEFINITIONS VEL_TARGET_UTF32)
vel_conversion(UTF-8    EUC-JIS-2004 KIND encoder SOURCES ${euc_jis_2004_encoder_sources}
               EXPORTS encoder_exports.map DEFINITIONS VEL_SOURCE_UTF8)
vel_conversion(UTF-16LE EUC-JIS-2004 KIND encoder SOURCES ${euc_jis_2004_encoder_sources}
               EXPORTS encoder_ucs_exports.map DEFINITIONS VEL_SOURCE_UTF16LE)
vel_conversion(UCS-2LE  EUC-JIS-2004 KIND encoder SOURCES ${euc_jis_2004_encoder_sources}
               EXPORTS encoder_ucs_exports.map DEFINITIONS VEL_SOURCE_UCS2LE)
vel_conversion(UTF-32LE EUC-JIS-2004 KIND encoder SOURCES ${euc_jis_2004_encoder_sources}
               EXPORTS encoder_ucs_exports.map DEFINITIONS VEL_SOURCE_UTF32LE)
