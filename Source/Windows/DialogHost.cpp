/*
 * Owns one dialog at a time in the owner, with a glass overlay under it and a drop shadow around
 * it. showComponent closes any earlier dialog first, and close() removes all three; each dialog
 * closes itself through the closer() function that reaches close() here.
 */
#include "DialogHost.h"

DialogHost::DialogHost (juce::Component& ownerToUse) : owner (ownerToUse)
{
}

DialogHost::~DialogHost()
{
    close();
}

juce::Rectangle<int> DialogHost::centred (int width, int height) const
{
    // Integer centring: a 463 by 103 dialog in a 500 by 300 owner starts at (18, 98).
    return { (owner.getWidth() - width) / 2, (owner.getHeight() - height) / 2, width, height };
}

void DialogHost::showComponent (std::unique_ptr<juce::Component> newDialog, juce::Rectangle<int> bounds)
{
    close();

    shadow = std::make_unique<juce::DropShadower> (juce::DropShadow (juce::Colours::black, 20, { 5, 5 }));
    overlay = std::make_unique<GlassOverlayComponent>();
    overlay->setBounds (owner.getLocalBounds());
    owner.addAndMakeVisible (overlay.get());

    dialog = std::move (newDialog);
    owner.addAndMakeVisible (dialog.get());
    shadow->setOwner (dialog.get());
    dialog->setBounds (bounds);
}

void DialogHost::close()
{
    if (dialog == nullptr)
        return;

    shadow.reset();
    overlay.reset();
    owner.removeChildComponent (dialog.get());

    // Taken out first: a dialog deleted from its own button's function finds nothing shown.
    auto closing = std::move (dialog);
}
