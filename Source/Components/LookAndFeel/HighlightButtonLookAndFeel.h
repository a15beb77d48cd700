#pragma once

#include "ThornvaleLookAndFeel.h"

/** A button that asks to be pressed: yellow text and outline over a faint yellow fill that
    grows stronger under the mouse and when pressed. Message thread only.
*/
class HighlightButtonLookAndFeel final : public ThornvaleLookAndFeel
{
public:
    HighlightButtonLookAndFeel();
    ~HighlightButtonLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HighlightButtonLookAndFeel)
};
