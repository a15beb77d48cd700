/*
 * Builds the settings popup from a Context snapshot: a Select Device submenu listing each pedal
 * with its modes, plus a bootloader entry; About Hardware with the pedal's figures and actions;
 * About Plugin; and, when offered, Pro Tools Setup. Nothing is done while building; each item's
 * action is wrapped by call, which holds the Actions weakly and forwards to it only when the item
 * is chosen. Which items exist and are enabled depends on the pedal in use, the bootloader flag
 * and Alt.
 */
#include "SettingsMenu.h"
#include "Components/ImageSelector.h"
#include "Components/MenuItems.h"
#include "Components/SpecialFonts.h"
#include "Updates/FirmwareImage.h"
#include "Windows/ProToolsSetupComponent.h"

juce::PopupMenu SettingsMenu::build (const Context& context, Actions& actions)
{
    const auto check = ImageSelector::select (Images::Menu_check);
    const auto white = juce::Colours::white;
    // Null when no pedal is in use, and every item below that needs a pedal checks for that.
    const auto* current = context.pedalInUse;

    // Every item goes through this: it does nothing once the editor has gone.
    auto call = [weak = juce::WeakReference<Actions> (&actions)] (auto function)
    {
        // The weak reference and the function are copied into each item's action, so an action can
        // run after build has returned.
        return [weak, function]
        {
            if (auto* a = weak.get())
                function (*a);
        };
    };

    // Each update item gets its own UpdateOffer, with only its code set.
    auto showUpdates = [&call] (UpdateOffer::Code code)
    {
        UpdateOffer query;
        query.code = code;
        return call ([query] (Actions& a) { a.showUpdates (query); });
    };

    juce::PopupMenu menu;
    menu.setLookAndFeel (&context.lookAndFeel);

    // Select Device: each pedal under its name, with its two modes unless another instance has it.
    juce::PopupMenu selectDevice, proTools;
    // With no pedals listed and no bootable section, Select Device is added disabled.
    bool anyItem = false;

    // Pro Tools Setup: the pedals whose ports the host's exclusion file does not name yet.
    juce::StringArray toSetUp;

    // The names are collected here so that each pedal in the loop below can be tested by name.
    for (const auto& offered : ProToolsSetupComponent::findPedalsToSetUp (context.pedals, context.offerProToolsSetup))
        toSetUp.add (offered.pedalName);

    // Pedals beyond maxPedalsListed appear in neither Select Device nor Pro Tools Setup.
    for (int i = 0; i < juce::jmin (context.pedals.size(), maxPedalsListed); ++i)
    {
        auto* pedal = context.pedals.getUnchecked (i);
        const auto name = pedal->getName();
        const bool isCurrent = pedal == current;

        // The pedal in use gets a semibold heading, and the others a light italic one.
        const auto& font = isCurrent ? getFiraSansSemiBoldFont() : getFiraSansLightItalicFont();
        MenuHeading::add (selectDevice, name, withClampedHeight (font, 18.0f));

        // A pedal that is not in use and has listeners gets only a disabled "Pedal in use" line.
        if (isCurrent || pedal->getNumListeners() == 0)
        {
            const auto mode = pedal->getMode();

            // The mode item that matches the pedal's present mode carries the check icon.
            for (auto [text, itemMode] :
                 { std::pair ("Audio", UsbDevice::audio), std::pair ("Control", UsbDevice::control) })
                MenuTextItem::add (selectDevice, text, MenuTextItem::Options().withIcon (check, mode == itemMode),
                                   call ([name, m = itemMode] (Actions& a) { a.choosePedal (name, m); }));
        }
        else
        {
            selectDevice.addItem (juce::PopupMenu::Item ("Pedal in use").setEnabled (false));
        }

        selectDevice.addSeparator();
        anyItem = true;

        if (toSetUp.contains (name))
            MenuTextItem::add (proTools, name, MenuTextItem::Options().withWidth (120),
                               call ([name] (Actions& a) { a.setUpProTools (name); }));
    }

    // The bootloader entry appears only when no pedal is in use.
    const bool bootableSection = current == nullptr && context.bootloaderPresent;

    if (bootableSection)
    {
        MenuHeading::add (selectDevice, "Bootable device", withClampedHeight (getFiraSansSemiBoldFont(), 18.0f));
        MenuTextItem::add (selectDevice, "Update Firmware...", MenuTextItem::Options().withWidth (120).withIcon (check),
                           showUpdates (UpdateOffer::firmwareUpdateRequired));
        anyItem = true;
    }

    menu.addSubMenu ("Select Device", selectDevice, anyItem);

    // About Hardware: the pedal in use and what can be done to it.
    juce::PopupMenu hardware;
    // Information lines are 240 px wide, matching the MenuLine separators below.
    const auto information = MenuTextItem::Options().withWidth (240).information();

    auto info = [&hardware, &information] (const juce::String& text)
    { MenuTextItem::add (hardware, text, information); };

    info ("Device Name: " + (current != nullptr ? current->getName() : "No Device Selected"));
    info ("Firmware Version: " + (current != nullptr ? Version (current->getFirmwareVersion()).toString() : "None"));
    info ("Serial Number: " + (current != nullptr ? current->getSerialNumber() : "None"));

    MenuLine::add (hardware, 240);

    auto item = [&hardware, white] (const juce::String& text, bool enabled, std::function<void()> action)
    {
        hardware.addItem (
            juce::PopupMenu::Item (text).setColour (white).setEnabled (enabled).setAction (std::move (action)));
    };

    // Disabled without a pedal in use.
    item ("Reset Factory Presets...", current != nullptr, call ([] (Actions& a) { a.resetFactoryPresets(); }));

    // Without a pedal but with a bootloader present, the firmware update is still enabled.
    const bool canUpdate = current != nullptr || context.bootloaderPresent;

    if (context.altHeld)
        item ("Reset Factory Firmware...", current != nullptr, call ([] (Actions& a) { a.resetFactoryFirmware(); }));

    // With no pedal, a bootloader and no Alt, Update Firmware is shown here as well, and it is
    // enabled.
    if (context.altHeld || bootableSection)
        item ("Update Firmware...", canUpdate, showUpdates (UpdateOffer::firmwareUpdateRequired));

    // Offered only while the pedal in use is in audio mode.
    if (current != nullptr && current->getMode() == UsbDevice::audio)
        item ("Device Options...", true, call ([] (Actions& a) { a.showPedalOptions(); }));

    menu.addSubMenu ("About Hardware", hardware, true);

    // About Plugin.
    juce::PopupMenu plugin;
    MenuTextItem::add (plugin, juce::String ("Software Version: ") + THORNVALE_VERSION_STRING, information);
    MenuLine::add (plugin, 240);
    // The plugin update item opens the update dialog with the code upToDate.
    plugin.addItem (
        juce::PopupMenu::Item ("Update Plugin...").setColour (white).setAction (showUpdates (UpdateOffer::upToDate)));
    menu.addSubMenu ("About Plugin", plugin, true);

    // Omitted outside Pro Tools, and when no listed pedal is waiting to be set up.
    if (context.offerProToolsSetup && proTools.getNumItems() > 0)
        menu.addSubMenu ("Pro Tools Setup", proTools, true);

    return menu;
}
