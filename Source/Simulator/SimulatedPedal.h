#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include "Devices/PedalProtocol.h"
#include "Devices/FirmwareFormat.h"
#include "FuzzModel.h"
#include "SimulatedAudioIODevice.h"

/** A Thornvale pedal in software: it answers the plug-in's protocol messages the way the pedal
    does (docs/pedal-contract.md), with the same codec the plug-in uses, and drives the sound of
    its simulated audio device.

    Messages from the plug-in arrive through receive() (the simulated MIDI output); the pedal's
    own messages go out on a thread of its own (the simulated MIDI thread) to whoever opened its
    MIDI input. Its state (presets, live settings, id, firmware) lives as long as the object, so it
    survives unplugging and replugging, like hardware.

    Tests drive it like a person at the pedal (turn a knob, recall a preset, press a footswitch)
    and inject faults (silence, unplugging, dropped or duplicated messages, malformed SysEx). It
    keeps every message it received.
*/
class SimulatedPedal final : private juce::Thread
{
public:
    struct Options final
    {
        juce::uint8 sysexId = 0x21;
        int channel = 0;
        int firmwareVersion = 0x010203;   ///< 1.2.3, its factory firmware
        SimulatedAudioIODevice::Options audio;
        /** From EnterBootloader to its bootloader's ports; negative: it never gets there by
            itself (finishRestart() does it, at the moment a test chooses). */
        int bootloaderRestartMs = 300;
        /** From a finished update (or ResetFactoryFirmware) to its pedal ports. */
        int pedalRestartMs = 300;
    };

    /** What the pedal runs: its firmware (as a pedal), nothing (restarting), or its bootloader. */
    enum class Stage
    {
        pedal,
        restarting,
        bootloader
    };

    /** The bootloader's ports are named like this (one pair per pedal in bootloader mode). */
    static constexpr const char* bootloaderPortName = "TVL MIDI Bootloader";

    SimulatedPedal (const juce::String& pedalName, const Options& options);
    ~SimulatedPedal() override;

    // clang-format off
    const juce::String& getName() const noexcept   { return name; }
    juce::String getInputPortName() const           { return name + " MIDI 1"; }
    juce::String getOutputPortName() const          { return name + " MIDI 1"; }
    // clang-format on
    /** The identifiers of the ports of its current stage (the pedal's or the bootloader's). */
    juce::String getInputIdentifier() const;
    juce::String getOutputIdentifier() const;
    /** The names of the ports of its current stage; empty while it restarts. */
    juce::String getCurrentInputPortName() const;
    juce::String getCurrentOutputPortName() const;
    const Options& getOptions() const noexcept { return options; }

    //==============================================================================
    // Presence: the three parts can be unplugged and replugged separately.
    // clang-format off
    bool isMidiPresent() const noexcept    { return midiPresent; }
    bool isAudioPresent() const noexcept   { return audioPresent; }
    void setMidiPresent (bool present);
    void setAudioPresent (bool present)    { audioPresent = present; }
    void unplug()                          { setMidiPresent (false); setAudioPresent (false); }
    // clang-format on
    /** A fault of the system's: its MIDI output is listed but refuses to open, and a message sent
        to it is refused. */
    // clang-format off
    void setOutputRefused (bool refused)   { outputRefused = refused; }
    bool isOutputRefused() const noexcept  { return outputRefused; }
    void replug()                          { setMidiPresent (true); setAudioPresent (true); }
    // clang-format on

    //==============================================================================
    // The simulated ports.
    /** Whoever opened the pedal's MIDI input; messages reach it while it is started. */
    void connectInput (juce::MidiInputCallback* callback);
    void disconnectInput (juce::MidiInputCallback* callback);
    void setInputStarted (juce::MidiInputCallback* callback, bool started);

    /** A message from the plug-in (the simulated MIDI output). */
    void receive (const juce::MidiMessage& message);

    //==============================================================================
    // Like a person at the pedal.
    void turnKnob (int controllerNumber, int value);
    void recallPreset (int slot);
    void changeProgram (int value);
    void setFootswitches (int bits);
    /** Sends any bytes as they are (for malformed messages). */
    void sendRaw (const void* data, int size);

