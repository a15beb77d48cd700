# JUCE's modules are interface libraries that would otherwise be compiled again into every target
# that links them. thornvale_juce compiles them once and re-exports their include directories and
# compile definitions, so the plug-in, the tools, the tests and the benchmarks share one build.

set(THORNVALE_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils
    juce_audio_plugin_client)

add_library(thornvale_juce STATIC)
# Hidden symbols: a plug-in must not hand its JUCE to another JUCE plug-in in the same host.
set_target_properties(thornvale_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

foreach(module IN LISTS THORNVALE_JUCE_MODULES)
    target_link_libraries(thornvale_juce PRIVATE juce::${module})
    target_include_directories(thornvale_juce SYSTEM PUBLIC
        $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(thornvale_juce PUBLIC
        $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()

target_compile_definitions(thornvale_juce PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_JACK=0)

# Settings for test programs only. JUCE is compiled once per build folder, so they follow what the
# folder builds: a folder with the tests (or the benchmarks, which pump the message loop as the
# tests do) has them, the shipped Release build (tests and benchmarks off) has not.
#   JUCE_MODAL_LOOPS_PERMITTED  MessageManager::runDispatchLoopUntil, with which a test pumps
#                               the message loop in its own thread
#   JUCE_LOG_ASSERTIONS         assertions reach the logger, which fails the running test
if(THORNVALE_BUILD_TESTS OR THORNVALE_BUILD_BENCH)
    target_compile_definitions(thornvale_juce PUBLIC
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_LOG_ASSERTIONS=1)
endif()

# Link-time optimisation across JUCE and our code, in Release builds only (JUCE's flags say so).
target_link_libraries(thornvale_juce PUBLIC juce::juce_recommended_lto_flags)

if(NOT APPLE)
    # Debian's JUCE does not link the system libraries its modules were built against.
    target_link_libraries(thornvale_juce PUBLIC
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# A sanitizer build compiles JUCE's drawing and window modules without optimisation: with the
# sanitizers' checks, optimising juce_gui_basics alone took three times as long (156 s against
# 53 s of one core), for code the tests only draw and click with. The modules that audio, MIDI,
# the message loop and the downloads run through keep the build type's optimisation.
if(THORNVALE_SANITIZE)
    foreach(module IN ITEMS juce_graphics juce_gui_basics juce_gui_extra juce_audio_utils)
        set_source_files_properties("${JUCE_MODULES_DIR}/${module}/${module}.cpp" PROPERTIES COMPILE_OPTIONS -O0)
    endforeach()
endif()

# UndefinedBehaviorSanitizer: JUCE's LV2 code calls functions through pointers of other function
# types; cmake/ubsan-ignorelist.txt turns that one check off for those sources only (and says why).
if(THORNVALE_SANITIZE MATCHES "undefined")
    target_compile_options(thornvale_juce PRIVATE
        "-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/ubsan-ignorelist.txt")
endif()

# Precompiled JUCE headers for our larger targets: without them each of their sources parses
# JUCE's module headers again, about three quarters of a typical source's compile time.
# (-fno-pch-timestamp lets ccache cache the sources that use a precompiled header.)
option(THORNVALE_PRECOMPILE_JUCE "Precompile JUCE's headers for the larger targets of our own" ON)
function(thornvale_precompile_juce)
    if(NOT THORNVALE_PRECOMPILE_JUCE)
        return()
    endif()
    foreach(target IN LISTS ARGN)
        target_precompile_headers(${target} PRIVATE
            <juce_audio_utils/juce_audio_utils.h>
            <juce_gui_extra/juce_gui_extra.h>)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
        endif()
    endforeach()
endfunction()
