/*
 * Paints the editor's drop-down menus and the buttons that open them, on top of
 * ThornvaleLookAndFeel. The constructor sets the colours that every later paint reads back through
 * findColour. The font member feeds both getIdealPopupMenuItemSize and drawPopupMenuItem, so
 * sizing and drawing start from the same 17-pixel font. Button text goes through
 * drawLeftAlignedButtonText with the font from getTextButtonFont. MenuWithHeaderLookAndFeel keeps
 * all of this except the menu background, and adds a button border whose open bottom meets the gap
 * it leaves in the menu's top edge.
 */
#include "MenuLookAndFeel.h"
#include "LeftAlignedButtonText.h"
#include "Palette.h"
#include "Components/SpecialFonts.h"

using juce::Colour;
using juce::PopupMenu;

namespace
{
    // The fill and the outline use the same corner radius, so their curves line up.
    constexpr float cornerSize = 6.0f;
    constexpr float outlineThickness = 2.0f;
    constexpr float headerWidth = 30.0f;   // the open end of the header menu's top edge
}

MenuLookAndFeel::MenuLookAndFeel() : font (getFiraSansLightFont().withHeight (17.0f))
{
    const auto white = juce::Colours::white;

    setColour (PopupMenu::backgroundColourId, Palette::menuBackground);
    setColour (PopupMenu::textColourId, white);
    setColour (PopupMenu::headerTextColourId, white);
    setColour (PopupMenu::highlightedTextColourId, white);
    setColour (PopupMenu::highlightedBackgroundColourId, Palette::faintWhite);
    setColour (juce::TextButton::textColourOnId, white);
    setColour (juce::TextButton::textColourOffId, white);
    setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    // LookAndFeel_V4's button background strokes its outline in this colour, so a transparent
    // value leaves those buttons with no visible outline.
    setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
}

MenuLookAndFeel::~MenuLookAndFeel() = default;

// Skips ThornvaleLookAndFeel's override, which outlines a button in its text colour, and paints
// LookAndFeel_V4's own background instead. With the transparent colours set in the constructor,
// the button shows no visible fill.
void MenuLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const Colour& backgroundColour,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    juce::LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted,
                                                shouldDrawButtonAsDown);
}

// An absent "italic" property converts to false, so the upright face is the default. The height
// asked for is 80 % of the button's, capped at 17: a 20-pixel button asks for 16, a 30-pixel one
// for 17.
juce::Font MenuLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    const bool italic = button.getProperties()["italic"];
    return withClampedHeight (italic ? getFiraSansLightItalicFont() : getFiraSansLightFont(),
                              juce::jmin (0.8f * static_cast<float> (buttonHeight), 17.0f));
}

// The highlighted and down flags are ignored, so the text looks the same in every state.
void MenuLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    drawLeftAlignedButtonText (g, button, getTextButtonFont (button, button.getHeight()));
}

// With the constructor's white text colour, this gives the same value as Palette::outline.
juce::Colour MenuLookAndFeel::getOutlineColour() const
{
    return findColour (PopupMenu::textColourId).withAlpha (static_cast<juce::uint8> (0xcc));
}

void MenuLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const juce::Rectangle<float> area (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height));

    g.setColour (findColour (PopupMenu::backgroundColourId));
    g.fillRoundedRectangle (area, cornerSize);

    g.setColour (getOutlineColour());
    g.drawRoundedRectangle (area, cornerSize, outlineThickness);
}

// Lays the item out left to right inside a strip one pixel in from the top and bottom: an indent,
// an icon slot, the text, and a submenu arrow on the right. Each part is taken out of usableWidth,
// and the shortcut text is ignored. For a 200 × 26 item with a 16-pixel icon, r is 198 × 24, x
// starts 9 in and usableWidth is 190. The icon slot and its 6-pixel gap take 22, leaving 168 for
// the text and arrow.
void MenuLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                         bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                         const juce::String& text, const juce::String&, const juce::Drawable* icon,
                                         const juce::Colour* textColour)
{
    // A separator is a dark one-pixel line over a light one near the middle, inset 5 pixels on
    // each side. jmax keeps the width from going negative in a narrow menu.
    if (isSeparator)
    {
        const int x = area.getX() + 5;
        const int width = juce::jmax (area.getWidth() - 10, 0);
        const int y = area.getY() + juce::jmin (area.getHeight() / 2 - 1, area.getHeight());

        g.setColour (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x33)));
        g.fillRect (x, y, width, 1);
        g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x66)));
        g.fillRect (x, y + 1, width, 1);
        return;
    }

    const juce::Rectangle<int> r (area.getX(), area.getY() + 1, juce::jmax (area.getWidth() - 2, 0),
                                  juce::jmax (area.getHeight() - 2, 0));
    auto colour = textColour != nullptr ? *textColour : findColour (PopupMenu::textColourId);

    if (isHighlighted)
    {
        g.setColour (findColour (PopupMenu::highlightedBackgroundColourId));
        // withX keeps r's width, so the highlight moves one pixel right and ends one pixel short
        // of the item's right edge.
        g.fillRoundedRectangle (r.toFloat().withX (static_cast<float> (r.getX() + 1)), 3.0f);
        colour = findColour (PopupMenu::highlightedTextColourId);
    }

    // An inactive item is drawn whole at 30 % opacity, its icon included.
    if (! isActive)
        g.beginTransparencyLayer (0.3f);

    // A 26-pixel item asks for 26 / 1.6 = 16.25; the submenu arrow's size also comes from this
    // font.
    const auto itemFont = withClampedHeight (getPopupMenuFont(), static_cast<float> (area.getHeight()) / 1.6f);

    const int indent = juce::jmin (r.getWidth(), 8);
    int x = r.getX() + indent + 1;
    int usableWidth = r.getWidth() - indent;

    // The icon's slot is kept whether or not the item is ticked, so that the texts line up.
    if (icon != nullptr && icon->getWidth() != 0)
    {
        // The slot, then at most 6 pixels of gap, are each capped by what is left, so usableWidth
        // never goes negative.
        const int slot = juce::jmin (icon->getWidth(), usableWidth);

        if (isTicked)
            icon->drawWithin (g, juce::Rectangle<int> (x, r.getY(), slot, r.getHeight()).toFloat(),
                              juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);

        const int taken = slot + juce::jmin (6, usableWidth - slot);
        usableWidth -= taken;
        x += taken;
    }

    g.setColour (colour);

    if (hasSubMenu)
    {
        // The triangle is 60 % of the ascent tall and 0.6 of that wide, centred vertically at the
        // right end of the usable width. Its reserved width then comes off the text.
        const float arrowSize = 0.6f * itemFont.getAscent();
        const int arrowWidth = juce::jmin (static_cast<int> (arrowSize), usableWidth);
        const auto ax = static_cast<float> (x + usableWidth - arrowWidth);
        const auto cy = static_cast<float> (r.getY()) + static_cast<float> (r.getHeight()) / 2.0f;

        juce::Path arrow;
        arrow.addTriangle (ax, cy - arrowSize / 2.0f, ax, cy + arrowSize / 2.0f, ax + 0.6f * arrowSize, cy);
        g.fillPath (arrow);

        usableWidth -= arrowWidth;
    }

    g.setFont (itemFont);
    g.drawFittedText (text, x, r.getY(), usableWidth, r.getHeight(), juce::Justification::centredLeft, 1);

    if (! isActive)
        g.endTransparencyLayer();
}

