#pragma once

#include <juce_core/juce_core.h>

/** A version "major.minor.patch" of the pedal's firmware or of the plug-in, packed as the pedal
    reports it and the firmware image carries it: 0x00MMmmpp, one byte a part. The versions an
    update server announces are read from their texts. A value; any thread.
*/
class Version final
{
public:
    constexpr Version() = default;
    constexpr explicit Version (int packedVersion) noexcept : packed (packedVersion) {}

    /** The version of a text "major.minor.patch": exactly three parts between dots, else 0.0.0.
        Each part is its leading decimal number as C's atoi reads it (leading white space, a sign,
        the digits; no digits: 0), and only its low 8 bits count: "1.256.0" reads as 1.0.0. A
        number too large for an int (where atoi's result is undefined) also keeps its low 8 bits. */
    [[nodiscard]] static Version fromString (const juce::String& text);

    /** The plug-in's own version. */
    [[nodiscard]] static Version ofPlugin();

    [[nodiscard]] constexpr int getPacked() const noexcept { return packed; }

    /** "major.minor.patch" in decimal, each part the byte of its place. */
    [[nodiscard]] juce::String toString() const;

    constexpr bool operator== (Version other) const noexcept { return packed == other.packed; }
    constexpr bool operator!= (Version other) const noexcept { return packed != other.packed; }
    constexpr bool operator<(Version other) const noexcept { return packed < other.packed; }
    constexpr bool operator> (Version other) const noexcept { return packed > other.packed; }

private:
    int packed = 0;
};
