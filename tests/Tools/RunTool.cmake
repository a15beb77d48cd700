# Runs one of the command-line tools and checks how it ends:
#   cmake -DTOOL=<program> -DEXIT_CODE=<n> -DEXPECT=<regex> -P RunTool.cmake -- [arguments...]
# The exit code must be EXIT_CODE, and what the tool printed (stdout and stderr together) must
# match EXPECT and hold no "nan".

set(arguments)
set(found FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")

foreach(i RANGE ${last})
    if(found)
        list(APPEND arguments "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
        set(found TRUE)
    endif()
endforeach()

execute_process(COMMAND "${TOOL}" ${arguments}
                RESULT_VARIABLE code
                OUTPUT_VARIABLE output
                ERROR_VARIABLE output
                TIMEOUT 60)

list(JOIN arguments " " line)
set(shown "${TOOL} ${line}\n--- output ---\n${output}--------------")

if(NOT code STREQUAL "${EXIT_CODE}")
    message(FATAL_ERROR "exit code ${code}, expected ${EXIT_CODE}: ${shown}")
endif()

if(NOT output MATCHES "${EXPECT}")
    message(FATAL_ERROR "the output does not match \"${EXPECT}\": ${shown}")
endif()

if("\n${output}\n" MATCHES "[^A-Za-z][nN][aA][nN][^A-Za-z]")
    message(FATAL_ERROR "the output holds a nan: ${shown}")
endif()

message(STATUS "${shown}")
