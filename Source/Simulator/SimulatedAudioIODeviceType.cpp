/*
 * Keeps a list of named pedals, each with device options and shared parameters, and offers them as
 * devices. The names it reports are those captured by the last scanForDevices, not the live list,
 * so a pedal added after a scan appears only after the next one. createDevice builds a new device
 * from a pedal's options and shares that pedal's parameters with it, so changes to them reach the
 * device's model.
 */
#include "SimulatedAudioIODeviceType.h"

SimulatedAudioIODeviceType::SimulatedAudioIODeviceType() : juce::AudioIODeviceType (typeName)
{
}

SimulatedAudioIODeviceType::~SimulatedAudioIODeviceType() = default;

std::shared_ptr<FuzzModel::Parameters>
SimulatedAudioIODeviceType::addPedal (const juce::String& name, const SimulatedAudioIODevice::Options& options,
                                      std::shared_ptr<FuzzModel::Parameters> parameters)
{
    // An existing name has its options replaced and keeps its parameters unless new ones are
    // given; no listener is told. Devices already created hold their own copy of the old options.
    for (auto& pedal : pedals)
    {
        if (pedal.name == name)
        {
            pedal.options = options;

            if (parameters != nullptr)
                pedal.parameters = std::move (parameters);

            return pedal.parameters;
        }
    }

    // A new pedal gets fresh parameters when none are given, and listeners learn of the new
    // device.
    pedals.push_back (
        { name, options, parameters != nullptr ? std::move (parameters) : std::make_shared<FuzzModel::Parameters>() });
    callDeviceChangeListeners();
    return pedals.back().parameters;
}

void SimulatedAudioIODeviceType::removePedal (const juce::String& name)
{
    const auto sizeBefore = pedals.size();
    // Removes every pedal of that name, and calls listeners only when something was actually
    // removed.
    pedals.erase (std::remove_if (pedals.begin(), pedals.end(), [&] (const Pedal& p) { return p.name == name; }),
                  pedals.end());

    if (pedals.size() != sizeBefore)
        callDeviceChangeListeners();
}

juce::StringArray SimulatedAudioIODeviceType::getPedalNames() const
{
    juce::StringArray names;

    for (auto& pedal : pedals)
        names.add (pedal.name);

    return names;
}

const SimulatedAudioIODeviceType::Pedal* SimulatedAudioIODeviceType::findPedal (const juce::String& name) const
{
    for (auto& pedal : pedals)
        if (pedal.name == name)
            return &pedal;

    return nullptr;
}

std::shared_ptr<FuzzModel::Parameters> SimulatedAudioIODeviceType::getPedalParameters (const juce::String& name) const
{
    const auto* pedal = findPedal (name);
    return pedal != nullptr ? pedal->parameters : nullptr;
}

void SimulatedAudioIODeviceType::scanForDevices()
{
    // onScan may add or remove pedals before the names are captured.
    if (onScan != nullptr)
        onScan (*this);

    scannedNames.clear();

    for (auto& pedal : pedals)
        scannedNames.add (pedal.name);
}

juce::StringArray SimulatedAudioIODeviceType::getDeviceNames (bool) const
{
    return scannedNames;
}

int SimulatedAudioIODeviceType::getDefaultDeviceIndex (bool) const
{
    return scannedNames.isEmpty() ? -1 : 0;
}

int SimulatedAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool) const
{
    return device != nullptr ? scannedNames.indexOf (device->getName()) : -1;
}

juce::AudioIODevice* SimulatedAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                               const juce::String& inputDeviceName)
{
    // The output name wins. An input name, when given, must be the same pedal, or no device is
    // made.
    const auto& name = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
    const auto* pedal = findPedal (name);

    if (pedal == nullptr || (inputDeviceName.isNotEmpty() && inputDeviceName != name))
        return nullptr;

    return new SimulatedAudioIODevice (pedal->name, getTypeName(), pedal->options, pedal->parameters);
}
