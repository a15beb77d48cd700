#pragma once

#include "PedalSession.h"
#include "Updates/FirmwareUpdateTask.h"
#include "Utilities/PluginLog.h"

/** The work that may cost the pedal in use its presets: their backup, the factory resets
    (presets, firmware) and the firmware update, which the instance keeps running while windows
    come and go. Nothing here overwrites the pedal's presets without a backup of them first.

    Threads: message thread.
*/
class PedalMaintenance final
{
public:
    /** Where an update's firmware comes from: the image built into the plug-in, a file, or
        firmware held in memory (a download: the payload alone, SysEx messages), which never goes
        to disk. */
    struct FirmwareSource
    {
        enum class Kind
        {
            embedded,
            file,
            memory
        };

        // clang-format off
        static FirmwareSource embeddedImage()                     { return { Kind::embedded, {}, {} }; }
        static FirmwareSource file (const juce::String& path)     { return { Kind::file, path, {} }; }
        static FirmwareSource memory (juce::MemoryBlock firmware) { return { Kind::memory, {}, std::move (firmware) }; }
        // clang-format on

        /** The update it holds, read once and checked (FirmwareUpdateTask::load): empty
            firmware is refused like a file that holds none. */
        FirmwareUpdateTask::Update load() const;
        /** How the log names it. */
        juce::String describe() const;

        Kind kind = Kind::embedded;
        juce::String path;
        juce::MemoryBlock data;
    };

    /** An update started, or why it was refused. */
    struct FirmwareUpdate
    {
        std::unique_ptr<FirmwareUpdateTask> controller;   ///< launched; nullptr when refused
        juce::File backupFolder;   ///< where the presets of the pedal in use went (none: no pedal in use)
        juce::String error;        ///< why the update was refused
    };

    PedalMaintenance (PedalSession& session, const PresetTable& pedalPresets, PluginLog& log);
    ~PedalMaintenance();

    /** Writes the presets of the pedal in use as a new backup (PresetBackup). Fails without a
        pedal in use or before the pedal has sent its presets. */
    [[nodiscard]] juce::Result backupPresets (juce::File& backupFolder);

    /** Backs up the presets of the pedal in use, then asks it to restore its factory presets and
        reads its table again (until it has, the table counts as unread). Fails, and resets
        nothing, without a pedal in use or when the backup fails. */
    [[nodiscard]] juce::Result resetFactoryPresets (juce::File& backupFolder);

    /** Backs up the presets of the pedal in use, then asks it to restore its factory firmware
        (it restarts, and is taken again when it is back). Fails without a pedal in use or when
        the backup fails. */
    [[nodiscard]] juce::Result resetFactoryFirmware (juce::File& backupFolder);

    /** Backs up the presets of the pedal in use (if there is one), then launches the update with
        the listener registered: the pedal in use is sent into its bootloader and taken again when
        it is back; with none in use, a bootloader that is there already is updated at once, else
        the first to appear within 60 s. Firmware that is no firmware of ours or a failed backup
        refuses the update before the pedal is touched. */
    FirmwareUpdate startFirmwareUpdate (const FirmwareSource& source, ThreadWithProgress::Listener* listener);

    /** The same, from an update already loaded and checked (the window loads it once to see
        whether it is a downgrade, and sends those very messages); source names it in the log. */
    FirmwareUpdate startFirmwareUpdate (FirmwareUpdateTask::Update checked, const juce::String& source,
                                        ThreadWithProgress::Listener* listener);

    /** The window's firmware update lives here, not in the window: a host closes plug-in windows
        on its own, and an update cut off leaves the pedal in its bootloader. Kept until a window
        has shown its end (forgetFirmwareUpdate) or stopFirmwareUpdate(). */
    void keepFirmwareUpdate (FirmwareUpdate update);
    // clang-format off
    FirmwareUpdateTask* getKeptFirmwareUpdate() const noexcept   { return keptUpdate.controller.get(); }
    const juce::File& getKeptFirmwareUpdateBackup() const noexcept     { return keptUpdate.backupFolder; }
    // clang-format on
    void forgetFirmwareUpdate();

    /** The instance goes: a kept update still running stops here, between two messages (the
        pedal stays in its bootloader, where a new update finishes the job), and the log says so. */
    void stopFirmwareUpdate();

private:
    void restartPedalInUse (juce::uint8 command);

    PedalSession& session;
    const PresetTable& hardwarePresets;
    PluginLog& log;
    FirmwareUpdate keptUpdate;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PedalMaintenance)
};
