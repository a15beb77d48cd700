#pragma once

#include <juce_core/juce_core.h>

/** The rule for a pedal's name: "TVL-" and four upper-case hexadecimal digits, starting a word,
    wherever the system shows it (MIDI ports "TVL-1A2B MIDI 1", sound cards "TVL-1A2B, USB
    Audio", audio devices). Any thread. */
struct PedalName final
{
    /** The pedal name in a port, card or device name, or "". */
    static juce::String extract (const juce::String& text);
};
