#pragma once

#include "FootswitchButton.h"
#include "LookAndFeel/KnobLookAndFeel.h"
#include "Parameters/AudioValueTreeState.h"
#include "Parameters/ButtonAttachment.h"
#include "Parameters/SliderAttachment.h"

/** The pedal's face over the chassis picture: seven knobs, four toggles and two footswitches,
    each bound to its parameter, and the pictures it paints itself: the status light by the
    pedal's mode, the two clip LEDs and the knobs' bodies (the sliders draw their markers on
    top). 480 x 660, transparent where it draws nothing. Message thread.
*/
class PedalComponent : public juce::Component
{
public:
    explicit PedalComponent (AudioValueTreeState& tree);
    ~PedalComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** What the status light shows: the pedal's mode as it reports it (0 none, 1 control, 2 audio). */
    void setStatusMode (int mode);
    int getStatusMode() const noexcept { return statusMode; }

    /** Bit 0 left, bit 1 right; repaints when it changes. */
    void setClipLeds (int bits);
    int getClipLeds() const noexcept { return clipLeds; }

    /** Bit 0 the bypass footswitch, bit 1 the preset footswitch, held down on the pedal. */
    void setFootswitchesPressed (juce::uint8 bits);
    juce::uint8 getFootswitchesPressed() const noexcept { return footswitchPressed; }

    juce::Slider* getKnob (const juce::String& parameterId) const;
    juce::Button* getSwitch (const juce::String& parameterId) const;
    // clang-format off
    FootswitchButton& getBypassFootswitch() noexcept      { return bypassFootswitch->button; }
    FootswitchButton& getPresetFootswitch() noexcept      { return presetFootswitch->button; }
    // clang-format on

    enum class KnobKind
    {
        main,
        adc,
        dac
    };

    /** A control on the face; its parameter's row (ParameterTable) gives its name, the knob's
        value suffix, and its range. */
    struct Control
    {
        const char* id;   ///< a ParameterIds id
        juce::Rectangle<int> bounds;
        KnobKind kind;
    };

    /** The knobs, in the order they are made. */
    static const std::vector<Control>& knobs();
    /** The toggles (tone bypass, lattice, the links) and the footswitches (bypass, preset). */
    // clang-format off
    static const std::vector<Control>& switches();
    static juce::Rectangle<int> statusLightBounds()   { return { 40, 75, 72, 72 }; }
    static juce::Rectangle<int> clipLedBounds (int channel)   { return channel == 0 ? juce::Rectangle<int> (361, 88, 51, 51) : juce::Rectangle<int> (398, 88, 51, 51); }
    // clang-format on

private:
    struct SliderWithAttachment
    {
        SliderWithAttachment (AudioValueTreeState& parameters, const juce::String& id, juce::LookAndFeel& lookAndFeel,
                              const juce::String& name);
        juce::Slider slider;
        SliderAttachment attachment;
    };

    struct ButtonWithAttachment
    {
        ButtonWithAttachment (AudioValueTreeState& parameters, const juce::String& id, const juce::Image& off,
                              const juce::Image& on);
        juce::ImageButton button;
        ButtonAttachment attachment;
        juce::String id;
    };

    struct Footswitch
    {
        Footswitch (AudioValueTreeState& parameters, const juce::String& id);
        FootswitchButton button;
        ButtonAttachment attachment;
    };

    AudioValueTreeState& tree;

    KnobLookAndFeel mainKnobLookAndFeel, adcKnobLookAndFeel, dacKnobLookAndFeel;
    juce::OwnedArray<SliderWithAttachment> sliders;
    juce::OwnedArray<ButtonWithAttachment> toggles;
    std::unique_ptr<Footswitch> bypassFootswitch, presetFootswitch;

    int statusMode = 0;
    int clipLeds = 0;
    juce::uint8 footswitchPressed = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PedalComponent)
};
