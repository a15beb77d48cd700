/*
 * Puts a fixed-width, one-pixel line into a menu as a disabled item; addTo creates the component
 * and gives it to the item.
 */
#include "PopupMenuLineComponent.h"

PopupMenuLineComponent::PopupMenuLineComponent (int lineWidth)
    : juce::PopupMenu::CustomComponent (false), width (lineWidth)
{
}

PopupMenuLineComponent::~PopupMenuLineComponent() = default;

void PopupMenuLineComponent::addTo (juce::PopupMenu& menu, int width)
{
    juce::PopupMenu::Item item (juce::String {});
    item.isEnabled = false;
    // The menu item owns the component; its empty title leaves the line as its only content.
    item.customComponent = new PopupMenuLineComponent (width);
    menu.addItem (std::move (item));
}

void PopupMenuLineComponent::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = width;
    idealHeight = 1;
}

void PopupMenuLineComponent::paint (juce::Graphics& g)
{
    // 0x4c is 76 of 255, about 30 % opacity.
    g.fillAll (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x4c)));
}
