/*
 * Draws a text button's label left-aligned in the given font over at most two lines, dimmed when
 * disabled, with side indents that shrink where the button joins a neighbour.
 */
#include "LeftAlignedButtonText.h"

void drawLeftAlignedButtonText (juce::Graphics& g, juce::TextButton& button, const juce::Font& font)
{
    using juce::TextButton;

    g.setFont (font);
    g.setColour (button.findColour (button.getToggleState() ? TextButton::textColourOnId : TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // At most 4 pixels above and below; a 10-pixel-high button gets 3.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;

    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // For a 100×24 button with an 18-pixel font: cornerSize 12, fontHeight 11, left indent min(11,
    // 2+6) = 8, or min(11, 2+3) = 5 when connected on the left.
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // A button too narrow for both indents draws no text.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                          juce::Justification::centredLeft, 2);
}
