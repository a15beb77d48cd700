/*
 * Renders buttons, menu items, menu backgrounds and knobs through the plug-in's look-and-feel
 * classes into images, then checks fonts, positions, alphas and outlines by reading pixels back.
 * Two helpers scan a given area: one finds the bounding box of the pixels that pass a test, the
 * other finds the highest alpha. Components that take a look and feel for a snapshot drop it again
 * before that look and feel is destroyed.
 */
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "Components/LookAndFeel/HighlightButtonLookAndFeel.h"
#include "Components/LookAndFeel/KnobLookAndFeel.h"
#include "Components/LookAndFeel/MenuLookAndFeel.h"

namespace
{
    // Cleared to transparent, so any alpha found later comes from the drawing call alone.
    juce::Image blankImage (int width, int height)
    {
        return juce::Image (juce::Image::ARGB, width, height, true);
    }

    juce::Image solidImage (int width, int height, juce::Colour colour)
    {
        auto image = blankImage (width, height);
        image.clear (image.getBounds(), colour);
        return image;
    }

    /** The smallest rectangle around the pixels of the area that pass the test (empty if none). */
    template <typename Predicate>
    juce::Rectangle<int> pixelsWhere (const juce::Image& image, juce::Rectangle<int> area, Predicate isLit)
    {
        // Starts inverted, with left and top at the far edges and right and bottom at the near
        // ones, so with no lit pixel left never drops below right and the result is empty.
        int left = area.getRight(), top = area.getBottom(), right = area.getX(), bottom = area.getY();

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (isLit (image.getPixelAt (x, y)))
                {
                    left = juce::jmin (left, x);
                    top = juce::jmin (top, y);
                    // Right and bottom are exclusive: a single lit pixel at (5, 7) gives a 1 x 1
                    // rectangle at (5, 7).
                    right = juce::jmax (right, x + 1);
                    bottom = juce::jmax (bottom, y + 1);
                }

        return left < right ? juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom)
                            : juce::Rectangle<int>();
    }

    // Zero for an empty or fully transparent area.
    int maxAlpha (const juce::Image& image, juce::Rectangle<int> area)
    {
        int result = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                result = juce::jmax (result, static_cast<int> (image.getPixelAt (x, y).getAlpha()));

        return result;
    }
}

TEST (ThornvaleLookAndFeelTest, TextButtonFontIsFiraSansLightAtSixTenthsOfTheHeightUpTo18)
{
    ThornvaleLookAndFeel theme;   // as the editor holds it
    juce::TextButton button ("OK");

    // The height is 0.6 of the button height, at most 18: 40 gives 24 and so 18, 30 gives exactly
    // 18, and 20 gives 12; a zero height still yields 0.1, not zero.
    const struct
    {
        int height;
        float fontHeight;
    } cases[] = { { 40, 18.0f }, { 30, 18.0f }, { 20, 12.0f }, { 0, 0.1f } };

    for (auto c : cases)
    {
        button.setSize (80, c.height);
        const auto font = theme.getTextButtonFont (button, c.height);
        EXPECT_FLOAT_EQ (font.getHeight(), c.fontHeight) << c.height;
        EXPECT_EQ (font.getTypefaceStyle(), "Light") << c.height;
    }
}

TEST (LookAndFeelPopupMenuTest, TheItalicPropertyPicksFiraSansLightItalic)
{
    MenuLookAndFeel lookAndFeel;
    juce::TextButton button ("Preset");
    button.setSize (120, 30);

    const auto upright = lookAndFeel.getTextButtonFont (button, 30);
    // The italic flag is read from the button's properties on each call, so clearing it brings the
    // upright face back.
    button.getProperties().set ("italic", true);
    const auto italic = lookAndFeel.getTextButtonFont (button, 30);
    button.getProperties().set ("italic", false);
    const auto uprightAgain = lookAndFeel.getTextButtonFont (button, 30);

    EXPECT_EQ (upright.getTypefaceName() + " " + upright.getTypefaceStyle(), "Fira Sans Light");
    EXPECT_EQ (italic.getTypefaceName() + " " + italic.getTypefaceStyle(), "Fira Sans Light Italic");
    EXPECT_EQ (uprightAgain.getTypefaceStyle(), "Light");
    EXPECT_FLOAT_EQ (italic.getHeight(), 17.0f);   // 0.8 x 30, at most 17
}

TEST (LeftAlignedButtonTextTest, MenuButtonsStartTheirTextsAtTheLeftIndent)
{
    MenuLookAndFeel popupMenu;
    juce::TextButton button ("Ab");
    button.setLookAndFeel (&popupMenu);
    button.setSize (200, 30);

    const auto image = button.createComponentSnapshot (button.getLocalBounds());
    // The text is white; the background and outline are transparent.
    const auto text = pixelsWhere (image, { 3, 3, 194, 24 },
                                   [] (juce::Colour c) { return c.getAlpha() > 128 && c.getGreen() > 150; });

    ASSERT_FALSE (text.isEmpty());
    EXPECT_GE (text.getX(), 8);   // the left indent: 9 px, less a glyph's side bearing
    EXPECT_LE (text.getX(), 12);
    // A right edge under 40 on a 200 px button shows that the two letters stay at the left rather
    // than being centred.
    EXPECT_LT (text.getRight(), 40);
    // Detaches the look and feel before the local one is destroyed.
    button.setLookAndFeel (nullptr);
}

