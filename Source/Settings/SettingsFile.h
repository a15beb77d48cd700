#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The plug-in's own settings ("settings.xml" in the settings folder), which every instance on
    the computer shares, in every host that runs one. Each instance holds a copy, read when it is
    made. A save writes only the keys this copy changed (set or removed) since it was read or
    last saved, into the file as it is on disk at that moment, and then holds what the file holds:
    an instance never writes back a value it merely loaded, so it cannot turn back a change
    another instance saved in the meantime. The read, merge and write happen under a lock of
    this process and one between processes.

    The file is a juce::PropertiesFile's XML, read and written by one, so files stored before
    load as they are. Changes are saved saveDelayMs after the last one, on save(), and when the
    object goes; a save that fails keeps them for the next.

    Message thread.
*/
class SettingsFile final : public juce::PropertySet,
                           private juce::Timer
{
public:
    static constexpr int saveDelayMs = 3000;
    /** How long a save waits for another process that is saving. */
    static constexpr int lockTimeoutMs = 1000;

    explicit SettingsFile (const juce::File& file);
    /** Saves what is still pending. */
    ~SettingsFile() override;

    const juce::File& getFile() const noexcept { return file; }

    /** Merges this copy's changes into the file (nothing to do is a success). False when the
        file could not be locked or written: the changes stay pending. */
    // clang-format off
    bool save();
    bool needsToBeSaved() const;
    bool isWaitingToSave() const noexcept   { return isTimerRunning(); }
    // clang-format on

    /** The end of the delay after a change (tests may call it): saves. */
    void timerCallback() override;

private:
    void propertyChanged() override;

    const juce::File file;
    juce::InterProcessLock processLock;
    juce::StringPairArray lastSeen;   // the values as of the last change noted, read or save
    juce::StringArray changedKeys;    // set or removed here since the last read or save

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
