/*
 * Appends time-stamped lines to a log file, moving it aside to one older file when the next line
 * would pass the size limit, and turns audio-thread event tallies into such lines. write() builds
 * the line before taking the lock, creates the folder when needed, and opens, appends to and
 * closes the file on every call. An EventCounter's atomic tally is bumped from any thread, while
 * its last-reported value is touched only by report().
 */
#include "PluginLog.h"
#include <juce_events/juce_events.h>

juce::File PluginLog::getDefaultFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Audio/Presets/Marrowfield/Thornvale");
}

PluginLog::PluginLog() : PluginLog (getDefaultFolder())
{
}

PluginLog::PluginLog (const juce::File& folderToUse, juce::int64 maxSize) : folder (folderToUse), maxFileSize (maxSize)
{
}

void PluginLog::write (const juce::String& text)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());

    const auto now = juce::Time::getCurrentTime();
    // Milliseconds are padded to three digits, so 7 ms reads ".007".
    const auto line = now.formatted ("%Y-%m-%d %H:%M:%S.") + juce::String (now.getMilliseconds()).paddedLeft ('0', 3)
                    + "  " + text.trimEnd() + "\n";

    const juce::ScopedLock sl (lock);

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return;

    auto file = getFile();

    // The newest line always lands in the current file, even one longer than the limit.
    if (file.getSize() > 0 && file.getSize() + (juce::int64) line.getNumBytesAsUTF8() > maxFileSize)
    {
        getOldFile().deleteFile();

        // If the move fails the current file is deleted instead, so the line still starts a new
        // file.
        if (! file.moveFileTo (getOldFile()))
            file.deleteFile();
    }

    juce::FileOutputStream out (file);

    if (out.openedOk())
        out.writeText (line, false, false, "\n");
}

//==============================================================================
bool PluginLog::EventCounter::report (PluginLog* log, const juce::String& text)
{
    const auto now = counted.load (std::memory_order_relaxed);
    const auto events = now - reported;   // wraps correctly past 2^32

    if (events == 0)
        return false;

    reported = now;

    if (log != nullptr)
        log->write (text + " (" + juce::String (events) + (events == 1 ? " time)" : " times)"));

    return true;
}
