#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's theme: LookAndFeel_V4 in a dark red scheme (Palette), with Fira Sans for
    buttons, alert windows, menus, combo boxes and tooltips, and buttons that outline themselves
    in their text colour. The editor owns one and sets it on itself; the other look-and-feel
    classes derive from it. Message thread only.
*/
class ThornvaleLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The colour scheme, in LookAndFeel_V4::ColourScheme's order. */
    static const juce::LookAndFeel_V4::ColourScheme colourScheme;

    ThornvaleLookAndFeel();
    ~ThornvaleLookAndFeel() override;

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
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThornvaleLookAndFeel)
};
