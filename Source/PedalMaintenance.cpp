/*
 * Runs the operations that can overwrite the pedal's presets or firmware: the factory preset
 * reset, the factory firmware reset and the firmware update. Each one calls backupPresets first
 * and goes on only when the backup succeeds. FirmwareSource turns a file, a memory block or the
 * embedded image into a checked FirmwareUpdateTask::Update, which startFirmwareUpdate launches.
 * restartPedalInUse then removes the pedal's audio device and records the pedal with the session
 * as pending, so the session takes it again when it reappears. keptUpdate holds a launched update
 * until forgetFirmwareUpdate or stopFirmwareUpdate; the destructor calls the latter.
 */
#include "PedalMaintenance.h"
#include "Presets/PresetBackup.h"
#include "Updates/FirmwareImage.h"

//==============================================================================
FirmwareUpdateTask::Update PedalMaintenance::FirmwareSource::load() const
{
    switch (kind)
    {
        // clang-format off
        case Kind::file:     return FirmwareUpdateTask::load (path, {});
        case Kind::memory:   return FirmwareUpdateTask::load ({}, data);
        case Kind::embedded: break;
            // clang-format on
    }

    // Reached for Kind::embedded and for any kind the switch does not name.
    return FirmwareUpdateTask::load ({}, FirmwareImage::getPayload());
}

juce::String PedalMaintenance::FirmwareSource::describe() const
{
    switch (kind)
    {
        // clang-format off
        case Kind::file:     return path;
        case Kind::memory:   return juce::String ((juce::int64) data.getSize()) + " bytes of firmware in memory";
        case Kind::embedded: break;
            // clang-format on
    }

    // Reached for Kind::embedded and for any kind the switch does not name. The log then names the
    // image by its built-in version.
    return "the embedded image " + Version (FirmwareImage::getFirmwareVersion()).toString();
}

//==============================================================================
PedalMaintenance::PedalMaintenance (PedalSession& sessionToUse, const PresetTable& pedalPresets, PluginLog& logToUse)
    : session (sessionToUse),
      hardwarePresets (pedalPresets),
      log (logToUse)
{
}

PedalMaintenance::~PedalMaintenance()
{
    stopFirmwareUpdate();
}

juce::Result PedalMaintenance::backupPresets (juce::File& backupFolder)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    auto* pedal = session.getDevice();

    // The resets below rely on a successful result here, which means a pedal is in use.
    if (pedal == nullptr)
        return juce::Result::fail ("No pedal is in use");

    if (! session.hasReadPresetTable())
        return juce::Result::fail ("The presets of " + pedal->getName() + " have not been read yet");

    // backupFolder is passed by reference, and the log line below names its full path afterwards.
    auto result = PresetBackup::write (hardwarePresets, pedal->getName(), PresetBackup::getBackupsFolder(),
                                       juce::Time::getCurrentTime(), backupFolder);

    log.write (result.wasOk() ? "Presets of " + pedal->getName() + " backed up in " + backupFolder.getFullPathName()
                              : result.getErrorMessage());
    return result;
}

juce::Result PedalMaintenance::resetFactoryPresets (juce::File& backupFolder)
{
    auto backup = backupPresets (backupFolder);

    if (backup.wasOk())
    {
        // A successful backup means a pedal was in use, so getDevice() is not null here.
        log.write ("Factory presets requested on " + session.getDevice()->getName());
        session.getDevice()->sendSysExMessage (PedalProtocol::systemGroup, PedalProtocol::resetFactoryPresets);
        // Marks the table unread and requests it again, so the restored factory presets replace
        // the old copy.
        session.readPresetTableAgain();
    }

    return backup;
}

juce::Result PedalMaintenance::resetFactoryFirmware (juce::File& backupFolder)
{
    auto backup = backupPresets (backupFolder);

    if (backup.wasOk())
    {
        log.write ("Factory firmware requested on " + session.getDevice()->getName());
        // The successful backup again means a pedal is in use; restartPedalInUse also checks for
        // one.
        restartPedalInUse (PedalProtocol::resetFactoryFirmware);
    }

    return backup;
}

void PedalMaintenance::restartPedalInUse (juce::uint8 command)
{
    auto* pedal = session.getDevice();

    if (pedal == nullptr)
        return;

    // Its stream stops and its audio device goes now, before the pedal restarts under it; when
    // it is back, the session takes it again, in the same mode.
    pedal->getAudioStream().setAudioIODevice (nullptr);
    // Any mode other than control is recorded as audio, so a pedal seen with no mode is taken
    // again in audio mode.
    session.setPendingDevice (pedal->getName(),
                              pedal->getMode() == UsbDevice::control ? UsbDevice::control : UsbDevice::audio);
    // The command goes last, after the audio device is removed and the pending device is recorded.
    pedal->sendSysExMessage (PedalProtocol::systemGroup, command);
}

//==============================================================================
PedalMaintenance::FirmwareUpdate PedalMaintenance::startFirmwareUpdate (const FirmwareSource& source,
                                                                        ThreadWithProgress::Listener* listener)
{
    // The source is loaded and described once here; the checked update that results is the one
    // sent.
    return startFirmwareUpdate (source.load(), source.describe(), listener);
}

PedalMaintenance::FirmwareUpdate PedalMaintenance::startFirmwareUpdate (FirmwareUpdateTask::Update checked,
                                                                        const juce::String& source,
                                                                        ThreadWithProgress::Listener* listener)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    FirmwareUpdate update;
    auto* pedal = session.getDevice();

    // A file that is no firmware is refused before a pedal is sent where only firmware brings it
    // back. It was read once: the messages checked are the ones sent, whatever becomes of the file.
    if (! checked.wasOk())
    {
        update.error = checked.failure;
        return update;
    }

    if (pedal != nullptr)
    {
        // With no pedal in use there is nothing to back up, and the update goes ahead with an
        // empty backupFolder.
        const auto backup = backupPresets (update.backupFolder);

        if (backup.failed())
        {
            update.error = backup.getErrorMessage();
            return update;
        }
    }

    // The version is copied before checked is moved into the task, because the log line needs it
    // afterwards.
    const auto version = checked.version;
    update.controller = std::make_unique<FirmwareUpdateTask> (std::move (checked));

    if (listener != nullptr)
        update.controller->addListener (listener);

    // The task starts with the pedal's name, or an empty name when no pedal is in use. It starts
    // before the pedal is sent into its bootloader, so it is already running when the pedal
    // restarts.
    update.controller->start (pedal != nullptr ? pedal->getName() : juce::String());
    log.write ("Firmware update to " + Version (version).toString() + " started"
               + juce::String (pedal != nullptr ? " on " + pedal->getName() : juce::String()) + " from " + source);
    // Does nothing when no pedal is in use.
    restartPedalInUse (PedalProtocol::enterBootloader);
    return update;
}

void PedalMaintenance::keepFirmwareUpdate (FirmwareUpdate update)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    // Replacing keptUpdate destroys any update held before.
    keptUpdate = std::move (update);
}

void PedalMaintenance::forgetFirmwareUpdate()
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    keptUpdate = {};
}

void PedalMaintenance::stopFirmwareUpdate()
{
    // The check comes before the reset, while the task still exists to report whether its thread
    // runs.
    if (keptUpdate.controller != nullptr && keptUpdate.controller->isThreadRunning())
        log.write ("Firmware update stopped: the plug-in instance was removed while it ran");

    keptUpdate = {};
}
