#pragma once

#include <juce_core/juce_core.h>

/** Reads JSON that comes from outside (preset files, the update server's manifest) with the
    framework's reader, made safe for any text:
    - characters written as surrogate pairs (two \u escapes) are read as the one character they
      are, where the framework's reader would make two broken ones of them;
    - the framework's reader is never handed a number it would overflow on: a number with more
      than 18 digits before its point (or more than 9 in its exponent) is read as the same value
      in scientific notation;
    - nor text nested deeper than maxNesting arrays and objects (it recurses once per level).

    Text that does not parse, that nests too deep, or that has a minus sign (outside a string)
    not followed by a digit gives a void var. Any thread.
*/
class JsonReader final
{
public:
    static juce::var parse (const juce::String& text, int maxNesting);

private:
    JsonReader() = delete;
};
