#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The pedal's footswitch on screen: four pictures, chosen by the toggle state and by whether
    the switch is held down, either with the mouse or on the pedal itself (setPressedOnPedal).

        | toggle | pressed | picture |
        | off    | no      | fsw1    |
        | off    | yes     | fsw4    |
        | on     | no      | fsw3    |
        | on     | yes     | fsw2    |

    Each picture is stretched over the whole button; a missing picture draws nothing.
    Message thread only.
*/
class FootswitchButton : public juce::Button
{
public:
    explicit FootswitchButton (const juce::String& name = {});
    FootswitchButton (const juce::String& name, const juce::Image& fsw1, const juce::Image& fsw2,
                      const juce::Image& fsw3, const juce::Image& fsw4);
    ~FootswitchButton() override;

    void setImages (const juce::Image& fsw1, const juce::Image& fsw2, const juce::Image& fsw3, const juce::Image& fsw4);

    /** Whether the footswitch is held down on the pedal; shown as if pressed with the mouse. */
    void setPressedOnPedal (bool isPressed);
    bool isPressedOnPedal() const noexcept { return pressedOnPedal; }

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::Image fsw1, fsw2, fsw3, fsw4;
    bool pressedOnPedal = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FootswitchButton)
};
