#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A window's peer with no display behind it: its coordinates are the screen's, it draws
    nothing, and the events given to it take JUCE's own way through a mouse input source,
    the component under the pointer, the component's mouse handling and its mouse listeners.

    Presses, drags and releases act where the event says. Only hover states (is the pointer
    over a button?) ask the windowing system where the real pointer is, which with no
    display is nowhere; what uses it must not depend on the answer. It keeps every area it is
    asked to repaint.
*/
class HeadlessPeer : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& c, int styleFlags) : juce::ComponentPeer (c, styleFlags) {}

    // clang-format off
    void* getNativeHandle() const override                                  { return nullptr; }
    void setVisible (bool) override                                         {}
    void setTitle (const juce::String&) override                            {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override   { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override                         { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override        { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override        { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override                                       {}
    bool isMinimised() const override                                       { return false; }
    void setFullScreen (bool) override                                      {}
    bool isFullScreen() const override                                      { return false; }
    void setIcon (const juce::Image&) override                              {}
    bool contains (juce::Point<int> p, bool) const override                 { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override               { return {}; }
    juce::BorderSize<int> getFrameSize() const override                     { return {}; }
    bool setAlwaysOnTop (bool) override                                     { return false; }
    void toFront (bool) override                                            {}
    void toBehind (juce::ComponentPeer*) override                           {}
    bool isFocused() const override                                         { return true; }
    void grabFocus() override                                               {}
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
    void repaint (const juce::Rectangle<int>& area) override                { repaints.push_back (area); }
    void performAnyPendingRepaintsNow() override                            {}
    void setAlpha (float) override                                          {}
    juce::StringArray getAvailableRenderingEngines() override               { return {}; }
    // clang-format on

    /** Every area the window asked to have repainted, in order. */
    std::vector<juce::Rectangle<int>> repaints;

private:
    juce::Rectangle<int> bounds;
};
