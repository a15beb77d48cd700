# THORNVALE_SANITIZE applies to every target, JUCE included, so that the whole process is
# instrumented (ThreadSanitizer needs that to see JUCE's own synchronisation).
if(THORNVALE_SANITIZE)
    set(_thornvale_san_flags -fsanitize=${THORNVALE_SANITIZE} -fno-omit-frame-pointer)
    if(THORNVALE_SANITIZE MATCHES "undefined")
        # Every UndefinedBehaviorSanitizer finding ends the process, so that it fails the test
        # that triggers it (by default it is printed and the program goes on).
        list(APPEND _thornvale_san_flags -fno-sanitize-recover=undefined)
    endif()
    # Line tables are all a sanitizer's report needs (file:line in every frame); full debug
    # information would only make these builds slower.
    list(APPEND _thornvale_san_flags $<IF:$<C_COMPILER_ID:Clang>,-gline-tables-only,-g1>)
    add_compile_options(${_thornvale_san_flags})
    add_link_options(-fsanitize=${THORNVALE_SANITIZE})

endif()

# Warnings for our own code only: JUCE's sources are built without them.
function(thornvale_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# The plug-in modules of a sanitizer build take the sanitizer runtime from the program that loads
# them (the tests); the wrappers' --no-undefined would refuse that, so it is undone after it.
function(thornvale_allow_sanitizer_runtime_from_host)
    if(THORNVALE_SANITIZE)
        foreach(target IN LISTS ARGN)
            if(TARGET ${target})
                target_link_options(${target} PRIVATE -Wl,-z,undefs)
            endif()
        endforeach()
    endif()
endfunction()
