/*
 * Converts a "major.minor.patch" text to the packed form 0x00MMmmpp and back; the parse splits at
 * dots and packs the low byte of each part's leading number.
 */
#include "Version.h"

namespace
{
    /** The low 8 bits of the part's leading decimal number, read as atoi reads it. */
    int leadingNumberLow8Bits (juce::String::CharPointerType p)
    {
        while (p.isWhitespace())
            ++p;

        const bool negative = *p == '-';

        if (*p == '-' || *p == '+')
            ++p;

        unsigned value = 0;   // modulo 256 all along: only the low 8 bits are kept

        for (; *p >= '0' && *p <= '9'; ++p)
            value = (value * 10u + (unsigned) (*p - '0')) & 0xffu;

        // This is negation modulo 256, so "-1" reads as 255, the low byte of atoi's -1.
        return (int) (negative ? (0u - value) & 0xffu : value);
    }
}

Version Version::fromString (const juce::String& text)
{
    juce::StringArray parts;
    int start = 0;

    for (int dot; (dot = text.indexOfChar (start, '.')) >= 0; start = dot + 1)
        parts.add (text.substring (start, dot));

    // This is the text after the last dot, so "1.2." has three parts and its last one reads 0.
    parts.add (text.substring (start));

    if (parts.size() != 3)
        return {};

    return Version (leadingNumberLow8Bits (parts[0].getCharPointer()) << 16
                    | leadingNumberLow8Bits (parts[1].getCharPointer()) << 8
                    | leadingNumberLow8Bits (parts[2].getCharPointer()));
}

Version Version::ofPlugin()
{
    return fromString (THORNVALE_VERSION_STRING);
}

juce::String Version::toString() const
{
    return juce::String ((packed >> 16) & 0xFF) + "." + juce::String ((packed >> 8) & 0xFF) + "."
         + juce::String (packed & 0xFF);
}
