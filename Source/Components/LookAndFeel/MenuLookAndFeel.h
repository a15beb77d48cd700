#pragma once

#include "ThornvaleLookAndFeel.h"

/** The look of the editor's drop-down menus and of the buttons that open them: a translucent
    dark red menu with rounded corners and a white outline, Fira Sans Light items sized to the
    item's height, no shortcut texts, icons only beside ticked items, and left-aligned button
    texts on transparent buttons (in Fira Sans Light Italic when the button's property "italic"
    is true), with the framework's own button background. A submenu is drawn with the look of
    the menu it opens from. Message thread only.
*/
class MenuLookAndFeel : public ThornvaleLookAndFeel
{
public:
    MenuLookAndFeel();
    ~MenuLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuLookAndFeel)
};

//==============================================================================
/** A drop-down menu that hangs from the button that opened it, the two drawn as one shape: the
    menu's outline leaves the last 30 pixels of its top edge open where the button sits, and
    drawPopupMenuButtonBorder draws the button's border open at the bottom. Message thread only.
*/
class MenuWithHeaderLookAndFeel final : public MenuLookAndFeel
{
public:
    MenuWithHeaderLookAndFeel();
    ~MenuWithHeaderLookAndFeel() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;

    /** Draws the border of the button the menu hangs from: left, top and right edges, open at
        the bottom, in the menu's outline colour. */
    void drawPopupMenuButtonBorder (juce::Graphics&, int width, int height);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuWithHeaderLookAndFeel)
};
