/*
 * Each add() wraps a newly made component in a PopupMenu::Item and adds it to the menu. The menu
 * then asks the component for its ideal size and has it paint itself. MenuTextItem paints through
 * drawPopupMenuItem and triggers itself on mouse release; headings and lines sit in disabled
 * items.
 */
#include "MenuItems.h"
#include "LookAndFeel/Palette.h"

MenuTextItem::MenuTextItem (const juce::String& textToShow, Options optionsToUse)
    : juce::PopupMenu::CustomComponent (true),
      text (textToShow),
      options (std::move (optionsToUse))
{
    // The drawable is made once, and only for a valid image; otherwise iconDrawable stays null and
    // paint passes null.
    if (options.icon.isValid())
    {
        auto drawable = std::make_unique<juce::DrawableImage>();
        drawable->setImage (options.icon);
        iconDrawable = std::move (drawable);
    }
}

MenuTextItem::~MenuTextItem() = default;

void MenuTextItem::add (juce::PopupMenu& menu, const juce::String& text, Options options, std::function<void()> action)
{
    juce::PopupMenu::Item item (text);
    item.isEnabled = options.selectable;
    item.action = std::move (action);
    item.customComponent = new MenuTextItem (text, std::move (options));
    menu.addItem (std::move (item));
}

void MenuTextItem::getIdealSize (int& width, int& heightOut)
{
    width = options.width;
    heightOut = height;
}

void MenuTextItem::paint (juce::Graphics& g)
{
    // The line is drawn active when it is selectable or always active, so information lines stay
    // at full strength. Only selectable lines show the highlight.
    getLookAndFeel().drawPopupMenuItem (g, getLocalBounds(), false, options.selectable || options.alwaysActive,
                                        options.selectable && isItemHighlighted(), options.ticked, false, text, {},
                                        iconDrawable.get(), nullptr);
}

void MenuTextItem::mouseUp (const juce::MouseEvent& e)
{
    const auto* item = getItem();

    // The item is chosen only if the release lands inside this line's bounds, so a press dragged
    // off the line does nothing.
    if (options.selectable && item != nullptr && item->isEnabled && getLocalBounds().contains (e.getPosition()))
        triggerMenuItem();
}

//==============================================================================
MenuHeading::MenuHeading (const juce::String& textToShow, const juce::Font& fontToUse)
    : juce::PopupMenu::CustomComponent (false),
      text (textToShow),
      font (fontToUse)
{
}

MenuHeading::~MenuHeading() = default;

void MenuHeading::add (juce::PopupMenu& menu, const juce::String& text, const juce::Font& font)
{
    juce::PopupMenu::Item item (text);
    item.isEnabled = false;
    item.customComponent = new MenuHeading (text, font);
    menu.addItem (std::move (item));
}

void MenuHeading::getIdealSize (int& width, int& height)
{
    getLookAndFeel().getIdealPopupMenuItemSize (text, false, -1, width, height);
    // Grows the look and feel's ideal size by half in height and a quarter in width: 100 x 20
    // becomes 125 x 30.
    height += height / 2;
    width += width / 4;
}

void MenuHeading::paint (juce::Graphics& g)
{
    auto area = getLocalBounds().reduced (1);
    // Indents by up to 8 pixels but always leaves at least 2: a 6-pixel-wide area loses 4, and one
    // 2 pixels or narrower loses none.
    area.removeFromLeft (juce::jmin (8, juce::jmax (0, area.getWidth() - 2)));

    g.setColour (getLookAndFeel().findColour (juce::PopupMenu::headerTextColourId));
    g.setFont (font);
    g.drawFittedText (text, area, juce::Justification::centredLeft, 1);
}

//==============================================================================
MenuLine::MenuLine (int lineWidth) : juce::PopupMenu::CustomComponent (false), width (lineWidth)
{
}

MenuLine::~MenuLine() = default;

void MenuLine::add (juce::PopupMenu& menu, int width)
{
    juce::PopupMenu::Item item (juce::String {});
    item.isEnabled = false;
    item.customComponent = new MenuLine (width);
    menu.addItem (std::move (item));
}

void MenuLine::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = width;
    idealHeight = 1;
}

void MenuLine::paint (juce::Graphics& g)
{
    g.fillAll (Palette::faintWhite);
}
