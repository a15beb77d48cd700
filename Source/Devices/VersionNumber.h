#pragma once

#include <juce_core/juce_core.h>

/** Version texts "major.minor.patch" and their packed form 0x00MMmmpp (see FirmwareImage), for the
    plug-in and the firmware versions an update server announces. Any thread.
*/
namespace VersionNumber
{
    /** The packed form of "major.minor.patch": exactly three parts between dots, else 0. Each
        part is its leading decimal number as C's atoi reads it (leading white space, a sign, the
        digits; no digits: 0), and only its low 8 bits count: "1.256.0" packs as "1.0.0". A
        number too large for an int (where atoi's result is undefined) also keeps its low 8 bits. */
    unsigned versionNumberFromString (const juce::String& text);

    /** "major.minor.patch" in decimal, as versionToString writes it. */
    juce::String versionStringFromNumber (unsigned packedVersion);
}
