/*
 * Combines the real ports and the simulated pedals behind one MidiPorts. Lists give the real
 * entries, when enabled, followed by the simulated ones. Opening is routed by whichever backend
 * owns the identifier, and audio device types are combined the same way, simulated first.
 */
#include "Platform.h"
#include "JuceMidiPorts.h"
#include "CombinedAudioIODeviceType.h"
#include "PedalName.h"
#include "Simulator/SimulatedPedals.h"

Platform& Platform::getInstance()
{
    static Platform instance;
    return instance;
}

Platform::Platform() : real (std::make_unique<JuceMidiPorts>()), simulated (std::make_unique<SimulatedPedals>())
{
}

Platform::~Platform() = default;

juce::Array<juce::MidiDeviceInfo> Platform::getInputs()
{
    auto result = realEnabled ? real->getInputs() : juce::Array<juce::MidiDeviceInfo>();
    result.addArray (simulated->getInputs());
    return result;
}

juce::Array<juce::MidiDeviceInfo> Platform::getOutputs()
{
    auto result = realEnabled ? real->getOutputs() : juce::Array<juce::MidiDeviceInfo>();
    result.addArray (simulated->getOutputs());
    return result;
}

MidiPorts& Platform::backendFor (const juce::String& identifier)
{
    // Only the simulated backend is asked. Any identifier it does not own goes to the real
    // backend, even while real ports are left out of the lists.
    return simulated->ownsIdentifier (identifier) ? static_cast<MidiPorts&> (*simulated) : *real;
}

std::unique_ptr<MidiInputPort> Platform::openInput (const juce::String& identifier, juce::MidiInputCallback* callback,
                                                    juce::String* problem)
{
    return backendFor (identifier).openInput (identifier, callback, problem);
}

std::unique_ptr<MidiOutputPort> Platform::openOutput (const juce::String& identifier, juce::String* problem)
{
    return backendFor (identifier).openOutput (identifier, problem);
}

std::unique_ptr<juce::AudioIODeviceType> Platform::createAudioDeviceType()
{
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    types.push_back (simulated->createAudioDeviceType());

    // The real backend may give no device type; the combined type then holds the simulated one
    // alone.
    if (realEnabled)
        if (auto type = real->createAudioDeviceType())
            types.push_back (std::move (type));

    return std::make_unique<CombinedAudioIODeviceType> (std::move (types));
}

void Platform::addSimulatedPedals (const juce::String& names)
{
    // A token is kept only when it is exactly a pedal name. "TVL-5eed" fails on its lower-case
    // digits, and "TVL-5EED0" extracts to "TVL-5EED", which differs from the token.
    for (const auto& name : juce::StringArray::fromTokens (names, ", ;", {}))
        if (name.isNotEmpty() && PedalName::extract (name) == name)
            simulated->addPedal (name);
}
