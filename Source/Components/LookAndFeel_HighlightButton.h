#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A button that asks to be pressed: yellow text and outline over a faint yellow fill that
    grows stronger under the mouse and when pressed. Message thread only.
*/
class LookAndFeel_HighlightButton : public juce::LookAndFeel_V4
{
public:
    LookAndFeel_HighlightButton();
    ~LookAndFeel_HighlightButton() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel_HighlightButton)
};
