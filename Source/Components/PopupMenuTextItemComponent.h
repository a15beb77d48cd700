#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** One line of a drop-down menu drawn through the menu's look and feel: a choice ("Audio",
    "Rescan Presets") or a piece of information ("Serial Number: 5EED"). A selectable line is
    highlighted under the mouse and chosen when the mouse button is released over it; one that is
    not is drawn dim, unless it is always active. Its height is always 27. Message thread only.

    Add it with addTo(), which gives the menu item the line's text as its title and makes a line
    that is not selectable an item the menu can neither highlight nor choose.
*/
class PopupMenuTextItemComponent : public juce::PopupMenu::CustomComponent
{
public:
    static constexpr int height = 27;

    PopupMenuTextItemComponent (const juce::String& text, int idealWidth, bool selectable,
                                const juce::Image& icon = {}, bool ticked = false, bool alwaysActive = false);
    ~PopupMenuTextItemComponent() override;

    /** Adds a line as a menu item (enabled exactly when the line is selectable) that runs action
        when chosen. */
    static void addTo (juce::PopupMenu& menu, std::unique_ptr<PopupMenuTextItemComponent> line,
                       std::function<void()> action = {});

    void getIdealSize (int& width, int& heightOut) override;
    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;

    const juce::String& getText() const noexcept   { return text; }
    bool isSelectable() const noexcept             { return selectable; }
    bool isTicked() const noexcept                 { return ticked; }
    bool isAlwaysActive() const noexcept           { return alwaysActive; }
    bool hasIcon() const noexcept                  { return icon.isValid(); }

private:
    const juce::String text;
    const int idealWidth;
    const bool selectable;
    const juce::Image icon;
    const bool ticked, alwaysActive;
    std::unique_ptr<juce::Drawable> iconDrawable;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopupMenuTextItemComponent)
};
