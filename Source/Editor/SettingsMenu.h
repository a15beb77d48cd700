#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "Devices/UsbDevice.h"
#include "Updates/UpdateOffer.h"

/** The editor's settings menu: "Select Device" (each pedal under its name with its two modes,
    or "Pedal in use" when another instance has it; a pedal in its bootloader offers the firmware
    update), "About Hardware" (the pedal in use and what can be done to it; with Alt held also
    the factory firmware reset and the firmware update), "About Plugin", and inside Pro Tools
    "Pro Tools Setup" for every pedal whose ports the host does not exclude yet.

    build() makes the menu from what is there now; its items call the editor back through
    Actions, naming a pedal by its name (the pedal list may change while the menu is open), and
    only while the Actions object exists. Message thread only.
*/
class SettingsMenu final
{
public:
    /** At most this many pedals are listed. */
    static constexpr int maxPedalsListed = 10;

    /** What the editor does for the menu's items. */
    class Actions
    {
    public:
        virtual ~Actions() = default;

        /** A pedal's mode chosen: the pedal in use in that mode gives it up, any other is taken. */
        virtual void choosePedal (const juce::String& name, UsbDevice::Mode mode) = 0;
        virtual void resetFactoryPresets() = 0;
        virtual void resetFactoryFirmware() = 0;
        /** The update dialog at query's offer (an update required: the firmware update). */
        virtual void showUpdates (UpdateOffer query) = 0;
        virtual void showPedalOptions() = 0;
        /** The Pro Tools setup wizard for that pedal. */
        virtual void setUpProTools (const juce::String& pedalName) = 0;

    private:
        JUCE_DECLARE_WEAK_REFERENCEABLE (Actions)
    };

    /** What the menu shows. */
    struct Context
    {
        const juce::OwnedArray<UsbDevice>& pedals;
        const UsbDevice* pedalInUse;
        bool bootloaderPresent;
        bool altHeld;
        bool offerProToolsSetup;
        juce::LookAndFeel& lookAndFeel;   ///< the menu's (its submenus are drawn with it too)
    };

    static juce::PopupMenu build (const Context& context, Actions& actions);
};
