#include "Updates/FirmwareUpdateTask.h"
#include "Devices/FirmwareFormat.h"
#include "Updates/FirmwareImage.h"
#include "Utilities/BoundedFile.h"

FirmwareUpdateTask::FirmwareUpdateTask (const juce::String& file, const juce::MemoryBlock& data)
    : ThreadWithProgress (defaultStopTimeoutMs),
      updateFile (file),
      firmwareData (data)
{
    bootDeviceManager->addListener (this);
    pedalManager->addListener (this);
}

FirmwareUpdateTask::FirmwareUpdateTask (Update checkedUpdate)
    : ThreadWithProgress (defaultStopTimeoutMs),
      loadedUpdate (std::move (checkedUpdate))
{
    jassert (loadedUpdate.wasOk());
    updateVersion = loadedUpdate.version;
    bootDeviceManager->addListener (this);
    pedalManager->addListener (this);
}

FirmwareUpdateTask::~FirmwareUpdateTask()
{
    bootDeviceManager->removeListener (this);
    pedalManager->removeListener (this);

    if (auto* device = bootDevice.exchange (nullptr))
        device->removeListener (this);

    stopTimer (waitForDeviceTimer);
    stopTimer (waitForPedalTimer);
    stopThread (stopTimeoutMs);
}

bool FirmwareUpdateTask::loadBuffer (MessageList& messageList, const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const auto size = (int) data.getSize();
    int start = -1;
    int added = 0;

    for (int i = 0; i < size; ++i)
    {
        const auto b = bytes[i];

        if (b == 0xF0)
        {
            start = i;   // a second F0 before the end simply starts again here
        }
        else if (start < 0)
        {
            return false;   // data must begin with F0 and hold nothing between messages
        }
        else if (b == 0xF7)
        {
            // A cap on their number and length: an update has about a thousand short ones.
            if (++added > maxMessages || i - start + 1 > maxMessageBytes)
                return false;

            messageList.emplace_back (bytes + start, i - start + 1);
            start = -1;
        }
        else if (b >= 0x80)
        {
            return false;   // a status byte inside a message
        }
    }

    return start < 0 && added > 0;
}

FirmwareUpdateTask::Update FirmwareUpdateTask::load (const juce::String& file, const juce::MemoryBlock& data)
{
    Update update;
    const auto notLoaded = file.isEmpty() ? "Failed to load firmware image" : "Failed to load update file";

    if (file.isEmpty())
    {
        if (! loadBuffer (update.messages, data))
            update.failure = notLoaded;
    }
    else
    {
        // A firmware file is tens of kilobytes, and only a regular file is one.
        juce::MemoryBlock fileData;

        if (BoundedFile::read (juce::File (file), maxFileBytes, fileData).failed()
            || ! loadBuffer (update.messages, fileData))
            update.failure = notLoaded;
    }

    if (update.failure.isEmpty())
    {
        const auto checked = FirmwareFormat::check (update.messages);
        update.version = checked.version;
        update.failure = checked.failure;
    }

    if (update.failure.isNotEmpty())
        update.messages.clear();

    return update;
}

void FirmwareUpdateTask::start (const juce::String& pedalToSend)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    pedalSent = pedalToSend;
    pedalGone = pedalSent.isEmpty() || pedalManager->findDevice (pedalSent) == nullptr;

    // A bootloader that is already there is found now, not a second later.
    if (! bootDeviceManager->hasScannedOnce())
        bootDeviceManager->timerCallback();

    // One already there belongs to no pedal of ours that is about to restart.
    if (pedalSent.isEmpty())
        takeFreeBootloader();

    if (bootDevice.load() == nullptr)
        startTimer (waitForDeviceTimer, waitForDeviceMs);

    launchThread();
}

void FirmwareUpdateTask::takeFreeBootloader()
{
    if (bootDevice.load() != nullptr)
        return;

    for (auto* device : bootDeviceManager->getDevices())
    {
        if (! device->hasListener())
        {
            useDevice (device);
            return;
        }
    }
}

void FirmwareUpdateTask::useDevice (UsbBootDevice* device)
{
    bootDevice = device;
    device->addListener (this);
    stopTimer (waitForDeviceTimer);
}

void FirmwareUpdateTask::deviceAdded (UsbBootDevice* device)
{
    if (bootDevice == nullptr && mayTakeBootloader() && ! device->hasListener() && isThreadRunning()
        && ! threadShouldExit() && ! allSent)
        useDevice (device);
}

void FirmwareUpdateTask::deviceRemoved (UsbBootDevice* device)
{
    if (device != bootDevice)
        return;

    device->removeListener (this);
    bootDevice = nullptr;
    stopTimer (waitForDeviceTimer);

    // After the last message its leaving is the bootloader restarting into the new firmware.
    if (allSent)
        bootloaderLeft = true;
    else
        stopThread (stopTimeoutMs);
}

