#include <gtest/gtest.h>
#include "BinaryData.h"
#include "Components/SpecialFonts.h"

TEST (SpecialFontsTest, EveryWeightAndTheLicenceAreEmbedded)
{
    const char* names[] = {
        "FiraSansThin_ttf",   "FiraSansThinItalic_ttf",   "FiraSansExtraLight_ttf", "FiraSansExtraLightItalic_ttf",
        "FiraSansLight_ttf",  "FiraSansLightItalic_ttf",  "FiraSansRegular_ttf",    "FiraSansItalic_ttf",
        "FiraSansMedium_ttf", "FiraSansMediumItalic_ttf", "FiraSansSemiBold_ttf",   "FiraSansSemiBoldItalic_ttf",
        "FiraSansBold_ttf",   "FiraSansBoldItalic_ttf",   "FiraSansExtraBold_ttf",  "FiraSansExtraBoldItalic_ttf",
        "FiraSansBlack_ttf",  "FiraSansBlackItalic_ttf"
    };

    for (auto* name : names)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name, size);
        ASSERT_NE (data, nullptr) << name;

        // A TrueType file starts with the sfnt version 1.0.
        EXPECT_GT (size, 100000) << name;
        EXPECT_EQ (juce::String::toHexString (data, 4, 0), "00010000") << name;
    }

    int size = 0;
    const auto* licence = BinaryData::getNamedResource ("OFL_txt", size);
    ASSERT_NE (licence, nullptr);
    const auto text = juce::String::fromUTF8 (licence, size);
    EXPECT_TRUE (text.contains ("SIL OPEN FONT LICENSE Version 1.1"));
    EXPECT_TRUE (text.contains ("The Mozilla Foundation and Telefonica S.A."));
}

TEST (SpecialFontsTest, EachFontIsFiraSansInItsStyleAndMadeOnce)
{
    struct Case
    {
        const juce::Font& (*get)();
        const char* style;
    };

    const Case cases[] = { { getFiraSansLightFont, "Light" },
                           { getFiraSansLightItalicFont, "Light Italic" },
                           { getFiraSansMediumFont, "Medium" },
                           { getFiraSansRegularFont, "Regular" },
                           { getFiraSansSemiBoldFont, "SemiBold" } };

    for (const auto& c : cases)
    {
        const auto& font = c.get();
        EXPECT_TRUE (font.getTypefaceName().contains ("Fira Sans")) << font.getTypefaceName();
        EXPECT_EQ (font.getTypefaceStyle(), c.style) << font.getTypefaceName();
        EXPECT_EQ (&c.get(), &font) << c.style;
        EXPECT_EQ (c.get().getTypefacePtr().get(), font.getTypefacePtr().get()) << c.style;

        // A copy at another height still draws with the embedded typeface.
        const auto copy = font.withHeight (31.0f);
        EXPECT_EQ (copy.getTypefacePtr().get(), font.getTypefacePtr().get()) << c.style;
        EXPECT_GT (copy.getStringWidthFloat ("Thornvale"), 0.0f);
    }
}
