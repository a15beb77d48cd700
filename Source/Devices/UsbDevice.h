#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include "MidiDevice.h"
#include "AudioIODeviceSource.h"
#include "AudioClipDetector.h"
#include "AudioLatencyDetector.h"
#include "Settings/DeviceSettings.h"
#include "Utilities/PluginLog.h"

/** One connected pedal in its normal mode: its name, its MIDI link, its audio stream, its clip
    detector, its settings and the protocol state (SysEx id, channel, mode, firmware version,
    silence countdown). It sends every protocol message, filters every received one, runs the
    one-second keep-alive tick, opens and closes the pedal's audio device when the pedal reports
    its mode, and tells its one listener (the plug-in instance using it) what happened.

    Created and destroyed only by the device manager. Message thread, except the three audio
    operations, which the host's block processing calls.
*/
class UsbDevice final : public juce::AudioSource,
                        public MidiDevice::Listener,
                        public DeviceSettings::Listener,
                        public juce::MultiTimer
{
public:
    enum Mode
    {
        // clang-format off
        none    = 0,
        control = 1,
        audio   = 2
        // clang-format on
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void deviceStatusChanged (UsbDevice*) {}
        virtual void deviceConnected (UsbDevice*) {}
        virtual void incomingMidiMessage (UsbDevice*, const juce::MidiMessage&) {}
        virtual void deviceLatencyChanged (int /*latencySamples*/) {}
    };

    /** Whoever holds a pedal for use (a plug-in instance): dialogs reach the pedal through it at
        the moment they act, never through a stored pointer. */
    class Holder
    {
    public:
        virtual ~Holder() = default;
        virtual UsbDevice* getDevice() = 0;
    };

    enum TimerIds
    {
        keepAliveTimer = 1
    };
    static constexpr int keepAliveIntervalMs = 1000;
    static constexpr juce::uint8 defaultSilenceTimeout = 10;

    /** A pedal in normal mode shows an audio device of its own name besides its MIDI ports. */
    static constexpr bool requiresAudioDevice = true;

    /** Takes ownership of nothing: the ports are opened by identifier through the platform. */
    UsbDevice (const juce::String& deviceName, const juce::MidiDeviceInfo& inputPort,
               const juce::MidiDeviceInfo& outputPort, MidiPorts& platform);
    ~UsbDevice() override;

    /** The pedal name ("TVL-" and four upper-case hexadecimal digits) in a port name, or "". */
    static juce::String extractDeviceName (const juce::String& portName);

    void attach (Listener* listener, Mode requestedMode);
    void detach (Listener* listener);
    void release();

    /** Builds one protocol message with the pedal's id and channel and sends it at once. */
    void sendSysExMessage (unsigned char group, unsigned char value, const void* payload = nullptr, int length = 0);

    /** Message thread: the log for what a user or support wants to know about this pedal (its
        mode and firmware, silence, its audio device and stream, calibration); nullptr: none. The
        log must outlive the device or be replaced before it goes. */
    void setLog (PluginLog* logToUse);

    /** Reports a latency to the listener; a negative value stands for the stream's own figure. */
    void notifyLatencyChanged (int latencySamples);

    //==============================================================================
    void incomingMidiMessage (MidiDevice* source, const juce::MidiMessage& message) override;
    void timerCallback (int timerId) override;
    void settingsChanged() override;

    /** Message thread: the stream's setup changes only here. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    /** Host audio thread: the pedal's audio for the block, and the clip detector fed with it. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) noexcept override;

    //==============================================================================
    // clang-format off
    const juce::String& getName() const noexcept          { return name; }
    juce::String getSerialNumber() const                   { return name.getLastCharacters (4); }
    // clang-format on
    /** Any thread (the host's block processing reads it). */
    // clang-format off
    Mode getMode() const noexcept                          { return mode.load(); }
    int getFirmwareVersion() const noexcept                { return firmwareVersion; }
    int getChannel() const noexcept                        { return channel; }
    juce::uint8 getSysexId() const noexcept                { return sysexId; }
    int getNumListeners() const noexcept                   { return listeners.size(); }
    bool isInUse() const noexcept                          { return ! listeners.isEmpty(); }
    int getSilenceCountdown() const noexcept               { return silenceCountdown; }
    bool isAudioDeviceOpen() const noexcept                { return audioStream.getAudioIODevice() != nullptr; }
    // clang-format on
    /** Whether the pedal's audio flows: in audio mode with its device open and answering. The
        window shows audio mode only then. */
    bool isAudioFlowing() const noexcept
    {
        return mode.load() == audio && isAudioDeviceOpen() && ! audioStream.hasDeviceFailed() && audioProblem.isEmpty();
    }
    /** Message thread: why the pedal's audio device is not open in audio mode ("" when it is, or
        while it waits for the host to prepare the stream). */
    const juce::String& getAudioProblem() const noexcept { return audioProblem; }

    /** The audio device to open for a pedal among a device type's names: the pedal's own name,
        else its card's direct hardware device as ALSA names it; "" when there is none. */
    static juce::String findAudioDeviceName (const juce::StringArray& deviceNames, const juce::String& pedalName);

    // clang-format off
    DeviceSettings& getSettings() noexcept                 { return settings; }
    juce::ValueTree& getSettingsTree() noexcept            { return settingsTree; }
    AudioIODeviceSource& getAudioStream() noexcept         { return audioStream; }
    AudioClipDetector& getClipDetector() noexcept          { return clipDetector; }
    AudioLatencyDetector& getLatencyDetector() noexcept    { return latencyDetector; }
    // clang-format on

    /** How the calibrations of this pedal ended: the count of ended ones, and whether the last
        one found its echo (its figure is then in "extraLatency"; without one "extraLatency" keeps
        its value). A dialog compares the count to see that its calibration has ended. */
    enum CalibrationResult
    {
        notCalibrated = 0,
        measured = 1,
        noEcho = 2
    };
    // clang-format off
    int getCalibrationsEnded() const noexcept              { return calibrationsEnded; }
    CalibrationResult getLastCalibrationResult() const noexcept   { return lastCalibrationResult; }
    // clang-format on
    /** True from the pedal's start of a measurement until it ends. */
    // clang-format off
    bool isCalibrating() const noexcept                    { return latencyDetector.getState() != AudioLatencyDetector::off; }
    MidiDevice& getMidi() noexcept                         { return midi; }
    // clang-format on

private:
    void openAudioDevice();
    void closeAudioDevice();
    void superviseAudioDevice();
    bool dropUnopenedAudioDevice();
    void reportAudioProblem (const juce::String& text);
    void checkLatency();
    void startLatencyMeasurement();
    void applySettingsToStream();
    void writeToLog (const juce::String& text);

    int lastLatency = -1;
    int calibrationsEnded = 0;
    CalibrationResult lastCalibrationResult = notCalibrated;
    juce::String name;
    juce::ListenerList<Listener> listeners;   // one at most; called last registered first
    MidiDevice midi;
    juce::uint8 sysexId = 0;
    juce::uint8 silenceCountdown = 0;
    juce::uint8 silenceTimeout = defaultSilenceTimeout;
    std::unique_ptr<juce::AudioIODeviceType> audioDeviceType;
    AudioLatencyDetector latencyDetector;
    AudioIODeviceSource audioStream;
    AudioClipDetector clipDetector;
    int channel = 1;
    std::atomic<Mode> mode { none };
    int firmwareVersion = 0;
    PluginLog* log = nullptr;
    juce::String audioProblem;
    Mode loggedMode = none;
    int loggedFirmwareVersion = 0;
    juce::ValueTree settingsTree;
    DeviceSettings settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UsbDevice)
};
