/*
 * Builds the pedal's face from two static tables. The constructor makes one slider per knob and
 * one button per switch, each attached to its parameter in the tree, and resized places them from
 * the same tables. paint draws the knob bodies, status light and clip LEDs beneath the child
 * sliders. The status, LED and footswitch setters act only when their value changes.
 */
#include "PedalComponent.h"
#include "ImageSelector.h"
#include "Parameters/ParameterTable.h"

namespace Ids = ParameterIds;

// The constructor adds the sliders in this order, and resized pairs sliders[i] with knobs()[i], so
// the two orders must stay the same.
const std::vector<PedalComponent::Control>& PedalComponent::knobs()
{
    static const std::vector<Control> list {
        // clang-format off
        { Ids::volume,   { 10, 140, 180, 180 }, KnobKind::main },
        { Ids::tone,     { 152, 200, 180, 180 }, KnobKind::main },
        { Ids::sustain,  { 290, 140, 180, 180 }, KnobKind::main },
        { Ids::adcLeft,  { 228, 69, 90, 90 }, KnobKind::adc },
        { Ids::adcRight, { 294, 69, 90, 90 }, KnobKind::adc },
        { Ids::dacLeft,  { 98, 69, 90, 90 }, KnobKind::dac },
        { Ids::dacRight, { 163, 69, 90, 90 }, KnobKind::dac },
        // clang-format on
    };
    return list;
}

const std::vector<PedalComponent::Control>& PedalComponent::switches()
{
    // The constructor's toggle loop skips the bypass and preset rows and makes them as
    // footswitches instead; resized still places them through getSwitch.
    static const std::vector<Control> list {
        // clang-format off
        { Ids::toneBypass,  { 122, 294, 72, 72 }, KnobKind::main },
        { Ids::toneLattice, { 288, 294, 72, 72 }, KnobKind::main },
        { Ids::adcLink,     { 282, 66, 48, 48 }, KnobKind::main },
        { Ids::dacLink,     { 151, 66, 48, 48 }, KnobKind::main },
        { Ids::bypass,      { 335, 450, 134, 191 }, KnobKind::main },
        { Ids::preset,      { 15, 450, 134, 191 }, KnobKind::main },
        // clang-format on
    };
    return list;
}

//==============================================================================
PedalComponent::SliderWithAttachment::SliderWithAttachment (AudioValueTreeState& parameters, const juce::String& id,
                                                            juce::LookAndFeel& lookAndFeel, const juce::String& name)
    : slider (juce::Slider::Rotary, juce::Slider::NoTextBox),
      attachment (parameters, id, slider)
{
    // Plain rotary: the knob follows the mouse dragged in a circle around its centre.
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 0);
    slider.setTextValueSuffix (" " + name);
    slider.setLookAndFeel (&lookAndFeel);
    // The parameter id doubles as the slider's name, which is what getKnob searches by.
    slider.setName (id);
}

PedalComponent::ButtonWithAttachment::ButtonWithAttachment (AudioValueTreeState& parameters,
                                                            const juce::String& parameterId, const juce::Image& off,
                                                            const juce::Image& on)
    : attachment (parameters, parameterId, button),
      id (parameterId)
{
    // A toggled-on image button shows its down picture: the "on" one.
    button.setImages (false, true, true, off, 1.0f, {}, off, 1.0f, {}, on, 1.0f, {});
    button.setClickingTogglesState (true);
    button.setName (parameterId);
}

PedalComponent::Footswitch::Footswitch (AudioValueTreeState& parameters, const juce::String& id)
    : button (id, ImageSelector::select (Images::FSW_1), ImageSelector::select (Images::FSW_2),
              ImageSelector::select (Images::FSW_3), ImageSelector::select (Images::FSW_4)),
      attachment (parameters, id, button)
{
    button.setClickingTogglesState (true);
}

