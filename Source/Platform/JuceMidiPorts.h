#pragma once

#include "MidiPorts.h"

/** The real backend: the system's MIDI ports as JUCE lists them, and the platform's audio device
    type (CoreAudio on macOS; on Linux our own ALSA type for the pedals, AlsaPedalAudioIODeviceType).

    On Linux the ports are opened on our own sequencer client (SequencerClient), which reports a
    refused connection or message and keeps the SysEx messages of two pedals apart; elsewhere
    they are JUCE's own MidiInput and MidiOutput. Message thread (opening also on the firmware
    update's worker).
*/
class JuceMidiPorts : public MidiPorts
{
public:
    /** Without the ALSA sequencer's device (/dev/snd/seq) there is nothing to list, and asking
        ALSA anyway prints an error on every scan: such a system shows no ports, unless
        listWithoutSequencerDevice asks ALSA all the same (a test's simulated sequencer). */
    explicit JuceMidiPorts (bool listWithoutSequencerDevice = false);

    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback* callback,
                                              juce::String* problem = nullptr) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier,
                                                juce::String* problem = nullptr) override;
    std::unique_ptr<juce::AudioIODeviceType> createAudioDeviceType() override;
    bool ownsIdentifier (const juce::String& identifier) const override;

private:
    bool canList() const;

    const bool listAlways;
};
