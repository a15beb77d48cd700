/*
 * Draws one centred attributed string over the whole label; plain text is rebuilt from the look
 * and feel, while attributed text is kept as given.
 */
#include "AttributedLabel.h"

void AttributedLabel::setText (const juce::String& text)
{
    // Marked plain, so a look-and-feel change rebuilds it in the new font and colour.
    attributed = false;
    attributedString.clear();
    attributedString.setJustification (juce::Justification::centred);
    attributedString.append (text, getLookAndFeel().getAlertWindowMessageFont(),
                             findColour (juce::Label::textColourId));
    repaint();
}

void AttributedLabel::setText (const juce::AttributedString& text)
{
    attributed = true;
    attributedString = text;
    attributedString.setJustification (juce::Justification::centred);
    repaint();
}

void AttributedLabel::paint (juce::Graphics& g)
{
    attributedString.draw (g, getLocalBounds().toFloat());
}
