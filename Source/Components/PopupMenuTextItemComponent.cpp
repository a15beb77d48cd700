/*
 * Draws one menu line through the look and feel and chooses it itself on mouse up. The constructor
 * turns a valid icon into a drawable once, addTo gives the component to an item that is enabled
 * only when the line is selectable, and mouseUp triggers that item.
 */
#include "PopupMenuTextItemComponent.h"

PopupMenuTextItemComponent::PopupMenuTextItemComponent (const juce::String& textToShow, int width, bool isSelectable,
                                                        const juce::Image& iconToUse, bool isTicked, bool isAlwaysActive)
    : juce::PopupMenu::CustomComponent (true),
      text (textToShow), idealWidth (width), selectable (isSelectable), icon (iconToUse),
      ticked (isTicked), alwaysActive (isAlwaysActive)
{
    // Without a valid image iconDrawable stays null and paint passes no icon.
    if (icon.isValid())
    {
        auto drawable = std::make_unique<juce::DrawableImage>();
        drawable->setImage (icon);
        iconDrawable = std::move (drawable);
    }
}

PopupMenuTextItemComponent::~PopupMenuTextItemComponent() = default;

void PopupMenuTextItemComponent::addTo (juce::PopupMenu& menu, std::unique_ptr<PopupMenuTextItemComponent> line,
                                        std::function<void()> action)
{
    jassert (line != nullptr);
    juce::PopupMenu::Item item (line->getText());
    item.action = std::move (action);
    item.isEnabled = line->isSelectable();
    item.customComponent = line.release();
    menu.addItem (std::move (item));
}

void PopupMenuTextItemComponent::getIdealSize (int& width, int& heightOut)
{
    width = idealWidth;
    heightOut = height;
}

void PopupMenuTextItemComponent::paint (juce::Graphics& g)
{
    // Drawn active when selectable or always active, but highlighted only when selectable, so an
    // always-active information line looks live yet never lights up.
    getLookAndFeel().drawPopupMenuItem (g, getLocalBounds(), false, selectable || alwaysActive,
                                        selectable && isItemHighlighted(), ticked, false, text, {},
                                        iconDrawable.get(), nullptr);
}

void PopupMenuTextItemComponent::mouseUp (const juce::MouseEvent& e)
{
    const auto* item = getItem();

    // The release must land inside the row, so pressing on the line and dragging off it chooses
    // nothing; a disabled item is never triggered.
    if (selectable && item != nullptr && item->isEnabled && getLocalBounds().contains (e.getPosition()))
        triggerMenuItem();
}
