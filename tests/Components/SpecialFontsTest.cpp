/*
 * Checks the embedded font resources and the accessors that return them. The first test checks
 * that each of the five used faces is present, large and starts as a TrueType file, that no other
 * FiraSans face is embedded, and that the licence text is there. The second checks each accessor's
 * family and style, that it returns the same object every time, and that a resized copy keeps the
 * typeface.
 */
#include <gtest/gtest.h>
#include "BinaryData.h"
#include "Components/SpecialFonts.h"

TEST (SpecialFontsTest, TheFacesInUseAndTheLicenceAreEmbeddedAndNoOthers)
{
    const char* used[] = { "FiraSansLight_ttf", "FiraSansLightItalic_ttf", "FiraSansRegular_ttf", "FiraSansMedium_ttf",
                           "FiraSansSemiBold_ttf" };

    for (auto* name : used)
    {
        int size = 0;
        // getNamedResource gives null for an unknown name and otherwise sets size to the
        // resource's byte count, which the size check below relies on.
        const auto* data = BinaryData::getNamedResource (name, size);
        ASSERT_NE (data, nullptr) << name;

        // A TrueType file starts with the sfnt version 1.0.
        EXPECT_GT (size, 100000) << name;
        EXPECT_EQ (juce::String::toHexString (data, 4, 0), "00010000") << name;
    }

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String name (BinaryData::namedResourceList[i]);

        // Only names with this prefix are checked, so other embedded resources such as the licence
        // pass.
        if (name.startsWith ("FiraSans"))
            EXPECT_TRUE (std::any_of (std::begin (used), std::end (used), [&] (auto* u) { return name == u; })) << name;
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
        // A second call must return the same address, so each accessor hands out one stored font
        // rather than building a new one.
        EXPECT_EQ (&c.get(), &font) << c.style;
        EXPECT_EQ (c.get().getTypefacePtr().get(), font.getTypefacePtr().get()) << c.style;

        // A copy at another height still draws with the embedded typeface.
        const auto copy = font.withHeight (31.0f);
        EXPECT_EQ (copy.getTypefacePtr().get(), font.getTypefacePtr().get()) << c.style;
        EXPECT_GT (copy.getStringWidthFloat ("Thornvale"), 0.0f);
    }
}
