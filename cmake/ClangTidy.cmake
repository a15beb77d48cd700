# The clang-tidy target: runs clang-tidy with the checks of the root .clang-tidy over our own
# sources (Source/, tools/, tests/, bench/), using this build's compile_commands.json. JUCE and the
# generated BinaryData are not checked. A finding fails the target.
#   cmake --build build --target clang-tidy
find_program(THORNVALE_CLANG_TIDY NAMES clang-tidy-14 clang-tidy)
find_program(THORNVALE_RUN_CLANG_TIDY NAMES run-clang-tidy-14 run-clang-tidy)
set(THORNVALE_CLANG_TIDY_JOBS 2 CACHE STRING "Parallel clang-tidy processes of the clang-tidy target")

if(THORNVALE_CLANG_TIDY AND THORNVALE_RUN_CLANG_TIDY)
    # run-clang-tidy takes regular expressions for the files of compile_commands.json to check.
    string(REGEX REPLACE "([][.*+?^$(){}|\\\\])" "\\\\\\1" _thornvale_source_regex "${CMAKE_SOURCE_DIR}")
    set(_thornvale_tidy_files "^${_thornvale_source_regex}/(Source|tools|tests|bench)/")

    find_program(THORNVALE_NICE nice)
    set(_thornvale_tidy_nice)
    if(THORNVALE_NICE)
        set(_thornvale_tidy_nice ${THORNVALE_NICE} -n 10)
    endif()

    add_custom_target(clang-tidy
        COMMAND ${_thornvale_tidy_nice} ${THORNVALE_RUN_CLANG_TIDY}
                -clang-tidy-binary ${THORNVALE_CLANG_TIDY}
                -p ${CMAKE_BINARY_DIR}
                -j ${THORNVALE_CLANG_TIDY_JOBS}
                -quiet
                "${_thornvale_tidy_files}"
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
        COMMENT "clang-tidy: Source/, tools/, tests/, bench/"
        USES_TERMINAL
        VERBATIM)
    # Our sources include the generated BinaryData.h.
    add_dependencies(clang-tidy thornvale_resources)
else()
    add_custom_target(clang-tidy
        COMMAND ${CMAKE_COMMAND} -E echo "clang-tidy needs clang-tidy-14 (run scripts/bootstrap.sh)"
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
endif()
