/*
 * Maps the button's toggle state to a switch value of 0 or 1 and back. A click hands that value on
 * through the shared attachment logic.
 */
#include "Parameters/ButtonAttachment.h"

ButtonAttachment::ButtonAttachment (AudioValueTreeState& state, const juce::String& parameterId, juce::Button& button)
    : ControlAttachment (state, parameterId, button)
{
    refreshControl();
}

ButtonAttachment::~ButtonAttachment() = default;

void ButtonAttachment::buttonClicked (juce::Button*)
{
    controlValueChanged();
}

void ButtonAttachment::setControlValue (int value, juce::NotificationType notification)
{
    getControl().setToggleState (value != 0, notification);
}

int ButtonAttachment::getControlValue() const
{
    return getControl().getToggleState() ? 1 : 0;
}
