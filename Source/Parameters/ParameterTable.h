#pragma once

#include "Devices/PedalProtocol.h"

/** The ids of the instance's parameters: the parameter tree's, the state's, the preset files'. */
namespace ParameterIds
{
    // clang-format off
    constexpr auto volume      = "vol";
    constexpr auto tone        = "ton";
    constexpr auto sustain     = "sus";
    constexpr auto adcLink     = "adcLink";
    constexpr auto adcLeft     = "adcL";
    constexpr auto adcRight    = "adcR";
    constexpr auto dacLink     = "dacLink";
    constexpr auto dacLeft     = "dacL";
    constexpr auto dacRight    = "dacR";
    constexpr auto toneBypass  = "tonBypass";
    constexpr auto toneLattice = "tonLattice";
    constexpr auto bypass      = "bypass";
    constexpr auto preset      = "preset";
    // clang-format on
}

/** One parameter of the instance, as the processor makes it. */
struct ParameterRow
{
    const char* id;
    const char* name;
    int controller;   ///< the pedal's controller number, −1: the pedal has none
    int maxValue;     ///< the smallest value is 0
    int defaultValue;
    bool host;           ///< a host parameter (else internal to the instance)
    bool partOfPreset;   ///< stored in presets, programs and slots
    bool isSwitch;       ///< on or off
};

/** Every parameter of the instance, described once: the processor makes its parameters from
    these rows (in this order, which is the host's parameter order), the preset format takes its
    value keys' defaults and ranges from the rows that are part of a preset, and the pedal's face
    takes its controls' names from them. Constant data: any thread.
*/
namespace ParameterTable
{
    using P = PedalProtocol;

    inline constexpr ParameterRow rows[] = {
        // id                        name                        controller                     max def  host   preset switch
        // clang-format off
        { ParameterIds::volume,      "Volume",                   P::volumeController,           127, 63, true,  true,  false },
        { ParameterIds::tone,        "Tone",                     P::toneController,             127, 63, true,  true,  false },
        { ParameterIds::sustain,     "Sustain",                  P::sustainController,          127, 63, true,  true,  false },
        { ParameterIds::adcLink,     "Link Stereo ADC Channels", -1,                              1,  1, false, true,  true  },
        { ParameterIds::adcLeft,     "ADC Left Channel Gain",    P::adcLeftController,          127, 63, false, true,  false },
        { ParameterIds::adcRight,    "ADC Right Channel Gain",   P::adcRightController,         127, 63, false, true,  false },
        { ParameterIds::dacLink,     "Link Stereo DAC Channels", -1,                              1,  1, false, true,  true  },
        { ParameterIds::dacLeft,     "DAC Left Channel Gain",    -1,                            127, 63, false, true,  false },
        { ParameterIds::dacRight,    "DAC Right Channel Gain",   -1,                            127, 63, false, true,  false },
        { ParameterIds::toneBypass,  "Tone Bypass",              P::toneBypassController,         1,  0, true,  true,  true  },
        { ParameterIds::toneLattice, "Tone Lattice",             P::toneLatticeController,        1,  0, true,  true,  true  },
        { ParameterIds::bypass,      "Bypass FSW",               P::bypassFootswitchController,   1,  1, true,  false, true  },
        { ParameterIds::preset,      "Preset FSW",               P::presetFootswitchController,   1,  0, false, false, true  },
        // clang-format on
    };

    constexpr bool sameId (const char* a, const char* b)
    {
        while (*a != 0 && *a == *b)
            ++a, ++b;

        return *a == *b;
    }

    /** The row of that id, or nullptr. */
    constexpr const ParameterRow* find (const char* id)
    {
        for (const auto& row : rows)
            if (sameId (row.id, id))
                return &row;

        return nullptr;
    }

    /** The row of an id that is in the table. */
    constexpr const ParameterRow& get (const char* id)
    {
        return *find (id);
    }

    /** How many rows are part of a preset. */
    constexpr int countPartOfPreset()
    {
        int count = 0;

        for (const auto& row : rows)
            count += row.partOfPreset ? 1 : 0;

        return count;
    }
}
