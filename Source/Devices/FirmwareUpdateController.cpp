/*
 * Runs a firmware update on a worker thread while the message thread tracks bootloaders. start()
 * takes a device or arms the wait timer, and run() loads the messages if none were given, waits
 * for bootDevice, then sends each message. bootDevice is the shared state: the message thread sets
 * it (useDevice) and clears it (deviceRemoved, the destructor), and run reads it once, then checks
 * before every message that it is unchanged. The wait timer and a removed device both end the
 * update through stopThread, which run sees as threadShouldExit.
 */
#include "FirmwareUpdateController.h"
#include "Utilities/BoundedFile.h"

FirmwareUpdateController::FirmwareUpdateController (const juce::String& file, const juce::MemoryBlock& data)
    : ThreadWithProgress (defaultStopTimeoutMs), updateFile (file), firmwareData (data)
{
    bootDeviceManager->addListener (this);
}

FirmwareUpdateController::FirmwareUpdateController (MessageList messagesToSend)
    : ThreadWithProgress (defaultStopTimeoutMs), loadedMessages (std::move (messagesToSend))
{
    bootDeviceManager->addListener (this);
}

FirmwareUpdateController::~FirmwareUpdateController()
{
    bootDeviceManager->removeListener (this);

    // Cleared before the thread is stopped, so a send in progress sees bootDevice change and
    // stops.
    if (auto* device = bootDevice.exchange (nullptr))
        device->removeListener (this);

    stopTimer (waitForDeviceTimer);
    stopThread (stopTimeoutMs);
}

bool FirmwareUpdateController::loadBuffer (MessageList& messageList, const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const auto size = (int) data.getSize();
    // The index of the open message's F0, or -1 between messages.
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

            // A message runs from F0 to F7 inclusive: F0 01 F7 F0 02 F7 gives two three-byte
            // messages.
            messageList.emplace_back (bytes + start, i - start + 1);
            start = -1;
        }
        else if (b >= 0x80)
        {
            return false;   // a status byte inside a message
        }
    }

    // Fails on an unfinished message at the end, or on data with no message at all.
    return start < 0 && added > 0;
}

juce::String FirmwareUpdateController::loadMessages (const juce::String& file, const juce::MemoryBlock& data,
                                                    MessageList& messages)
{
    if (file.isEmpty())
        return loadBuffer (messages, data) ? juce::String() : juce::String ("Failed to load firmware image");

    // A firmware file is tens of kilobytes, and only a regular file is one.
    juce::MemoryBlock fileData;

    if (BoundedFile::read (juce::File (file), maxFileBytes, fileData).failed())
        return "Failed to load update file";

    return loadBuffer (messages, fileData) ? juce::String() : juce::String ("Failed to load update file");
}

void FirmwareUpdateController::start (bool pedalWillRestart)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());

    // A bootloader that is already there is found now, not a second later.
    if (! bootDeviceManager->hasScannedOnce())
        bootDeviceManager->timerCallback();

    // With pedalWillRestart true, no device already present is taken; the bootloader that appears
    // later arrives through deviceAdded. A device that already has a listener is left alone.
    if (! pedalWillRestart && bootDevice == nullptr)
        if (auto* first = bootDeviceManager->getDevices().getFirst())
            if (! first->hasListener())
                bootDevice = first;

    // With a device chosen, no wait is timed; otherwise the 60 s timer bounds the wait.
    if (auto* device = bootDevice.load())
        device->addListener (this);
    else
        startTimer (waitForDeviceTimer, waitForDeviceMs);

    launchThread();
}

void FirmwareUpdateController::useDevice (UsbBootDevice* device)
{
    bootDevice = device;
    device->addListener (this);
    // Stops the wait timer so that it cannot end an update that now has its device.
    stopTimer (waitForDeviceTimer);
}

void FirmwareUpdateController::deviceAdded (UsbBootDevice* device)
{
    // A new device is taken only while the worker runs and has not been asked to exit, when none
    // is chosen yet and the device has no other listener.
    if (bootDevice == nullptr && ! device->hasListener() && isThreadRunning() && ! threadShouldExit())
        useDevice (device);
}

void FirmwareUpdateController::deviceRemoved (UsbBootDevice* device)
{
    if (device != bootDevice)
        return;

    device->removeListener (this);
    bootDevice = nullptr;
    stopTimer (waitForDeviceTimer);
    // run then sees bootDevice change, or threadShouldExit, and stops.
    stopThread (stopTimeoutMs);
}

void FirmwareUpdateController::timerCallback (int timerId)
{
    if (timerId != waitForDeviceTimer)
        return;

    stopTimer (waitForDeviceTimer);
    // run, still waiting, sees threadShouldExit and reports the time-out.
    stopThread (stopTimeoutMs);
}

void FirmwareUpdateController::run()
{
    setProgress (-1.0);
    updateResult = running;

    // A copy, so loadedMessages stays as given. An empty list means the messages are loaded from
    // the file or the data now.
    MessageList messages (loadedMessages);

    if (messages.empty())
    {
        if (const auto failure = loadMessages (updateFile, firmwareData, messages); failure.isNotEmpty())
        {
            setStatusMessage (failure);
            // updateResult stays at running after a load failure.
            return;
        }
    }

    setStatusMessage ("Waiting for device...\n\nDO NOT UNPLUG PEDAL!");

    // The bootloader is read once: the message thread may take it away at any moment.
    UsbBootDevice* device = nullptr;

    // Polls every 100 ms until the message thread sets a device or asks the thread to exit.
    while ((device = bootDevice.load()) == nullptr)
    {
        if (threadShouldExit())
        {
            updateResult = timedOut;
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
        updateResult = failed;
        setStatusMessage ("Update failed\n\nThe pedal's bootloader\ncould not be opened");
        midi.close();
        return;
    }

    int index = 0;

    for (const auto& message : messages)
    {
        // Checked before every message, so sending stops at the next message once the message
        // thread has cleared or replaced the device.
        if (threadShouldExit() || bootDevice != device)
        {
            setStatusMessage ("Aborted");
            midi.close();
            return;
        }

        if (! midi.sendMessageNow (message))
        {
            updateResult = failed;
            setStatusMessage ("Update failed\n\nThe pedal's bootloader\nrefused the firmware");
            midi.close();
            return;
        }

        // index counts the messages sent before this one, so the last message shows (n - 1) / n:
        // 1120 of 1121.
        setProgress ((double) ((float) index / (float) numMessages));
        ++index;
        wait (messageIntervalMs);
    }

    midi.close();
    setStatusMessage ("Update complete");
    // Set after the final status text, so a watcher that sees complete already finds "Update
    // complete".
    updateResult = complete;
}
