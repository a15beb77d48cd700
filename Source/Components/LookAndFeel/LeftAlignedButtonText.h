#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws a text button's text as JUCE's LookAndFeel_V4 does (the same indents, at most two lines,
    the colour of its toggle state, half alpha when disabled), but left-aligned. For the look and
    feels whose buttons read like list entries. Message thread only.
*/
void drawLeftAlignedButtonText (juce::Graphics& g, juce::TextButton& button, const juce::Font& font);
