/*
 * Lists each pedal's USB audio device under the pedal's own name and creates an
 * AlsaPedalAudioIODevice from its ALSA id. scanForDevices() fills entries from two sources in
 * turn: first the sound cards' control info, then the PCM name hints. The add lambda drops any id
 * that is already listed. getDeviceNames() reduces the entries to distinct pedal names in scan
 * order, and getIdentifier() and createDevice() map a name back to its first entry's id. Off Linux
 * and BSD the scan finds nothing, so createDevice() returns nullptr.
 */
#include "AlsaPedalAudioIODeviceType.h"
#include "AlsaPedalAudioIODevice.h"
#include "PedalName.h"

#if JUCE_LINUX || JUCE_BSD
#include <alsa/asoundlib.h>
#endif

namespace
{
    // Prefix that marks a card's direct hardware device on the second description line.
    // pedalOfDescription() matches it with startsWith, so longer ALSA wordings such as "...without
    // any conversions" also pass.
    constexpr const char* directHardware = "Direct hardware device";

    // Copies one field of an ALSA name hint into a String, then frees the C string that ALSA
    // allocated for that field.
    juce::String takeHint (const void* hint, const char* field)
    {
#if JUCE_LINUX || JUCE_BSD
        char* text = snd_device_name_get_hint (hint, field);
        auto result = juce::String::fromUTF8 (text);
        ::free (text);
        return result;
#else
        juce::ignoreUnused (hint, field);
        return {};
#endif
    }
}

AlsaPedalAudioIODeviceType::AlsaPedalAudioIODeviceType() : juce::AudioIODeviceType (typeName)
{
}

AlsaPedalAudioIODeviceType::~AlsaPedalAudioIODeviceType() = default;

// Splits the description at its first newline. For example, "TVL-1A2B, USB Audio\nDirect hardware
// device without any conversions" gives the card line "TVL-1A2B, USB Audio" and a kind that starts
// with directHardware.
juce::String AlsaPedalAudioIODeviceType::pedalOfDescription (const juce::String& description)
{
    // "<card name>, <device name>" on the first line, what the device is on the second.
    const auto card = description.upToFirstOccurrenceOf ("\n", false, false);
    const auto kind = description.fromFirstOccurrenceOf ("\n", false, false);

    // Every other kind is rejected: front, mixing or snooping devices, and a description with no
    // second line, whose kind is empty.
    if (! kind.startsWith (directHardware))
        return {};

    const auto name = PedalName::extract (card);
    // The pedal name must begin the card line, so a name that appears later in it is not taken.
    return card.startsWith (name) ? name : juce::String();
}

void AlsaPedalAudioIODeviceType::scanForDevices()
{
    // Each scan starts empty, so a pedal unplugged since the last scan drops out of every list.
    entries.clear();

#if JUCE_LINUX || JUCE_BSD
    // Skips an id that is already listed, so the source that finds an id first keeps its entry and
    // description.
    auto add = [this] (const juce::String& pedal, const juce::String& id, const juce::String& description)
    {
        for (auto& e : entries)
            if (e.pcmId == id)
                return;

        entries.push_back ({ pedal, id, description });
    };

    // The sound cards: a USB card carries the name its device gives ("TVL-1A2B").
    for (int card = -1; snd_card_next (&card) == 0 && card >= 0;)
    {
        snd_ctl_t* control = nullptr;

        // Opens card N's control interface as "hw:N" without blocking; a card that cannot be
        // opened is skipped.
        if (snd_ctl_open (&control, ("hw:" + juce::String (card)).toRawUTF8(), SND_CTL_NONBLOCK) < 0)
            continue;

        snd_ctl_card_info_t* info = nullptr;
        // Allocated on the stack by alloca, so it needs no matching free call.
        snd_ctl_card_info_alloca (&info);

        if (snd_ctl_card_info (control, info) >= 0)
        {
            const juce::String cardName (snd_ctl_card_info_get_name (info));
            const auto pedal = PedalName::extract (cardName);

            // Builds the id from the card's ALSA id on device 0. The description uses the same
            // two-line form as the hints, ending in directHardware, so pedalOfDescription() would
            // accept it too.
            if (pedal.isNotEmpty() && cardName.startsWith (pedal))
                add (pedal, "hw:CARD=" + juce::String (snd_ctl_card_info_get_id (info)) + ",DEV=0",
                     cardName + ", USB Audio\n" + directHardware);
        }

        // Reached after every successful open, including when the card info query fails.
        snd_ctl_close (control);
    }

    // The name hints: what `aplay -L` lists, devices a configuration defines among them.
    void** hints = nullptr;

    // A card index of -1 asks for the hints of every card. If this fails, no hint entries are
    // added and the card entries stand.
    if (snd_device_name_hint (-1, "pcm", &hints) == 0)
    {
        for (auto** h = hints; *h != nullptr; ++h)
        {
            const auto description = takeHint (*h, "DESC");
            const auto pedal = pedalOfDescription (description);

            // Keeps only hints without an IOID, which ALSA sets to Input or Output for devices
            // that work one way only.
            if (pedal.isNotEmpty() && takeHint (*h, "IOID").isEmpty())
                add (pedal, takeHint (*h, "NAME"), description);
        }

        // Frees the hint array; the fields read from it were already copied into Strings.
        snd_device_name_free_hint (hints);
    }
#endif
}

// Entries may share a pedal name; addIfNotAlreadyThere lists such a name once, at its first
// entry's position. The input flag is ignored because one device does both directions.
juce::StringArray AlsaPedalAudioIODeviceType::getDeviceNames (bool) const
{
    juce::StringArray names;

    for (auto& e : entries)
        names.addIfNotAlreadyThere (e.pedalName);

    return names;
}

int AlsaPedalAudioIODeviceType::getDefaultDeviceIndex (bool) const
{
    // Index 0 is the first pedal listed; when the scan found none, it matches no name.
    return 0;
}

int AlsaPedalAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // Looks the name up in the current list, so the index holds only until the next scan; returns
    // -1 for nullptr or an unlisted name.
    return device != nullptr ? getDeviceNames (asInput).indexOf (device->getName()) : -1;
}

// Returns the first match, so of two entries with the same name, the one found first in scan order
// wins.
juce::String AlsaPedalAudioIODeviceType::getIdentifier (const juce::String& pedalName) const
{
    for (auto& e : entries)
        if (e.pedalName == pedalName)
            return e.pcmId;

    return {};
}

juce::AudioIODevice* AlsaPedalAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                               const juce::String& inputDeviceName)
{
    // Inputs and outputs are not separate, so either name selects the device; the output name wins
    // when both are given.
    const auto& name = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
    const auto id = getIdentifier (name);

#if JUCE_LINUX || JUCE_BSD
    // An empty id, meaning the name was not found by the last scan, gives nullptr.
    if (id.isNotEmpty())
        return new AlsaPedalAudioIODevice (name, id, getTypeName());
#endif

    return nullptr;
}
