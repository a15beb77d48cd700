/*
 * Binds a juce::Slider to a tree parameter through ControlAttachment, converting between the
 * slider's double value and the parameter's integer value in both directions.
 */
#include "Parameters/SliderAttachment.h"

SliderAttachment::SliderAttachment (AudioValueTreeState& state, const juce::String& parameterId, juce::Slider& slider)
    : ControlAttachment (state, parameterId, slider)
{
    // Without a parameter for the id, the slider keeps its own range.
    if (auto* p = getParameter())
        slider.setRange (0.0, (double) p->getMaxValue(), 1.0);

    refreshControl();
}

SliderAttachment::~SliderAttachment() = default;

void SliderAttachment::sliderValueChanged (juce::Slider*)
{
    controlValueChanged();
}

void SliderAttachment::setControlValue (int value, juce::NotificationType notification)
{
    getControl().setValue ((double) value, notification);
}

int SliderAttachment::getControlValue() const
{
    // The cast truncates, but with the step of one the slider's value is already whole.
    return (int) getControl().getValue();
}
