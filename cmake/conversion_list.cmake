# The functions behind converter/conversions.cmake. Each conversion's fields
# are kept as global properties, so every directory of the build reads the
# same list:
#   VEL_CONVERSIONS                  the conversion names, FROM_TO_TO, in order
#   VEL_ENCODINGS                    every encoding named by the list
#   VEL_CONVERSION_<name>_<FIELD>    FROM, TO, ID, KIND, SOURCES, DEFINITIONS,
#                                    EXPORTS, ABOVE_BMP
#   VEL_ENCODING_<name>_ALIASES      the other names of an encoding

# vel_encoding(<name> ALIASES <alias>...)
# The other names a user may type for the encoding <name>; its module files
# carry <name> itself.
function(vel_encoding name)
  cmake_parse_arguments(ARG "" "" "ALIASES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vel_encoding(${name}): unexpected ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  _vel_add_encoding(${name})
  set_property(GLOBAL PROPERTY VEL_ENCODING_${name}_ALIASES ${ARG_ALIASES})
endfunction()

# vel_conversion(<from> <to> KIND <kind> SOURCES <file>... EXPORTS <map>
#                [DEFINITIONS <definition>...] [ABOVE_BMP kept|replaced])
# One conversion module, <from>_TO_<to>.so. SOURCES and EXPORTS are relative
# to the directory of the file that calls this. KIND names the family of
# tests, fuzzers and benchmarks the module joins ("decoder": EUC-JIS-2004 to
# a Unicode form; "encoder": a Unicode form to EUC-JIS-2004). ABOVE_BMP says
# what the module does with a character above U+FFFF: keeps it (the default)
# or writes U+FFFD and counts it.
function(vel_conversion from to)
  cmake_parse_arguments(ARG "" "KIND;EXPORTS;ABOVE_BMP" "SOURCES;DEFINITIONS" ${ARGN})
  set(name "${from}_TO_${to}")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vel_conversion(${name}): unexpected ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(field KIND SOURCES EXPORTS)
    if(NOT ARG_${field})
      message(FATAL_ERROR "vel_conversion(${name}): ${field} is required")
    endif()
  endforeach()
  if(NOT ARG_ABOVE_BMP)
    set(ARG_ABOVE_BMP kept)
  elseif(NOT ARG_ABOVE_BMP MATCHES "^(kept|replaced)$")
    message(FATAL_ERROR "vel_conversion(${name}): ABOVE_BMP is kept or replaced")
  endif()
  get_property(names GLOBAL PROPERTY VEL_CONVERSIONS)
  if(name IN_LIST names)
    message(FATAL_ERROR "vel_conversion(${name}) is listed twice")
  endif()

  set(sources)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_LIST_DIR}")
    list(APPEND sources "${source}")
  endforeach()
  get_filename_component(exports "${ARG_EXPORTS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_LIST_DIR}")
  # A name for CMake targets and C identifiers: euc_jis_2004_to_utf_16le.
  string(MAKE_C_IDENTIFIER "${name}" id)
  string(TOLOWER "${id}" id)

  set_property(GLOBAL APPEND PROPERTY VEL_CONVERSIONS ${name})
  set_property(GLOBAL PROPERTY VEL_CONVERSION_${name}_FROM ${from})
  set_property(GLOBAL PROPERTY VEL_CONVERSION_${name}_TO ${to})
  set_property(GLOBAL PROPERTY VEL_CONVERSION_${name}_ID ${id})
  set_property(GLOBAL PROPERTY VEL_CONVERSION_${name}_KIND ${ARG_KIND})
  set_property(GLOBAL PROPERTY VEL_CONVERSION_${name}_SOURCES ${sources})
  set_property(GLOBAL PROPERTY VEL_CONVERSION_${name}_DEFINITIONS ${ARG_DEFINITIONS})
  set_property(GLOBAL PROPERTY VEL_CONVERSION_${name}_EXPORTS ${exports})
  set_property(GLOBAL PROPERTY VEL_CONVERSION_${name}_ABOVE_BMP ${ARG_ABOVE_BMP})
  _vel_add_encoding(${from})
  _vel_add_encoding(${to})
endfunction()

function(_vel_add_encoding name)
  get_property(encodings GLOBAL PROPERTY VEL_ENCODINGS)
  if(NOT name IN_LIST encodings)
    set_property(GLOBAL APPEND PROPERTY VEL_ENCODINGS ${name})
  endif()
endfunction()

# vel_conversions(<out-var> [KIND <kind>]): the names of the conversions
# (all of them, or those of one kind), in the order of the list.
function(vel_conversions out_var)
  cmake_parse_arguments(ARG "" "KIND" "" ${ARGN})
  get_property(names GLOBAL PROPERTY VEL_CONVERSIONS)
  set(selected)
  foreach(name IN LISTS names)
    get_property(kind GLOBAL PROPERTY VEL_CONVERSION_${name}_KIND)
    if(NOT ARG_KIND OR kind STREQUAL ARG_KIND)
      list(APPEND selected ${name})
    endif()
  endforeach()
  set(${out_var} ${selected} PARENT_SCOPE)
endfunction()

# vel_conversion_field(<name> <FIELD> <out-var>): one field of a conversion.
function(vel_conversion_field name field out_var)
  get_property(names GLOBAL PROPERTY VEL_CONVERSIONS)
  if(NOT name IN_LIST names)
    message(FATAL_ERROR "${name} is not in the list of conversions")
  endif()
  get_property(value GLOBAL PROPERTY VEL_CONVERSION_${name}_${field})
  set(${out_var} ${value} PARENT_SCOPE)
endfunction()

