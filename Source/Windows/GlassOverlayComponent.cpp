/*
 * Darkens what lies beneath and never takes mouse clicks or keyboard focus.
 */
#include "GlassOverlayComponent.h"

GlassOverlayComponent::GlassOverlayComponent()
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

void GlassOverlayComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x4C));
}