TEST (LookAndFeelPopupMenuTest, IconShowsBesideTickedItemsOnlyAndInactiveItemsAreFaint)
{
    MenuLookAndFeel lookAndFeel;

    juce::DrawableImage icon;
    icon.setImage (solidImage (12, 12, juce::Colours::red));

    // Draws one item that is not highlighted, has no submenu and gets no text colour, with ticked
    // and active as given; it carries a shortcut text whose absence on the right is checked below.
    const auto drawItem = [&] (bool ticked, bool active)
    {
        auto image = blankImage (200, 24);
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, active, false, ticked, false, "Item", "Ctrl+I",
                                       &icon, nullptr);
        return image;
    };

    // Item 200 x 24: inner area from y 1, 22 high; the icon's slot is x 9 to 21, the text
    // starts after a 6 px gap, at x 27. A 12 px icon is drawn unscaled, centred: y 6 to 18.
    const juce::Rectangle<int> textArea { 27, 0, 173, 24 };

    for (bool ticked : { true, false })
    {
        const auto active = drawItem (ticked, true);
        const auto inactive = drawItem (ticked, false);
        const auto where = ::testing::Message() << (ticked ? "ticked" : "unticked");

        // (15, 12) lies inside the icon's square (x 9 to 21, y 6 to 18), so it reads the icon
        // alone: opaque when ticked and active, about 0.3 x 255 = 77 when ticked but inactive, and
        // empty when unticked.
        EXPECT_EQ (active.getPixelAt (15, 12).getAlpha(), ticked ? 255 : 0) << where;
        EXPECT_NEAR (inactive.getPixelAt (15, 12).getAlpha(), ticked ? 0.3 * 255 : 0, 3) << where;

        const int activeText = maxAlpha (active, textArea);
        EXPECT_GT (activeText, 200) << where;
        // Inactive text is drawn at 0.3 of the active text's strongest alpha, the same factor as
        // the icon.
        EXPECT_NEAR (maxAlpha (inactive, textArea), 0.3 * activeText, 3) << where;

        for (const auto& image : { active, inactive })
        {
            const auto lit = pixelsWhere (image, image.getBounds(), [] (juce::Colour p) { return p.getAlpha() > 0; });
            // An unticked item leaves the slot empty: the text's side bearing is all that lies before it.
            EXPECT_GE (lit.getX(), ticked ? 9 : 27) << where;
            EXPECT_LE (lit.getX(), ticked ? 9 : 30) << where;
            EXPECT_LT (lit.getRight(), 70) << where;   // and no shortcut text on the right
        }
    }
}

TEST (LookAndFeelPopupMenuWithHeaderTest, MenuOutlineIsOpenWhereTheButtonSitsAndTheButtonBorderAtItsFoot)
{
    MenuWithHeaderLookAndFeel lookAndFeel;
    // Outline pixels are fairly opaque and greenish; the menu's inside is neither.
    const auto isOutline = [] (juce::Colour c) { return c.getAlpha() > 60 && c.getGreen() > 100; };

    auto menu = blankImage (200, 100);
    {
        juce::Graphics g (menu);
        lookAndFeel.drawPopupMenuBackground (g, 200, 100);
    }

    EXPECT_TRUE (isOutline (menu.getPixelAt (100, 0)));    // the top edge, left of the button
    // At x 185, inside the last 30 px of the 200 px width, the top edge stays open where the
    // button joins the menu.
    EXPECT_FALSE (isOutline (menu.getPixelAt (185, 0)));   // open under the last 30 px
    EXPECT_TRUE (isOutline (menu.getPixelAt (199, 50)));   // the right edge runs up to the top
    EXPECT_TRUE (isOutline (menu.getPixelAt (199, 3)));
    EXPECT_TRUE (isOutline (menu.getPixelAt (100, 99)));
    EXPECT_TRUE (isOutline (menu.getPixelAt (0, 50)));
    EXPECT_FALSE (isOutline (menu.getPixelAt (100, 50)));

    auto button = blankImage (60, 30);
    {
        juce::Graphics g (button);
        lookAndFeel.drawPopupMenuButtonBorder (g, 60, 30);
    }

    EXPECT_TRUE (isOutline (button.getPixelAt (30, 0)));
    EXPECT_TRUE (isOutline (button.getPixelAt (0, 15)));
    EXPECT_TRUE (isOutline (button.getPixelAt (59, 15)));
    EXPECT_FALSE (isOutline (button.getPixelAt (30, 29)));   // open at the bottom, into the menu
}

