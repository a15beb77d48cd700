#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A heading inside a drop-down menu (a pedal's name above its modes, "Bootable device"): its own
    font, the menu's header text colour, never highlighted or chosen. Message thread only. */
class PopupMenuHeaderItemComponent : public juce::PopupMenu::CustomComponent
{
public:
    PopupMenuHeaderItemComponent (const juce::String& text, const juce::Font& font);
    ~PopupMenuHeaderItemComponent() override;

    /** Adds a heading as a disabled item. */
    static void addTo (juce::PopupMenu& menu, std::unique_ptr<PopupMenuHeaderItemComponent> header);

    void getIdealSize (int& width, int& height) override;
    void paint (juce::Graphics&) override;

    const juce::String& getText() const noexcept   { return text; }
    const juce::Font& getFont() const noexcept     { return font; }

private:
    const juce::String text;
    const juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopupMenuHeaderItemComponent)
};
