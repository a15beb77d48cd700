/*
 * Sets the yellow palette colours for text buttons and combo box outlines. It draws text-button
 * backgrounds as a rounded yellow fill whose opacity follows the enabled, hover and pressed
 * states, adds a fixed-width outline, and caps the text font size.
 */
#include "HighlightButtonLookAndFeel.h"
#include "Palette.h"
#include "Components/SpecialFonts.h"

using juce::Colour;

HighlightButtonLookAndFeel::HighlightButtonLookAndFeel()
{
    setColour (juce::TextButton::buttonColourId, Palette::yellowFill);
    setColour (juce::TextButton::textColourOnId, Palette::yellow);
    setColour (juce::TextButton::textColourOffId, Palette::yellow);
    setColour (juce::ComboBox::outlineColourId, Palette::yellow);
}

HighlightButtonLookAndFeel::~HighlightButtonLookAndFeel() = default;

void HighlightButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                       const Colour& backgroundColour,
                                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Inset by half a pixel and one pixel smaller in each dimension; jmax keeps a zero-size button
    // from producing a negative rectangle.
    const juce::Rectangle<float> area (0.5f, 0.5f, static_cast<float> (juce::jmax (button.getWidth() - 1, 0)),
                                       static_cast<float> (juce::jmax (button.getHeight() - 1, 0)));
    const bool enabled = button.isEnabled();

    float alpha = enabled ? 0.15f : 0.01f;

    // Pressed takes priority over hover; a disabled button keeps the faint 0.01 alpha whatever the
    // mouse does.
    if (enabled && shouldDrawButtonAsDown)
        alpha = 0.8f;
    else if (enabled && shouldDrawButtonAsHighlighted)
        alpha = 0.5f;

    g.setColour (backgroundColour.withMultipliedAlpha (alpha));
    g.fillRoundedRectangle (area, 6.0f);

    // The outline uses the on text colour while enabled and the off colour when not; the
    // constructor makes both yellow.
    g.setColour (button.findColour (enabled ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.drawRoundedRectangle (area, 6.0f, 1.5f);
}

juce::Font HighlightButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Capped at 18: a 24-pixel button gets 14.4, a 40-pixel button gets 18.
    return withClampedHeight (getFiraSansRegularFont(), juce::jmin (0.6f * static_cast<float> (buttonHeight), 18.0f));
}
