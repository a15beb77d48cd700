# Appends the plug-in's licence to the dsp.ttl that JUCE's LV2 helper has just written (the helper
# rewrites the file on every link, so the line is added once per build of the LV2 bundle).
#   cmake -DTTL=<bundle>/dsp.ttl -DURI=<plug-in URI> -DLICENSE=<licence URI> -P Lv2License.cmake
foreach(var TTL URI LICENSE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "Lv2License.cmake: ${var} is not set")
    endif()
endforeach()
file(READ "${TTL}" ttl)
set(triple "<${URI}> <http://usefulinc.com/ns/doap#license> <${LICENSE}> .")
string(FIND "${ttl}" "${triple}" found)
if(found EQUAL -1)
    file(APPEND "${TTL}" "\n${triple}\n")
endif()
