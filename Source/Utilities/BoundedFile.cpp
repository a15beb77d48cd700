/*
 * Reads a file into memory only when stat shows a regular file, and otherwise fails with the path
 * and the reason.
 */
#include "BoundedFile.h"
#include <sys/stat.h>

juce::Result BoundedFile::read (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data)
{
    data.reset();
    struct stat info
    {
    };

    // stat follows links, so a link to a regular file passes, while one to a device or pipe fails.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return juce::Result::fail (file.getFullPathName() + " is not a regular file");

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return juce::Result::fail (file.getFullPathName() + " could not be opened");

    // One byte past the bound tells a file that is longer.
    data.setSize (maxBytes + 1);
    const auto got = in.read (data.getData(), (int) data.getSize());

    if (got < 0 || (size_t) got > maxBytes)
    {
        data.reset();
        return juce::Result::fail (file.getFullPathName() + " is longer than "
                                   + juce::File::descriptionOfSizeInBytes ((juce::int64) maxBytes));
    }

    // Trims the block to the bytes read, so an empty file gives an empty block.
    data.setSize ((size_t) got);
    return juce::Result::ok();
}
