/*
 * The constructor sets the colours of text fields and of the buttons beside them. Button texts are
 * drawn left-aligned in a Fira Sans Light font whose size follows the button's height.
 */
#include "LookAndFeel_TextEditor.h"
#include "LeftAlignedButtonText.h"
#include "SpecialFonts.h"

using juce::Colour;

LookAndFeel_TextEditor::LookAndFeel_TextEditor() : font (getFiraSansLightFont())
{
    const auto white = juce::Colours::white;
    const Colour lilac (0xffbbbbff);

    setColour (juce::TextButton::textColourOnId, white);
    setColour (juce::TextButton::textColourOffId, white);
    setColour (juce::TextButton::buttonColourId, Colour (0xff2b1717));
    setColour (juce::TextButton::buttonOnColourId, Colour (0xff2b1717));
    setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::textColourId, Colour (0xff808080));
    setColour (juce::TextEditor::highlightColourId, Colour (0xff966bd9));
    setColour (juce::TextEditor::highlightedTextColourId, white);
    setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::focusedOutlineColourId, lilac);
    setColour (juce::TextEditor::shadowColourId, Colour (0x38000000));
    setColour (juce::CaretComponent::caretColourId, lilac);
}

LookAndFeel_TextEditor::~LookAndFeel_TextEditor() = default;

juce::Font LookAndFeel_TextEditor::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The requested height is 60% of the button's height, capped at 18: a 20-pixel button asks for
    // 12, and a 40-pixel one asks for 18 rather than 24.
    return withClampedHeight (font, juce::jmin (0.6f * static_cast<float> (buttonHeight), 18.0f));
}

void LookAndFeel_TextEditor::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The highlight and down flags are ignored, so every state draws the same text through
    // drawLeftAlignedButtonText with the font above.
    drawLeftAlignedButtonText (g, button, getTextButtonFont (button, button.getHeight()));
}
