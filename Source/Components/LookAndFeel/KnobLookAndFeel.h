#pragma once

#include "ThornvaleLookAndFeel.h"

/** A rotary knob drawn as one picture that turns: the marker image, painted at twice the
    slider's size (the 2x picture) and turned about the slider's centre to the slider's angle.
    The knob's body is part of the editor's background; without a marker nothing is drawn.
    Message thread only.
*/
class KnobLookAndFeel final : public ThornvaleLookAndFeel
{
public:
    KnobLookAndFeel();
    ~KnobLookAndFeel() override;

    /** The marker, twice the size of the sliders that use this look and feel. */
    void setMarkerImage (const juce::Image& image) { markerImage = image; }
    const juce::Image& getMarkerImage() const noexcept { return markerImage; }

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    juce::Image markerImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobLookAndFeel)
};
