#pragma once

#include "UsbBootDevice.h"
#include "UsbDeviceManager.h"
#include "Utilities/ThreadWithProgress.h"

/** Rewrites a pedal's firmware: waits (up to 60 s) for a bootloader to appear, then sends it the
    update's SysEx messages one by one, 10 ms apart, with the progress and a status text for
    whoever watches (ThreadWithProgress). The bootloader's answers are not read.

    The update comes from a firmware file (the payload alone: SysEx messages) or, when no file is
    given, from the firmware data handed over (the embedded image's payload).

    Message thread: construction, start(), the boot devices' comings and goings, the timer, the
    destruction. Worker: run(), which also opens, uses and closes the bootloader's MIDI ports.
*/
class FirmwareUpdateController : public ThreadWithProgress,
                                 public juce::MultiTimer,
                                 public UsbBaseDeviceManager<UsbBootDevice>::Listener,
                                 public UsbBootDevice::Listener
{
public:
    enum TimerIds { waitForDeviceTimer = 0 };

    static constexpr int waitForDeviceMs = 60000;
    static constexpr int messageIntervalMs = 10;
    static constexpr int pollIntervalMs = 100;
    static constexpr int defaultStopTimeoutMs = 10000;

    enum Result { running = -1, complete = 0, failed = 1, timedOut = 2 };

    /** An update's SysEx messages, in order. */
    using MessageList = std::vector<juce::MidiMessage>;

    /** An update read from the file when it runs (empty: from firmwareData). */
    FirmwareUpdateController (const juce::String& updateFile, const juce::MemoryBlock& firmwareData);

    /** An update of messages the caller has loaded and checked (loadMessages): the same bytes are
        sent, whatever happens to the file meanwhile. */
    explicit FirmwareUpdateController (MessageList messagesToSend);
    ~FirmwareUpdateController() override;

    /** The most a firmware file may be, and the most messages an update may have (the firmware
        carried has about a thousand). */
    static constexpr size_t maxFileBytes = 16 * 1024 * 1024;
    static constexpr int maxMessages = 16384;
    /** The longest message an update may hold (MIDI's own buffers take no more). */
    static constexpr int maxMessageBytes = 65535;

    /** Splits data into its SysEx messages, in order, in one pass (linear in its length). False
        when data is empty, does not start with F0, holds anything between messages, a status byte
        inside a message, an unfinished message at its end, a message longer than maxMessageBytes
        or more than maxMessages messages; the messages added so far then stay. */
    static bool loadBuffer (MessageList& messageList, const juce::MemoryBlock& data);

    /** The update's messages from the file (empty: from firmwareData), as run() reads them; the
        status text of the failure, or "" when they load. A caller checks them with this before it
        sends a pedal into its bootloader, so that a bad file never leaves a pedal waiting there. */
    static juce::String loadMessages (const juce::String& updateFile, const juce::MemoryBlock& firmwareData,
                                      MessageList& messages);

    /** Launches the update. With pedalWillRestart false (no pedal in use to send into its
        bootloader) it takes a bootloader that is already there, if any; without one it waits up
        to 60 s for one to appear. */
    void start (bool pedalWillRestart);

    /** −1 while running (and after a load failure or an abort), 0 after "Update complete", 1
        when the bootloader could not be opened or refused a message ("Update failed"), 2 after
        the time-out. */
    std::atomic<int> updateResult { 0 };
    std::atomic<UsbBootDevice*> bootDevice { nullptr };
    int stopTimeoutMs = defaultStopTimeoutMs;

    UsbBaseDeviceManager<UsbBootDevice>& getBootDeviceManager() noexcept   { return *bootDeviceManager; }

    //==============================================================================
    void run() override;
    /** Timer 0: the wait for a bootloader is over. (The task's own 100 ms tick is
        ThreadWithProgress::timerCallback().) */
    void timerCallback (int timerId) override;
    using ThreadWithProgress::timerCallback;
    using juce::MultiTimer::startTimer;
    using juce::MultiTimer::stopTimer;
    using juce::MultiTimer::isTimerRunning;
    void deviceAdded (UsbBootDevice*) override;
    void deviceRemoved (UsbBootDevice*) override;

private:
    void useDevice (UsbBootDevice* device);

    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbBootDevice>> bootDeviceManager;
    const juce::String updateFile;
    const juce::MemoryBlock firmwareData;
    const MessageList loadedMessages;   // sent as they are when given (else loaded in run())

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareUpdateController)
};
