#pragma once

#include <juce_core/juce_core.h>
#include <cstdlib>

/** Points HOME at a fresh temporary folder for as long as it lives, so that a benchmark's
    pedals and settings never land in the real user's settings folder. */
struct ScratchHome
{
    ScratchHome()
    {
        if (const char* home = std::getenv ("HOME"))
            previous = juce::String::fromUTF8 (home);

        folder = juce::File::createTempFile ("thornvale-bench-home");
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScratchHome()
    {
        if (previous.isNotEmpty())
            setenv ("HOME", previous.toRawUTF8(), 1);

        folder.deleteRecursively();
    }

    juce::String previous;
    juce::File folder;
};
