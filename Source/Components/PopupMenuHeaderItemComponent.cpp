/*
 * Builds a menu heading that is never chosen: addTo hands the component to a disabled item,
 * getIdealSize enlarges the look and feel's size for the text, and paint draws the text with the
 * component's own font in the menu's header colour.
 */
#include "PopupMenuHeaderItemComponent.h"

PopupMenuHeaderItemComponent::PopupMenuHeaderItemComponent (const juce::String& textToShow, const juce::Font& fontToUse)
    : juce::PopupMenu::CustomComponent (false), text (textToShow), font (fontToUse)
{
}

PopupMenuHeaderItemComponent::~PopupMenuHeaderItemComponent() = default;

void PopupMenuHeaderItemComponent::addTo (juce::PopupMenu& menu, std::unique_ptr<PopupMenuHeaderItemComponent> header)
{
    jassert (header != nullptr);
    juce::PopupMenu::Item item (header->getText());
    item.isEnabled = false;
    // From here the menu item owns the component.
    item.customComponent = header.release();
    menu.addItem (std::move (item));
}

void PopupMenuHeaderItemComponent::getIdealSize (int& width, int& height)
{
    getLookAndFeel().getIdealPopupMenuItemSize (text, false, -1, width, height);
    // Half as tall again and a quarter wider than a plain item with that text: 20 by 100 becomes
    // 30 by 125.
    height += height / 2;
    width += width / 4;
}

void PopupMenuHeaderItemComponent::paint (juce::Graphics& g)
{
    auto area = getLocalBounds().reduced (1);
    // An 8-pixel indent, shrunk so that 2 pixels of width remain (a 5-pixel area loses 3), and
    // never negative.
    area.removeFromLeft (juce::jmin (8, juce::jmax (0, area.getWidth() - 2)));

    g.setColour (getLookAndFeel().findColour (juce::PopupMenu::headerTextColourId));
    g.setFont (font);
    g.drawFittedText (text, area, juce::Justification::centredLeft, 1);
}