juce::Font MenuLookAndFeel::getPopupMenuFont()
{
    return font;
}

// For a 20-pixel-high strip scrolling up, the base lies at y 12 and the tip at y 6, 12 pixels
// wide. Scrolling down swaps base and tip.
void MenuLookAndFeel::drawPopupMenuUpDownArrow (juce::Graphics& g, int width, int height, bool isScrollUpArrow)
{
    g.fillRect (1, 1, width - 2, height - 2);   // in the colour the caller set

    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);
    const float halfBase = 0.3f * h;
    const float baseY = h * (isScrollUpArrow ? 0.6f : 0.3f);
    const float tipY = h * (isScrollUpArrow ? 0.3f : 0.6f);

    juce::Path arrow;
    arrow.addTriangle (w / 2.0f - halfBase, baseY, w / 2.0f + halfBase, baseY, w / 2.0f, tipY);

    g.setColour (findColour (PopupMenu::textColourId).withAlpha (static_cast<juce::uint8> (0x7f)));
    g.fillPath (arrow);
}

void MenuLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                 int& idealWidth, int& idealHeight)
{
    // A separator asks for half the standard item height, or 10 when the menu passes zero or less,
    // and a fixed width of 50.
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 2 : 10;
        return;
    }

    auto itemFont = getPopupMenuFont();

    // The font is only shrunk, never grown. With a standard height of 26, the limit passed to
    // clampFontHeight is 26 / 1.3 = 20.
    if (standardMenuItemHeight > 0)
    {
        const float limit = clampFontHeight (static_cast<float> (standardMenuItemHeight) / 1.3f);

        if (itemFont.getHeight() > limit)
            itemFont.setHeight (limit);
    }

    // With no standard height, the height is round(17 × 1.3) = 22. The width is the text's width
    // rounded up plus two heights of margin, here the text width plus 44.
    idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : juce::roundToInt (itemFont.getHeight() * 1.3f);
    idealWidth = static_cast<int> (std::ceil (itemFont.getStringWidthFloat (text))) + 2 * idealHeight;
}

int MenuLookAndFeel::getPopupMenuBorderSize()
{
    return 0;
}

//==============================================================================
MenuWithHeaderLookAndFeel::MenuWithHeaderLookAndFeel() = default;
MenuWithHeaderLookAndFeel::~MenuWithHeaderLookAndFeel() = default;

// The fill is a full rounded rectangle, but the outline is an open path. It starts at the
// top-right corner, runs down, along the bottom, up the left side and back along the top, stopping
// headerWidth short of the right end. For a 200-pixel menu the top is stroked from 0 to 170,
// leaving 170 to 200 open for the button. The joins between segments are rounded at radius 6.
void MenuWithHeaderLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);

    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);

    juce::Path outline;
    outline.startNewSubPath (w, 0.0f);
    outline.lineTo (w, h);
    outline.lineTo (0.0f, h);
    outline.lineTo (0.0f, 0.0f);
    outline.lineTo (w - headerWidth, 0.0f);

    g.setColour (getOutlineColour());
    g.strokePath (outline.createPathWithRoundedCorners (6.0f), juce::PathStrokeType (outlineThickness));
}

// The border is drawn as an open path of three edges, so nothing is stroked along the bottom where
// the button meets the menu's gap. Its top corners are rounded at radius 4.
void MenuWithHeaderLookAndFeel::drawPopupMenuButtonBorder (juce::Graphics& g, int width, int height)
{
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);

    juce::Path border;
    border.startNewSubPath (0.0f, h);
    border.lineTo (0.0f, 0.0f);
    border.lineTo (w, 0.0f);
    border.lineTo (w, h);

    g.setColour (getOutlineColour());
    g.strokePath (border.createPathWithRoundedCorners (4.0f), juce::PathStrokeType (outlineThickness));
}
