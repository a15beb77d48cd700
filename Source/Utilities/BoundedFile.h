#pragma once

#include <juce_core/juce_core.h>

/** Reads a file that comes from outside (a preset, a firmware file) the only safe way: a regular
    file alone (not a device, a pipe or a link to one, which would fill memory or block for ever),
    through a stream that stops at the bound, whatever size the file system reports. Any thread. */
struct BoundedFile final
{
    /** The file's bytes, at most maxBytes; fails with the reason when it is no regular file, cannot
        be opened or is longer. */
    [[nodiscard]] static juce::Result read (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data);
};
