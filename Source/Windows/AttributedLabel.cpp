#include "AttributedLabel.h"

void AttributedLabel::setText (const juce::String& text)
{
    attributedString.clear();
    attributedString.setJustification (juce::Justification::centred);
    attributedString.append (text, getLookAndFeel().getAlertWindowMessageFont(), findColour (juce::Label::textColourId));
    repaint();
}

void AttributedLabel::paint (juce::Graphics& g)
{
    attributedString.draw (g, getLocalBounds().toFloat());
}
