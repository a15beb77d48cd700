/*
 * Paints a button that draws attention, on plain LookAndFeel_V4. The constructor sets a yellow
 * fill and yellow text, and drawButtonBackground scales the fill's alpha by state while outlining
 * in the text colour.
 */
#include "LookAndFeel_HighlightButton.h"
#include "SpecialFonts.h"

using juce::Colour;

LookAndFeel_HighlightButton::LookAndFeel_HighlightButton()
{
    const Colour yellow (0xffffff0a);

    setColour (juce::TextButton::buttonColourId, Colour (0x61ffff0a));
    setColour (juce::TextButton::textColourOnId, yellow);
    setColour (juce::TextButton::textColourOffId, yellow);
    setColour (juce::ComboBox::outlineColourId, yellow);
}

LookAndFeel_HighlightButton::~LookAndFeel_HighlightButton() = default;

void LookAndFeel_HighlightButton::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                        const Colour& backgroundColour,
                                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const juce::Rectangle<float> area (0.5f, 0.5f, static_cast<float> (juce::jmax (button.getWidth() - 1, 0)),
                                       static_cast<float> (juce::jmax (button.getHeight() - 1, 0)));
    const bool enabled = button.isEnabled();

    // Fill alpha by state: 0.15 at rest, 0.5 under the mouse, 0.8 when pressed. A disabled button
    // stays at 0.01 whatever the mouse does. This multiplies the fill's own alpha, so a hovered
    // button gets 0x61 × 0.5.
    float alpha = enabled ? 0.15f : 0.01f;

    if (enabled && shouldDrawButtonAsDown)
        alpha = 0.8f;
    else if (enabled && shouldDrawButtonAsHighlighted)
        alpha = 0.5f;

    g.setColour (backgroundColour.withMultipliedAlpha (alpha));
    g.fillRoundedRectangle (area, 6.0f);

    g.setColour (button.findColour (enabled ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.drawRoundedRectangle (area, 6.0f, 1.5f);
}

juce::Font LookAndFeel_HighlightButton::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Regular weight, 60 % of the button's height, capped at 18.
    return withClampedHeight (getFiraSansRegularFont(), juce::jmin (0.6f * static_cast<float> (buttonHeight), 18.0f));
}
