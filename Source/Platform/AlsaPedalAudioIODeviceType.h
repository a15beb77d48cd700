#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** The pedals' USB audio devices as ALSA shows them, each listed by the pedal's own name
    ("TVL-1A2B") and opened as an AlsaPedalAudioIODevice by its hardware id.

    ALSA names a USB card's devices after the card ("TVL-1A2B, USB Audio") and adds what each
    one is ("Direct hardware device without any conversions", "Front output / input", the
    sample mixing and snooping devices, ...). Only the direct hardware device of a card whose
    name carries a pedal name is listed: every other one converts, mixes or shares, and would
    break the round trip's exactness. The list comes from the PCM name hints (which also show
    devices that a configuration defines) and from the sound cards themselves; a pedal shown by
    both is listed once.

    Two pedals of the same name (the same serial on two cards) are listed once, the first by
    card order; getIdentifier() tells which one that is, so that a re-plugged pedal is known by
    its card id rather than its name.

    Message thread.
*/
class AlsaPedalAudioIODeviceType final : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "Thornvale ALSA";

    /** What one listing found: the pedal's name, the ALSA id to open, what ALSA calls it. */
    struct Entry final
    {
        juce::String pedalName;
        juce::String pcmId;
        juce::String description;
    };

    AlsaPedalAudioIODeviceType();
    ~AlsaPedalAudioIODeviceType() override;

    /** The pedal's name in an ALSA device's description when it is a pedal's direct hardware
        device ("TVL-1A2B, USB Audio\nDirect hardware device without any conversions"), else "". */
    static juce::String pedalOfDescription (const juce::String& description);

    //==============================================================================
    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    /** Every pedal device the last scan found, duplicates of a name included. */
    const std::vector<Entry>& getEntries() const noexcept { return entries; }
    /** The ALSA id the pedal of that name opens ("" when there is none). */
    juce::String getIdentifier (const juce::String& pedalName) const;

private:
    std::vector<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlsaPedalAudioIODeviceType)
};
