/*
 * Takes the first whole-word "TVL" with its next five characters, and returns them only when they
 * read "TVL-" plus four upper-case hex digits.
 */
#include "PedalName.h"

juce::String PedalName::extract (const juce::String& text)
{
    const int start = text.indexOfWholeWord ("TVL");

    if (start < 0)
        return {};

    auto candidate = text.substring (start, start + 8);

    if (candidate.length() != 8 || candidate[3] != '-' || ! candidate.substring (4).containsOnly ("0123456789ABCDEF"))
        return {};

    return candidate;
}