    //==============================================================================
    // Firmware.
    // clang-format off
    Stage getStage() const noexcept               { return stage.load(); }
    int getFirmwareVersion() const noexcept       { return firmwareVersion.load(); }
    // clang-format on
    /** Ends a restart at once (for a restart that does not end by itself, or to skip the wait). */
    void finishRestart();
    /** Sends it into its bootloader, as EnterBootloader does. */
    void enterBootloader();
    /** The bootloader's count of the update messages it took, and refused. */
    // clang-format off
    int getBootMessagesReceived() const noexcept  { return bootMessagesReceived.load(); }
    int getBootMessagesRefused() const noexcept   { return bootMessagesRefused.load(); }
    // clang-format on
    /** The longest time between two update messages the bootloader took, in milliseconds. */
    double getWorstBootMessageGapMs() const noexcept { return worstBootGapMs.load(); }
    /** The fault of a bootloader that vanishes mid-update: it unplugs itself after taking n more
        update messages (negative: never). */
    void vanishAfterBootMessages (int n) { vanishAfter = n; }

    // Faults.
    // clang-format off
    void setSilent (bool shouldBeSilent)      { silent = shouldBeSilent; }
    void dropNextMessages (int count)         { toDrop = count; }
    void duplicateNextMessages (int count)    { toDuplicate = count; }
    // clang-format on

    //==============================================================================
    // What tests look at.
    /** True while a message the pedal sent has not yet been handed to the MIDI input callback. */
    bool isSending() const noexcept { return undelivered.load() > 0; }
    std::vector<juce::MidiMessage> getReceivedMessages() const;
    void clearReceivedMessages();
    /** How many received messages were of this group and value. */
    int countReceived (int group, int value) const;

    // clang-format off
    int getMode() const noexcept                { return mode; }   ///< 0 none, 1 audio, 2 control (as in ModeStatus)
    PRESET getPreset (int slot) const;
    PRESET getLiveState() const;
    bool isPassThrough() const noexcept         { return sound->passThrough.load(); }
    std::shared_ptr<FuzzModel::Parameters> getSoundParameters() const   { return sound; }
    // clang-format on

    /** The pedal's factory presets, as ResetFactoryPresets restores them. */
    static PRESET factoryPreset (int slot);

private:
    void run() override;
    void send (juce::uint8 groupAndChannelGroup, juce::uint8 value, const void* payload = nullptr, int length = 0,
               juce::uint8 idToSend = 0);
    void post (const juce::MidiMessage& message);
    void handleSystem (const PedalProtocol::Frame& frame);
    void handlePreset (const PedalProtocol::Frame& frame);
    void applyParameter (int controller, int value);
    void applyLiveStateToSound();
    void sendModeStatus();
    void restartInto (Stage target, int delayMs);
    void receiveInBootloader (const juce::MidiMessage& message);

    const juce::String name;
    const Options options;

    std::atomic<bool> midiPresent { true }, audioPresent { true }, silent { false }, outputRefused { false };
    std::atomic<int> toDrop { 0 }, toDuplicate { 0 };

    std::atomic<Stage> stage { Stage::pedal };
    std::atomic<Stage> restartTarget { Stage::pedal };
    std::atomic<double> restartAtMs { -1.0 };   // when a restart ends by itself; negative: never
    std::atomic<int> firmwareVersion;
    std::atomic<int> bootMessagesReceived { 0 }, bootMessagesRefused { 0 }, vanishAfter { -1 };
    std::atomic<double> worstBootGapMs { 0.0 };
    double lastBootMessageMs = 0.0;        // under stateLock
    FirmwareFormat::Receiver bootloader;   // under stateLock

    juce::CriticalSection stateLock;   // presets, live state, mode (message thread + tests)
    PRESET presets[PedalProtocol::numPresetSlots];
    PRESET live;
    int mode = 0;
    std::shared_ptr<FuzzModel::Parameters> sound;
    std::vector<juce::MidiMessage> received;

    juce::CriticalSection outgoingLock;   // the simulated MIDI thread's queue
    std::deque<juce::MidiMessage> outgoing;
    std::atomic<int> undelivered { 0 };   // queued or being handed to the input callback
    juce::WaitableEvent messageWaiting;

    juce::CriticalSection callbackLock;   // held while a message is delivered
    juce::MidiInputCallback* inputCallback = nullptr;
    bool inputStarted = false;

    // No leak detector: simulated pedals live in the process-wide platform until the process (or
    // the plug-in's library) ends, after the detector's own count is checked.
    JUCE_DECLARE_NON_COPYABLE (SimulatedPedal)
};
