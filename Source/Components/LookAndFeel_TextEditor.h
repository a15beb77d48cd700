#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the editor's text fields and the buttons beside them: transparent fields with
    grey text, a lilac caret and focus outline, and dark red buttons with left-aligned white
    Fira Sans Light texts. Message thread only.
*/
class LookAndFeel_TextEditor : public juce::LookAndFeel_V4
{
public:
    LookAndFeel_TextEditor();
    ~LookAndFeel_TextEditor() override;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

private:
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel_TextEditor)
};
