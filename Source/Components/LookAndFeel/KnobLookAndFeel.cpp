/*
 * Hides the slider's own track and thumb, and draws only the marker picture, rotated to the angle
 * of the slider's value.
 */
#include "KnobLookAndFeel.h"

KnobLookAndFeel::KnobLookAndFeel()
{
    setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::thumbColourId, juce::Colours::transparentBlack);
}

KnobLookAndFeel::~KnobLookAndFeel() = default;

void KnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int, int, int width, int height, float sliderPosProportional,
                                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    if (! markerImage.isValid())
        return;

    // Linear between the start and end angles, so at position 0.5 the marker sits halfway between
    // them.
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    // Turned about the 2x picture's centre, then halved: it covers the slider's bounds.
    g.drawImageTransformed (markerImage, juce::AffineTransform::rotation (angle, static_cast<float> (width),
                                                                          static_cast<float> (height))
                                             .scaled (0.5f));
}
