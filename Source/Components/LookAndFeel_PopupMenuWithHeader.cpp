/*
 * Draws a drop-down menu and the button it hangs from as one outlined shape. The menu's outline
 * runs clockwise from its top-right corner and stops headerWidth short of it. The button's border
 * is left open at its bottom, so the two outlines meet where the button sits.
 */
#include "LookAndFeel_PopupMenuWithHeader.h"

namespace
{
    constexpr float outlineThickness = 2.0f;
    constexpr float headerWidth = 30.0f;   // the open end of the menu's top edge
}

LookAndFeel_PopupMenuWithHeader::LookAndFeel_PopupMenuWithHeader() = default;
LookAndFeel_PopupMenuWithHeader::~LookAndFeel_PopupMenuWithHeader() = default;

void LookAndFeel_PopupMenuWithHeader::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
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
    // The path is never closed, so the top edge from w - 30 to w stays unstroked.
    outline.lineTo (w - headerWidth, 0.0f);

    g.setColour (getOutlineColour());
    g.strokePath (outline.createPathWithRoundedCorners (6.0f), juce::PathStrokeType (outlineThickness));
}

void LookAndFeel_PopupMenuWithHeader::drawPopupMenuButtonBorder (juce::Graphics& g, int width, int height)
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