//==============================================================================
PedalComponent::PedalComponent (AudioValueTreeState& treeToUse) : tree (treeToUse)
{
    setInterceptsMouseClicks (false, true);   // transparent between the controls
    mainKnobLookAndFeel.setMarkerImage (ImageSelector::select (Images::Knob_Marker));
    adcKnobLookAndFeel.setMarkerImage (ImageSelector::select (Images::Mini_Marker_White));
    dacKnobLookAndFeel.setMarkerImage (ImageSelector::select (Images::Mini_Marker_Red));

    // Track and thumb are transparent on all three look and feels, so those colours draw nothing;
    // the knob bodies come from paint().
    for (auto* lookAndFeel : { &mainKnobLookAndFeel, &adcKnobLookAndFeel, &dacKnobLookAndFeel })
    {
        lookAndFeel->setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
        lookAndFeel->setColour (juce::Slider::thumbColourId, juce::Colours::transparentBlack);
    }

    for (auto& knob : knobs())
    {
        // Main knobs take the main look and feel, adc knobs the adc one, and every other kind the
        // dac one.
        auto& lookAndFeel = knob.kind == KnobKind::main ? mainKnobLookAndFeel
                          : knob.kind == KnobKind::adc  ? adcKnobLookAndFeel
                                                        : dacKnobLookAndFeel;
        auto* s = sliders.add (
            new SliderWithAttachment (tree, knob.id, lookAndFeel, ParameterTable::get (knob.id).name));
        addAndMakeVisible (s->slider);
    }

    const auto pushOff = ImageSelector::select (Images::Pushbutton_Off),
               pushOn = ImageSelector::select (Images::Pushbutton_On);
    const auto linkOff = ImageSelector::select (Images::Link_Off), linkOn = ImageSelector::select (Images::Link_On);

    for (auto& toggle : switches())
    {
        const juce::String id (toggle.id);

        if (id == Ids::bypass || id == Ids::preset)
            continue;

        // An id ending in "Link" gets the link pictures; any other gets the push-button ones.
        const bool link = id.endsWith ("Link");
        auto* b = toggles.add (new ButtonWithAttachment (tree, id, link ? linkOff : pushOff, link ? linkOn : pushOn));
        addAndMakeVisible (b->button);
    }

    bypassFootswitch = std::make_unique<Footswitch> (tree, Ids::bypass);
    presetFootswitch = std::make_unique<Footswitch> (tree, Ids::preset);
    addAndMakeVisible (bypassFootswitch->button);
    addAndMakeVisible (presetFootswitch->button);

    // Every bound in both tables lies inside 480 x 660; the lowest, the footswitches, end at y =
    // 641.
    setSize (480, 660);
}

PedalComponent::~PedalComponent()
{
    // Each slider's pointer to a knob look and feel is cleared before the members are torn down.
    for (auto* s : sliders)
        s->slider.setLookAndFeel (nullptr);
}

void PedalComponent::resized()
{
    for (int i = 0; i < sliders.size(); ++i)
        sliders[i]->slider.setBounds (knobs()[(size_t) i].bounds);

    // Every switch row, footswitches included, is looked up by id, and a row with no button is
    // skipped.
    for (auto& control : switches())
        if (auto* button = getSwitch (control.id))
            button->setBounds (control.bounds);
}

juce::Slider* PedalComponent::getKnob (const juce::String& parameterId) const
{
    // A linear search by slider name, which is the parameter id; it returns null when no knob has
    // that id.
    for (auto* s : sliders)
        if (s->slider.getName() == parameterId)
            return &s->slider;

    return nullptr;
}

juce::Button* PedalComponent::getSwitch (const juce::String& parameterId) const
{
    // The footswitches are checked first because they are not in toggles.
    if (parameterId == Ids::bypass)
        return &bypassFootswitch->button;

    if (parameterId == Ids::preset)
        return &presetFootswitch->button;

    for (auto* t : toggles)
        if (t->id == parameterId)
            return &t->button;

    return nullptr;
}

//==============================================================================
void PedalComponent::setStatusMode (int mode)
{
    // Only the status light's area is repainted, and only when the mode changes.
    if (mode != statusMode)
    {
        statusMode = mode;
        repaint (statusLightBounds());
    }
}

void PedalComponent::setClipLeds (int bits)
{
    if (bits != clipLeds)
    {
        clipLeds = bits;
        // One repaint covers both LEDs: the union of (361, 88, 51, 51) and (398, 88, 51, 51) is
        // (361, 88, 88, 51).
        repaint (clipLedBounds (0).getUnion (clipLedBounds (1)));
    }
}

void PedalComponent::setFootswitchesPressed (juce::uint8 bits)
{
    // An unchanged value returns early, so the footswitches are not told again.
    if (bits == footswitchPressed)
        return;

    footswitchPressed = bits;
    bypassFootswitch->button.setPressedOnPedal ((bits & 0x01) != 0);   // repaints only on a change
    presetFootswitch->button.setPressedOnPedal ((bits & 0x02) != 0);
}

void PedalComponent::paint (juce::Graphics& g)
{
    // The light by the pedal's mode as it reports it: 1 control (red), 2 audio (green), else white.
    const auto& status = statusMode == 1 ? Images::Status_Red
                                         : (statusMode == 2 ? Images::Status_Green : Images::Status_White);
    ImageSelector::draw (g, status, statusLightBounds().toFloat());

    // Bit 0 drives the left LED and bit 1 the right: bits = 2 shows the left off and the right on.
    for (int channel = 0; channel < 2; ++channel)
        ImageSelector::draw (g, (clipLeds >> channel) & 1 ? Images::LED_On : Images::LED_Off,
                             clipLedBounds (channel).toFloat());

    // Main knobs get the large body and adc and dac knobs the mini one; the sliders, as children,
    // paint over these.
    for (auto& knob : knobs())
        ImageSelector::draw (g, knob.kind == KnobKind::main ? Images::Knob_Main : Images::Mini_Knob,
                             knob.bounds.toFloat());
}
