# find_package(bravik) for projects that convert pictures while they build,
# such as firmware. It gives:
#
#   bravik::bravik   the tool, an imported executable
#   bravik_convert(INPUT <picture.bmp> OUTPUT <picture.raw>)
#       converts the picture when the build needs OUTPUT, and again whenever
#       the picture or the tool changes. A relative INPUT is taken from the
#       current source folder, a relative OUTPUT in the current build folder.
#       OUTPUT is a file to list as a source of a target, or in the DEPENDS
#       of a custom command or target, in the same folder.
#       A picture the tool refuses fails the build with the tool's reason,
#       and leaves no OUTPUT (an older one is removed).
#
# The tool runs on the build machine: a cross build for a 32-bit processor
# takes the same tool. Toolchain files that keep find_package to their own
# sysroot (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY) need bravik_DIR set to
# this folder.
if(CMAKE_VERSION VERSION_LESS 3.17)
  set(bravik_FOUND FALSE)
  set(bravik_NOT_FOUND_MESSAGE "bravik's package needs CMake 3.17 or newer")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/bravikTargets.cmake)

function(bravik_convert)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "INPUT;OUTPUT" "")
  if(NOT arg_INPUT OR NOT arg_OUTPUT OR DEFINED arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
            "usage: bravik_convert(INPUT <picture.bmp> OUTPUT <picture.raw>)")
  endif()
  get_filename_component(input "${arg_INPUT}" ABSOLUTE
                         BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE
                         BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/bravik-convert.cmake")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DBRAVIK=$<TARGET_FILE:bravik::bravik>"
            "-DINPUT=${input}" "-DOUTPUT=${output}" -P "${script}"
    DEPENDS "${input}" "$<TARGET_FILE:bravik::bravik>" "${script}"
    COMMENT "Converting ${arg_INPUT} to RGB565"
    VERBATIM)
endfunction()
