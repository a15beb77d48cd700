#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Darkens what lies under it (black at alpha 0x4C) and lets every click through: it never
    takes the mouse or the keyboard focus. Message thread. */
class GlassOverlayComponent : public juce::Component
{
public:
    GlassOverlayComponent();
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlassOverlayComponent)
};
