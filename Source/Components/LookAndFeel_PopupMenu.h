#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the editor's drop-down menus and of the buttons that open them: a translucent
    dark red menu with rounded corners and a white outline, Fira Sans Light items sized to the
    item's height, no shortcut texts, icons only beside ticked items, and left-aligned button
    texts on transparent buttons (in Fira Sans Light Italic when the button's property "italic"
    is true). Message thread only.
*/
class LookAndFeel_PopupMenu : public juce::LookAndFeel_V4
{
public:
    LookAndFeel_PopupMenu();
    ~LookAndFeel_PopupMenu() override;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuUpDownArrow (juce::Graphics&, int width, int height, bool isScrollUpArrow) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    int getPopupMenuBorderSize() override;

protected:
    /** The outline's colour: the menu's text colour, a little transparent. */
    juce::Colour getOutlineColour() const;

private:
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel_PopupMenu)
};
