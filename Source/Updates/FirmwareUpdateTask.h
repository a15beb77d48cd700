#pragma once

#include "Devices/UsbBootDevice.h"
#include "Devices/UsbDevice.h"
#include "Devices/UsbDeviceManager.h"
#include "Utilities/ThreadWithProgress.h"
#include "TaskOutcome.h"

/** Rewrites a pedal's firmware: waits (up to 60 s) for a bootloader to appear, sends it the
    update's SysEx messages one by one, 10 ms apart, and then waits (up to 30 s) for the pedal to
    come back with the version it was sent, with the progress and a status text for whoever
    watches (ThreadWithProgress). The bootloader's answers are not read.

    An update is checked before anything reaches a pedal (load(): our firmware's format, whole,
    with a version), and the messages checked are the ones sent.

    Which bootloader: with no pedal sent (none in use), one already there or the first to appear.
    With a pedal sent, only one that appears once that pedal has gone: a bootloader seen while it
    is still there is another pedal's (another instance's update). "Update complete" only once
    that pedal is back with the new version; with none sent, once the bootloader has taken the
    last message and restarted.

    Message thread: construction, start(), the devices' comings and goings, the timers, the
    destruction. Worker: run(), which also opens, uses and closes the bootloader's MIDI ports.
*/
class FirmwareUpdateTask final : public ThreadWithProgress,
                                 public juce::MultiTimer,
                                 public UsbBaseDeviceManager<UsbBootDevice>::Listener,
                                 public UsbBaseDeviceManager<UsbDevice>::Listener,
                                 public UsbBootDevice::Listener
{
public:
    enum TimerIds
    {
        waitForDeviceTimer = 0,
        waitForPedalTimer = 1
    };

    static constexpr int waitForDeviceMs = 60000;
    static constexpr int waitForPedalMs = 30000;
    static constexpr int messageIntervalMs = 10;
    static constexpr int pollIntervalMs = 100;
    static constexpr int defaultStopTimeoutMs = 10000;

    /** An update's SysEx messages, in order. */
    using MessageList = std::vector<juce::MidiMessage>;

    /** An update as load() leaves it: its messages and the version they install, or why it
        cannot be sent (failure: the status text). */
    struct Update final
    {
        MessageList messages;
        int version = 0;
        juce::String failure;

        bool wasOk() const noexcept { return failure.isEmpty(); }
    };

    /** An update read and checked from the file when it runs (empty: from firmwareData). */
    FirmwareUpdateTask (const juce::String& updateFile, const juce::MemoryBlock& firmwareData);

    /** An update the caller has loaded and checked (load()): the same bytes are sent, whatever
        happens to the file meanwhile. */
    explicit FirmwareUpdateTask (Update checkedUpdate);
    ~FirmwareUpdateTask() override;

    /** The most a firmware file may be (the firmware carried is 52 KB: read and checked in a
        few milliseconds at most on the message thread), and the most messages an update may have (the
        firmware carried has about a thousand). */
    static constexpr size_t maxFileBytes = 512 * 1024;
    static constexpr int maxMessages = 16384;
    /** The longest message an update may hold (MIDI's own buffers take no more). */
    static constexpr int maxMessageBytes = 65535;

    /** Splits data into its SysEx messages, in order, in one pass (linear in its length). False
        when data is empty, does not start with F0, holds anything between messages, a status byte
        inside a message, an unfinished message at its end, a message longer than maxMessageBytes
        or more than maxMessages messages; the messages added so far then stay. */
    [[nodiscard]] static bool loadBuffer (MessageList& messageList, const juce::MemoryBlock& data);

    /** The update from the file (empty: from firmwareData), read once through a bounded stream
        (a regular file of at most maxFileBytes) and checked (FirmwareFormat::check). A caller
        loads it before it sends a pedal into its bootloader, so that a bad file never leaves a
        pedal waiting there. */
    [[nodiscard]] static Update load (const juce::String& updateFile, const juce::MemoryBlock& firmwareData);

    /** Launches the update. pedalSent names the pedal in use that is about to be sent into its
        bootloader (empty: none; then a bootloader that is already there is taken, if any). Without
        a bootloader it waits up to 60 s for one to appear. */
    void start (const juce::String& pedalSent = {});

    /** running until the worker ends (and after a load failure or an abort); complete after
        "Update complete"; failed when the bootloader could not be opened or refused a message, or
        the pedal did not come back with the new version ("Update failed"); timedOut after the
        wait for a bootloader. */
    [[nodiscard]] TaskOutcome getOutcome() const noexcept { return outcome.load(); }
    std::atomic<UsbBootDevice*> bootDevice { nullptr };
    int stopTimeoutMs = defaultStopTimeoutMs;

    /** The version the update installs (0 until it has loaded), and the version the pedal sent
        came back with (0: not back yet). */
    // clang-format off
    int getUpdateVersion() const noexcept     { return updateVersion.load(); }
    int getReturnedVersion() const noexcept   { return returnedVersion.load(); }
    // clang-format on

    UsbBaseDeviceManager<UsbBootDevice>& getBootDeviceManager() noexcept { return *bootDeviceManager; }

    //==============================================================================
    void run() override;
    /** Timer 0: the wait for a bootloader is over; timer 1: the wait for the pedal to come back
        is over. */
    void timerCallback (int timerId) override;
    /** The task's own 100 ms tick: also starts the wait for the pedal once everything was sent,
        and looks at the pedal that came back. */
    void timerCallback() override;
    using juce::MultiTimer::isTimerRunning;
    using juce::MultiTimer::startTimer;
    using juce::MultiTimer::stopTimer;
    void deviceAdded (UsbBootDevice*) override;
    void deviceRemoved (UsbBootDevice*) override;
    void deviceAdded (UsbDevice*) override;
    void deviceRemoved (UsbDevice*) override;

private:
    std::atomic<TaskOutcome> outcome { TaskOutcome::running };
    void useDevice (UsbBootDevice* device);
    bool mayTakeBootloader() const noexcept { return pedalSent.isEmpty() || pedalGone; }
    void takeFreeBootloader();
    /** Worker, after the last message: the end of the update as the pedal's return tells it. */
    void waitForReturn();

    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbBootDevice>> bootDeviceManager;
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbDevice>> pedalManager;
    const juce::String updateFile;
    const juce::MemoryBlock firmwareData;
    const Update loadedUpdate;   // sent as it is when given (else loaded in run())

    juce::String pedalSent;               // message thread
    bool pedalGone = false;               // message thread: the pedal sent has left
    UsbDevice* returnedPedal = nullptr;   // message thread: the pedal sent, back
    bool pedalWaitStarted = false;        // message thread
    std::atomic<int> updateVersion { 0 };
    std::atomic<int> returnedVersion { 0 };
    std::atomic<bool> allSent { false }, bootloaderLeft { false }, pedalWaitOver { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareUpdateTask)
};
