#include "SpecialFonts.h"
#include "BinaryData.h"

namespace
{
    juce::Font createFont (const char* data, int size)
    {
        juce::Font font (juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size)));

        // The typeface loads its glyphs as they are first used, and JUCE's leak check counts
        // them in a static of its own. Loading one glyph now creates that count before this
        // font's static, so that it outlives the font and finds every glyph released when the
        // process ends.
        font.getStringWidthFloat ("0");
        return font;
    }
}

const juce::Font& getFiraSansLightFont()
{
    static const juce::Font font = createFont (BinaryData::FiraSansLight_ttf, BinaryData::FiraSansLight_ttfSize);
    return font;
}

const juce::Font& getFiraSansLightItalicFont()
{
    static const juce::Font font = createFont (BinaryData::FiraSansLightItalic_ttf,
                                               BinaryData::FiraSansLightItalic_ttfSize);
    return font;
}

const juce::Font& getFiraSansMediumFont()
{
    static const juce::Font font = createFont (BinaryData::FiraSansMedium_ttf, BinaryData::FiraSansMedium_ttfSize);
    return font;
}

const juce::Font& getFiraSansRegularFont()
{
    static const juce::Font font = createFont (BinaryData::FiraSansRegular_ttf, BinaryData::FiraSansRegular_ttfSize);
    return font;
}

const juce::Font& getFiraSansSemiBoldFont()
{
    static const juce::Font font = createFont (BinaryData::FiraSansSemiBold_ttf, BinaryData::FiraSansSemiBold_ttfSize);
    return font;
}
