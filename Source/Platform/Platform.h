#pragma once

#include "MidiPorts.h"

class SimulatedPedals;

/** The process-wide way to the pedals' MIDI ports and audio devices: the real ports and the
    simulated pedals together. Real ports are always listed (tests may switch them off for
    determinism); simulated pedals exist only when a test creates them or the plug-in settings
    name them ("simulatedPedals"). Message thread. */
class Platform final : public MidiPorts
{
public:
    static constexpr const char* simulatedPrefix = "sim:";

    static Platform& getInstance();

    SimulatedPedals& getSimulatedPedals() noexcept { return *simulated; }
    /** Adds a simulated pedal of each name in the text (names separated by commas, semicolons or
        spaces, e.g. "TVL-5EED, TVL-0A0B"); a word that is no pedal's name is passed over. */
    // clang-format off
    void addSimulatedPedals (const juce::String& names);
    void setRealPortsEnabled (bool enabled) noexcept  { realEnabled = enabled; }
    bool areRealPortsEnabled() const noexcept         { return realEnabled; }
    // clang-format on

    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback* callback,
                                              juce::String* problem = nullptr) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier,
                                                juce::String* problem = nullptr) override;
    /** One device type listing the real devices and the simulated pedals' devices. */
    std::unique_ptr<juce::AudioIODeviceType> createAudioDeviceType() override;
    bool ownsIdentifier (const juce::String&) const override { return true; }

private:
    Platform();
    ~Platform() override;
    MidiPorts& backendFor (const juce::String& identifier);

    std::unique_ptr<MidiPorts> real;
    std::unique_ptr<SimulatedPedals> simulated;
    bool realEnabled = true;

    JUCE_DECLARE_NON_COPYABLE (Platform)
};
