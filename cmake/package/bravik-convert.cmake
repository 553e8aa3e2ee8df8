# bravik_convert()'s build step:
#
#   cmake -DBRAVIK=<tool> -DINPUT=<picture.bmp> -DOUTPUT=<picture.raw>
#         -P bravik-convert.cmake
#
# bravik's exit status is 0 whatever the outcome: a conversion succeeded
# when the last line it prints is exactly "Image converted successfully".
# It converts into a temporary name beside OUTPUT, which takes OUTPUT's
# place only then, so OUTPUT is never a picture cut short. Anything else (a
# refused picture, a run ended by a signal, a tool that cannot start) fails
# this step with the tool's reason, and removes the temporary file and
# OUTPUT: a refused picture leaves an older OUTPUT as it was, and the build
# must not go on with it.
foreach(argument BRAVIK INPUT OUTPUT)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "bravik-convert.cmake needs -D${argument}=...")
  endif()
endforeach()

set(temporary "${OUTPUT}.converting")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(REMOVE "${temporary}")
execute_process(COMMAND "${BRAVIK}" "${INPUT}" "${temporary}"
                RESULT_VARIABLE status OUTPUT_VARIABLE lines
                ERROR_VARIABLE errors)
if(status STREQUAL "0" AND lines MATCHES "\nImage converted successfully$")
  file(RENAME "${temporary}" "${OUTPUT}")
  return()
endif()

file(REMOVE "${temporary}" "${OUTPUT}")
string(REGEX REPLACE "\n$" "" lines "${lines}")
string(REGEX MATCH "[^\n]*$" last_line "${lines}")
if((status STREQUAL "0" OR status STREQUAL "1") AND NOT last_line STREQUAL "")
  # A refusal's reason, or the usage line.
  set(reason "${last_line}")
else()
  # Ended by a signal (the last line is then the "Output file:" echo), or
  # not started at all.
  string(STRIP "the run did not finish: ${status} ${errors}" reason)
endif()
# The reason on a line of its own, indented, which CMake prints as it is.
message(FATAL_ERROR "bravik did not convert ${INPUT}:\n ${reason}")