void FirmwareUpdateTask::deviceAdded (UsbDevice* pedal)
{
    if (pedalSent.isNotEmpty() && pedalGone && allSent && pedal->getName() == pedalSent)
        returnedPedal = pedal;
}

void FirmwareUpdateTask::deviceRemoved (UsbDevice* pedal)
{
    if (pedal == returnedPedal)
        returnedPedal = nullptr;

    if (pedalSent.isEmpty() || pedalGone || pedal->getName() != pedalSent)
        return;

    // Gone into its bootloader: one that is there now, or the next to appear, is its.
    pedalGone = true;

    if (isThreadRunning() && ! threadShouldExit())
        takeFreeBootloader();
}

void FirmwareUpdateTask::timerCallback (int timerId)
{
    stopTimer (timerId);

    if (timerId == waitForDeviceTimer)
        stopThread (stopTimeoutMs);
    else if (timerId == waitForPedalTimer)
        pedalWaitOver = true;
}

void FirmwareUpdateTask::timerCallback()
{
    if (allSent && ! pedalWaitStarted)
    {
        pedalWaitStarted = true;
        startTimer (waitForPedalTimer, waitForPedalMs);
    }

    // Its version is known once it has answered the instance that takes it again.
    if (returnedPedal != nullptr && returnedPedal->getFirmwareVersion() != 0)
        returnedVersion = returnedPedal->getFirmwareVersion();

    ThreadWithProgress::timerCallback();   // may delete this task: nothing after it
}

void FirmwareUpdateTask::waitForReturn()
{
    const auto sentVersion = updateVersion.load();

    while (! threadShouldExit())
    {
        const auto back = pedalSent.isEmpty() ? (bootloaderLeft ? sentVersion : 0) : returnedVersion.load();

        if (back == sentVersion)
        {
            setStatusMessage ("Update complete");
            outcome = TaskOutcome::complete;
            return;
        }

        if (back != 0)
        {
            outcome = TaskOutcome::failed;
            setStatusMessage ("Update failed\n\nThe pedal came back with\nfirmware v" + Version (back).toString()
                              + ", not v" + Version (sentVersion).toString());
            return;
        }

        if (pedalWaitOver)
        {
            outcome = TaskOutcome::failed;
            setStatusMessage (pedalSent.isEmpty() ? "Update failed\n\nThe bootloader did not\nrestart after the update"
                                                  : "Update failed\n\nThe pedal did not come back\nafter the update");
            return;
        }

        wait (pollIntervalMs);
    }

    setStatusMessage ("Aborted");
}

void FirmwareUpdateTask::run()
{
    setProgress (-1.0);
    outcome = TaskOutcome::running;

    auto update = loadedUpdate;

    if (update.messages.empty())
    {
        update = load (updateFile, firmwareData);

        if (! update.wasOk())
        {
            setStatusMessage (update.failure);
            return;
        }

        updateVersion = update.version;
    }

    const auto& messages = update.messages;

    setStatusMessage ("Waiting for device...\n\nDO NOT UNPLUG PEDAL!");

    // The bootloader is read once: the message thread may take it away at any moment.
    UsbBootDevice* device = nullptr;

    while ((device = bootDevice.load()) == nullptr)
    {
        if (threadShouldExit())
        {
            outcome = TaskOutcome::timedOut;
            setStatusMessage ("Operation timeout\n\nDevice not found\nor not ready");
            return;
        }

        wait (pollIntervalMs);
    }

    setStatusMessage ("Updating...\n\nDO NOT UNPLUG PEDAL!");

    auto& midi = device->getMidi();
    const auto numMessages = (int) messages.size();
    midi.open();

    // Nothing sent is no update: a bootloader whose port does not open, or that refuses a
    // message, ends it with the reason.
    if (! midi.isOutputOpen())
    {
        outcome = TaskOutcome::failed;
        setStatusMessage ("Update failed\n\nThe pedal's bootloader\ncould not be opened");
        midi.close();
        return;
    }

    int index = 0;

    for (const auto& message : messages)
    {
        if (threadShouldExit() || bootDevice != device)
        {
            setStatusMessage ("Aborted");
            midi.close();
            return;
        }

        if (! midi.sendMessageNow (message))
        {
            outcome = TaskOutcome::failed;
            setStatusMessage ("Update failed\n\nThe pedal's bootloader\nrefused the firmware");
            midi.close();
            return;
        }

        setProgress ((double) ((float) index / (float) numMessages));
        ++index;
        wait (messageIntervalMs);
    }

    midi.close();
    setProgress (1.0);
    setStatusMessage ("Restarting pedal...\n\nDO NOT UNPLUG PEDAL!");
    allSent = true;
    waitForReturn();
}
