#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's fonts, Fira Sans compiled into the plug-in (Resources/Fonts/).

    Each function creates its font once per process, on first use, from the embedded file and
    keeps it until the process ends. Callers copy the font and set its height:
        auto font = getFiraSansLightFont().withHeight (17.0f);
    Any thread (the first use creates the font under the language's static-initialisation lock).
*/
const juce::Font& getFiraSansLightFont();
const juce::Font& getFiraSansLightItalicFont();
const juce::Font& getFiraSansMediumFont();
const juce::Font& getFiraSansRegularFont();
const juce::Font& getFiraSansSemiBoldFont();

/** A font height limited to what JUCE draws sensibly: 0.1 to 10000. */
inline float clampFontHeight (float height) noexcept
{
    return juce::jlimit (0.1f, 10000.0f, height);
}

/** A copy of the font at the given height, limited by clampFontHeight. */
inline juce::Font withClampedHeight (const juce::Font& font, float height)
{
    return font.withHeight (clampFontHeight (height));
}
