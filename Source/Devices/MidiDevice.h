#pragma once

#include "MidiQueue.h"
#include "Platform/MidiPorts.h"
#include "Utilities/PluginLog.h"

/** The MIDI side of one pedal: its input and output ports (opened by identifier through the
    platform layer) and the hand-over of received messages from the MIDI thread to the message
    thread, through a lock-free queue drained every 50 ms. Sending is not queued.

    A port that cannot be opened, and a message the system refuses, are written to the log (from
    the 50 ms tick, on the message thread): once per open(), not once per message, so that a
    pedal that cannot be reached says so rather than looking like one that does not answer.

    Message thread; the MIDI thread delivers, and the firmware update's worker opens, sends and
    closes a bootloader's ports. */
class MidiDevice final : private juce::Timer,
                         public juce::MidiInputCallback
{
public:
    static constexpr int drainIntervalMs = 50;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void incomingMidiMessage (MidiDevice* source, const juce::MidiMessage& message) = 0;
    };

    MidiDevice (const juce::MidiDeviceInfo& inputPort, const juce::MidiDeviceInfo& outputPort, MidiPorts& platform);
    ~MidiDevice() override;

    /** Opens (again) both ports by identifier; a port that no longer exists, or that the system
        refuses to connect, stays closed. */
    void open();
    void close();

    // clang-format off
    bool isInputOpen() const noexcept    { return input != nullptr; }
    bool isOutputOpen() const noexcept   { return output != nullptr; }
    // clang-format on

    /** Sends at once when the output is open; otherwise the message is lost. Returns whether
        the system took it. */
    bool sendMessageNow (const juce::MidiMessage& message);

    /** Message thread: the log for this device's port problems, written as "Pedal <name>: ..."
        (nullptr: none). The log must outlive the device or be replaced before it goes. */
    void setLog (PluginLog* logToUse, const juce::String& deviceName);

    // clang-format off
    const juce::MidiDeviceInfo& getInputInfo() const noexcept    { return inputInfo; }
    const juce::MidiDeviceInfo& getOutputInfo() const noexcept   { return outputInfo; }
    // clang-format on

    /** Message thread, where the listeners are called. A listener is added once at most; the
        last one added is called first. */
    // clang-format off
    void addListener (Listener* l)      { listeners.add (l); }
    void removeListener (Listener* l)   { listeners.remove (l); }
    // clang-format on

    /** MIDI thread: queues the message and does nothing else. */
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** Delivers everything queued, in order, and writes the port problems found since the last
        tick to the log (the 50 ms tick; tests may call it). */
    void timerCallback() override;

    MidiQueue& getQueue() noexcept { return queue; }

private:
    void reportProblem (const juce::String& text);

    MidiPorts& platform;
    std::unique_ptr<MidiInputPort> input;
    std::unique_ptr<MidiOutputPort> output;
    const juce::MidiDeviceInfo inputInfo, outputInfo;
    juce::ListenerList<Listener> listeners;
    MidiQueue queue;

    PluginLog* log = nullptr;
    juce::String name;
    juce::CriticalSection problemLock;   // the problems found on a worker until the tick
    juce::StringArray problems;
    std::atomic<bool> sendRefused { false }, sendRefusalReported { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiDevice)
};
