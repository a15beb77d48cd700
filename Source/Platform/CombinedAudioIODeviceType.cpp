/*
 * Presents several device types as one. Scanning and listing go to each owned type in the order
 * given, and the types' name lists are joined end to end. createDevice() hands the request to the
 * first type whose output or input list contains the requested name. The combined type keeps no
 * device state of its own, so its names are as current as the last scanForDevices().
 */
#include "CombinedAudioIODeviceType.h"

CombinedAudioIODeviceType::CombinedAudioIODeviceType (std::vector<std::unique_ptr<juce::AudioIODeviceType>> typesToUse)
    : juce::AudioIODeviceType ("Thornvale"),
      types (std::move (typesToUse))
{
}

CombinedAudioIODeviceType::~CombinedAudioIODeviceType() = default;

void CombinedAudioIODeviceType::scanForDevices()
{
    for (auto& t : types)
        t->scanForDevices();
}

juce::StringArray CombinedAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;

    // Names are appended without removing duplicates; a name that two types share appears twice
    // and resolves to the earlier type.
    for (auto& t : types)
        names.addArray (t->getDeviceNames (wantInputNames));

    return names;
}

int CombinedAudioIODeviceType::getDefaultDeviceIndex (bool) const
{
    return 0;
}

int CombinedAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // The index points into the joined list; returns -1 for nullptr or for a name that no type
    // lists.
    return device != nullptr ? getDeviceNames (asInput).indexOf (device->getName()) : -1;
}

juce::AudioIODevice* CombinedAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                              const juce::String& inputDeviceName)
{
    // Each type's lists are rebuilt on every check; returns nullptr when no type lists either
    // name.
    for (auto& t : types)
        if (t->getDeviceNames (false).contains (outputDeviceName)
            || t->getDeviceNames (true).contains (inputDeviceName))
            return t->createDevice (outputDeviceName, inputDeviceName);

    return nullptr;
}
