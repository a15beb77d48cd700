#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The custom items of the editor's drop-down menus, each drawn through the menu's look and feel:
    MenuTextItem (a choice or a piece of information), MenuHeading (a heading in its own font)
    and MenuLine (a separating line). Each add() puts one into a menu. Message thread only.
*/

/** One line of a drop-down menu: a choice ("Audio", "Rescan Presets") or a piece of information
    ("Serial Number: 5EED"). A selectable line is highlighted under the mouse and chosen when the
    mouse button is released over it; one that is not is drawn dim, unless it is always active.
    Its height is always 27.
*/
class MenuTextItem final : public juce::PopupMenu::CustomComponent
{
public:
    static constexpr int height = 27;

    /** How a line looks and behaves. */
    struct Options
    {
        int width = 75;              ///< the ideal width
        bool selectable = true;      ///< highlighted and chosen (else information)
        bool alwaysActive = false;   ///< drawn at full strength even when not selectable
        bool ticked = false;         ///< shows the icon
        juce::Image icon;            ///< beside the text when ticked (its room kept when not)

        Options withWidth (int newWidth) const
        {
            auto o = *this;
            o.width = newWidth;
            return o;
        }
        Options withIcon (const juce::Image& image, bool isTicked = false) const
        {
            auto o = *this;
            o.icon = image;
            o.ticked = isTicked;
            return o;
        }
        Options drawnActive() const
        {
            auto o = *this;
            o.alwaysActive = true;
            return o;
        }
        /** Neither highlighted nor chosen, drawn at full strength. */
        Options information() const
        {
            auto o = *this;
            o.selectable = false;
            o.alwaysActive = true;
            return o;
        }
    };

    MenuTextItem (const juce::String& text, Options options);
    ~MenuTextItem() override;

    /** Adds a line as a menu item with the line's text as its title, enabled exactly when the
        line is selectable, running action when chosen. */
    static void add (juce::PopupMenu& menu, const juce::String& text, Options options,
                     std::function<void()> action = {});

    void getIdealSize (int& width, int& heightOut) override;
    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;

    const juce::String& getText() const noexcept { return text; }
    bool isSelectable() const noexcept { return options.selectable; }
    bool isTicked() const noexcept { return options.ticked; }
    bool isAlwaysActive() const noexcept { return options.alwaysActive; }
    bool hasIcon() const noexcept { return options.icon.isValid(); }

private:
    const juce::String text;
    const Options options;
    std::unique_ptr<juce::Drawable> iconDrawable;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuTextItem)
};

/** A heading inside a drop-down menu (a pedal's name above its modes, "Bootable device"): its own
    font, the menu's header text colour, never highlighted or chosen. */
class MenuHeading final : public juce::PopupMenu::CustomComponent
{
public:
    MenuHeading (const juce::String& text, const juce::Font& font);
    ~MenuHeading() override;

    /** Adds a heading as a disabled item. */
    static void add (juce::PopupMenu& menu, const juce::String& text, const juce::Font& font);

    void getIdealSize (int& width, int& height) override;
    void paint (juce::Graphics&) override;

    const juce::String& getText() const noexcept { return text; }
    const juce::Font& getFont() const noexcept { return font; }

private:
    const juce::String text;
    const juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuHeading)
};

/** A one-pixel separating line of a given width in a drop-down menu, white at 30 % opacity;
    never highlighted or chosen. */
class MenuLine final : public juce::PopupMenu::CustomComponent
{
public:
    explicit MenuLine (int width);
    ~MenuLine() override;

    /** Adds a line as a disabled item. */
    static void add (juce::PopupMenu& menu, int width);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;

private:
    const int width;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuLine)
};
