#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A label of centred text that may span several lines, drawn as one attributed string in the
    look and feel's alert-window message font and the label text colour. Message thread. */
class AttributedLabel : public juce::Component
{
public:
    AttributedLabel() = default;

    void setText (const juce::String& text);
    /** Text in several fonts and colours, drawn as given (centred). */
    void setText (const juce::AttributedString& text);
    juce::String getText() const { return attributedString.getText(); }

    // clang-format off
    void paint (juce::Graphics&) override;
    void lookAndFeelChanged() override   { if (! attributed) setText (getText()); }
    // clang-format on

private:
    juce::AttributedString attributedString;
    bool attributed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttributedLabel)
};
