/*
 * Draws the on-screen footswitch as one of four stored pictures, picked at each paint from the
 * toggle state and from whether it is held with the mouse or on the pedal; new pictures or a new
 * pedal state trigger a repaint.
 */
#include "FootswitchButton.h"

FootswitchButton::FootswitchButton (const juce::String& name) : juce::Button (name)
{
}

FootswitchButton::FootswitchButton (const juce::String& name, const juce::Image& fsw1_, const juce::Image& fsw2_,
                                    const juce::Image& fsw3_, const juce::Image& fsw4_)
    : juce::Button (name),
      fsw1 (fsw1_),
      fsw2 (fsw2_),
      fsw3 (fsw3_),
      fsw4 (fsw4_)
{
}

FootswitchButton::~FootswitchButton() = default;

void FootswitchButton::setImages (const juce::Image& fsw1_, const juce::Image& fsw2_, const juce::Image& fsw3_,
                                  const juce::Image& fsw4_)
{
    fsw1 = fsw1_;
    fsw2 = fsw2_;
    fsw3 = fsw3_;
    fsw4 = fsw4_;
    repaint();
}

void FootswitchButton::setPressedOnPedal (bool isPressed)
{
    // Repaints only on a real change, so repeated reports of the same pedal state cost nothing.
    if (pressedOnPedal != isPressed)
    {
        pressedOnPedal = isPressed;
        repaint();
    }
}

void FootswitchButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    // Held on the pedal counts as pressed even when the mouse is not down: toggled on and held
    // gives fsw2, off and held gives fsw4.
    const bool pressed = pressedOnPedal || shouldDrawButtonAsDown;
    const auto& picture = getToggleState() ? (pressed ? fsw2 : fsw3) : (pressed ? fsw4 : fsw1);

    if (picture.isValid())
        g.drawImage (picture, getLocalBounds().toFloat());
}