TEST (LookAndFeelSliderTest, MarkerPointsWhereThePositionFallsInTheRotaryRange)
{
    KnobLookAndFeel lookAndFeel;

    // The 2x marker for a 40 x 40 knob: a line 4 px wide from the centre straight up, 36 px long.
    auto marker = blankImage (80, 80);
    // A white bar 4 x 36 from (38, 4) to (42, 40): centred on x 40, it ends at the 80 px image's
    // centre and points straight up.
    marker.clear ({ 38, 4, 4, 36 }, juce::Colours::white);
    lookAndFeel.setMarkerImage (marker);

    constexpr float pi = juce::MathConstants<float>::pi;
    // The marker's angle is start + value x (end - start), counted clockwise from up: 1.2π + 0.5 x
    // 1.6π = 2π points up, and 0 + 0.5 x π = π/2 points right.
    const struct
    {
        float start, end;
        double value;
        float dx, dy;                                           // where the marker should point
    } cases[] = { { 1.2f * pi, 2.8f * pi, 0.5, 0.0f, -1.0f },   // the default range's middle: up
                  { 0.0f, pi, 0.5, 1.0f, 0.0f },                // a quarter turn clockwise: right
                  { pi, 2.0f * pi, 0.5, -1.0f, 0.0f },          // three quarters: left
                  { 0.0f, pi, 1.0, 0.0f, 1.0f } };              // the end of a half turn: down

    for (auto c : cases)
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&lookAndFeel);
        slider.setRotaryParameters (c.start, c.end, true);
        // With a range of 0 to 1, the value is the fraction of the rotary range.
        slider.setRange (0.0, 1.0);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.setSize (40, 40);

        const auto image = slider.createComponentSnapshot (slider.getLocalBounds());
        slider.setLookAndFeel (nullptr);

        // The line's pixels, halved: 2 px wide, 18 px from the centre (20, 20) outwards.
        double sumX = 0.0, sumY = 0.0;
        int count = 0;

        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (image.getPixelAt (x, y).getAlpha() > 128)
                {
                    // Pixel centres are used. The bar's centroid lies halfway along its 18 px, so
                    // 9 px from (20, 20) in the pointing direction; pointing up, that is (20, 11).
                    sumX += x + 0.5;
                    sumY += y + 0.5;
                    ++count;
                }

        const auto where = ::testing::Message() << "range " << c.start << " to " << c.end << ", value " << c.value;
        // About 2 x 18 = 36 pixels are expected; 20 to 60 leaves room for edge smoothing at turned
        // angles.
        ASSERT_GT (count, 20) << where;
        EXPECT_LT (count, 60) << where;
        EXPECT_NEAR (sumX / count, 20.0 + 9.0 * c.dx, 1.5) << where;
        EXPECT_NEAR (sumY / count, 20.0 + 9.0 * c.dy, 1.5) << where;
    }
}

TEST (LookAndFeelSliderTest, NothingIsDrawnWithoutAMarker)
{
    KnobLookAndFeel lookAndFeel;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setSize (40, 40);

    const auto image = slider.createComponentSnapshot (slider.getLocalBounds());
    slider.setLookAndFeel (nullptr);
    // Without setMarkerImage the knob paints nothing at all: no track and no thumb.
    EXPECT_EQ (maxAlpha (image, image.getBounds()), 0);
}

TEST (LookAndFeelHighlightButtonTest, FillGetsStrongerUnderTheMouseAndWhenPressed)
{
    HighlightButtonLookAndFeel lookAndFeel;
    const auto background = lookAndFeel.findColour (juce::TextButton::buttonColourId);
    // The fill starts from the look and feel's own button colour; its alpha, 0x61, is the base
    // that the cases scale.
    ASSERT_EQ (background.getARGB(), 0x61ffff0au);

    // Alpha 0x61 = 97: x 0.15, x 0.5, x 0.8, and x 0.01 when disabled.
    const struct
    {
        // 97 x 0.15 is about 14.6, expected as 15; 97 x 0.5 about 48.5, expected as 48; 97 x 0.8
        // about 77.6, expected as 78; 97 x 0.01 about 0.97, expected as 1. Pressed wins over the
        // mouse being over, and a disabled button ignores both.
        bool enabled, over, down;
        int alpha;
    } cases[] = { { true, false, false, 15 }, { true, true, false, 48 },  { true, false, true, 78 },
                  { true, true, true, 78 },   { false, false, false, 1 }, { false, true, true, 1 } };

    for (auto c : cases)
    {
        juce::TextButton button ("Update");
        button.setLookAndFeel (&lookAndFeel);
        button.setSize (60, 24);
        // drawButtonBackground gets no enabled flag, so it reads that from the button itself; that
        // is why the button is set up even though the fill is drawn straight into an image.
        button.setEnabled (c.enabled);

        auto image = blankImage (60, 24);
        {
            juce::Graphics g (image);
            lookAndFeel.drawButtonBackground (g, button, background, c.over, c.down);
        }
        button.setLookAndFeel (nullptr);

        const auto centre = image.getPixelAt (30, 12);
        EXPECT_EQ (centre.getAlpha(), c.alpha) << "enabled " << c.enabled << ", over " << c.over << ", down " << c.down;
    }
}
