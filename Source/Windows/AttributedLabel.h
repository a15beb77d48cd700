#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A label of centred text that may span several lines, drawn as one attributed string in the
    look and feel's alert-window message font and the label text colour. Message thread. */
class AttributedLabel : public juce::Component
{
public:
    AttributedLabel() = default;

    void setText (const juce::String& text);
    juce::String getText() const   { return attributedString.getText(); }

    void paint (juce::Graphics&) override;
    void lookAndFeelChanged() override   { setText (getText()); }

private:
    juce::AttributedString attributedString;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttributedLabel)
};
