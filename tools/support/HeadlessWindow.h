/*
 * Gives tests a top-level component whose peer is a HeadlessPeer, made by createNewPeer when the
 * constructor calls addToDesktop, and drives mouse input through that peer. press, dragTo and
 * release turn a point in a control's own coordinates into this window's coordinates and pass it
 * to the peer's handleMouseEvent. click is a press followed by a release at the control's centre.
 */
#pragma once

#include "HeadlessPeer.h"

/** A top-level window on a HeadlessPeer, with a mouse to press, drag and release on the
    controls inside it. */
class HeadlessWindow : public juce::Component
{
public:
    explicit HeadlessWindow (juce::Rectangle<int> area = { 0, 0, 400, 200 })
    {
        setBounds (area);
        setVisible (true);
        addToDesktop (0);
    }

    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new HeadlessPeer (*this, styleFlags); }

    // clang-format off
    void press (juce::Component& c, juce::Point<float> p)    { send (c, p, juce::ModifierKeys::leftButtonModifier); }
    // This carries the same left-button modifier as press: with the button still held, an event at
    // a new point is seen as a drag.
    void dragTo (juce::Component& c, juce::Point<float> p)   { send (c, p, juce::ModifierKeys::leftButtonModifier); }
    void release (juce::Component& c, juce::Point<float> p)  { send (c, p, {}); }
    // clang-format on

    HeadlessPeer& getHeadlessPeer() { return *static_cast<HeadlessPeer*> (getPeer()); }

    void click (juce::Component& c)
    {
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        press (c, centre);
        release (c, centre);
    }

private:
    void send (juce::Component& c, juce::Point<float> positionInControl, juce::ModifierKeys mods)
    {
        getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                     getLocalPoint (&c, positionInControl), mods,
                                     juce::MouseInputSource::defaultPressure,
                                     juce::MouseInputSource::defaultOrientation, ++time);
    }

    // Starts at the wall clock, and send pre-increments it, so each event's time is one
    // millisecond later than the last.
    juce::int64 time = juce::Time::currentTimeMillis();
};
