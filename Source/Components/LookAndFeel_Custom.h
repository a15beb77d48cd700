#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's main look and feel: LookAndFeel_V4 in a dark red scheme, with Fira Sans for
    buttons, alert windows, menus, combo boxes and tooltips, and buttons that outline themselves
    in their text colour. One instance serves the whole process while anyone holds it:
        juce::SharedResourcePointer<LookAndFeel_Custom> lookAndFeel;
    Message thread only.
*/
class LookAndFeel_Custom : public juce::LookAndFeel_V4
{
public:
    /** The colour scheme, in LookAndFeel_V4::ColourScheme's order. */
    static const juce::LookAndFeel_V4::ColourScheme colourScheme;

    LookAndFeel_Custom();
    ~LookAndFeel_Custom() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel_Custom)
};
