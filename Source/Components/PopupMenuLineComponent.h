#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A one-pixel separating line of a given width in a drop-down menu, white at 30 % opacity;
    never highlighted or chosen. Message thread only. */
class PopupMenuLineComponent : public juce::PopupMenu::CustomComponent
{
public:
    explicit PopupMenuLineComponent (int width);
    ~PopupMenuLineComponent() override;

    /** Adds a line as a disabled item. */
    static void addTo (juce::PopupMenu& menu, int width);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;

private:
    const int width;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopupMenuLineComponent)
};
