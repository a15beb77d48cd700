#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

/** The plug-in's log for users and support: what happened to the pedal, its stream, its
    calibration and the plug-in's state, as time-stamped lines in "Thornvale.log".

    One log per process: made through juce::SharedResourcePointer<PluginLog>, every plug-in
    instance writes to the same file in the plug-in's settings folder. Tests give a folder of
    their own. When a line would take the file past the size limit, the file becomes
    "Thornvale.1.log" (replacing the older one) and the line starts a new file.

    Message thread only (or a thread holding the message manager's lock): writing opens, appends
    to and closes the file, so it must never happen on an audio thread. Audio-thread events are
    counted with an EventCounter and reported from the message thread. Nothing here throws; a
    file that cannot be written is ignored.
*/
class PluginLog final
{
public:
    static constexpr juce::int64 defaultMaxFileSize = 256 * 1024;

    /** The plug-in's settings folder: <user application data>/Audio/Presets/Marrowfield/Thornvale. */
    static juce::File getDefaultFolder();

    /** Writes into the settings folder (the form juce::SharedResourcePointer uses). */
    PluginLog();
    explicit PluginLog (const juce::File& folderToUse, juce::int64 maxSize = defaultMaxFileSize);

    /** Message thread: appends one time-stamped line. */
    void write (const juce::String& text);

    // clang-format off
    juce::File getFile() const       { return folder.getChildFile ("Thornvale.log"); }
    juce::File getOldFile() const    { return folder.getChildFile ("Thornvale.1.log"); }
    // clang-format on

    //==============================================================================
    /** Counts an event where it happens (any thread, an audio thread included: no lock, no
        allocation) and reports it from the message thread. */
    class EventCounter final
    {
    public:
        /** Any thread, real-time safe. */
        void count() noexcept { counted.fetch_add (1, std::memory_order_relaxed); }

        /** Message thread: writes "text (n times)" when events were counted since the last
            report, and returns whether there were any. A null log writes nothing. */
        bool report (PluginLog* log, const juce::String& text);

    private:
        std::atomic<juce::uint32> counted { 0 };
        juce::uint32 reported = 0;

        static_assert (std::atomic<juce::uint32>::is_always_lock_free);
    };

private:
    const juce::File folder;
    const juce::int64 maxFileSize;
    juce::CriticalSection lock;   // only a guard against a misplaced call: writers are on one thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginLog)
};
