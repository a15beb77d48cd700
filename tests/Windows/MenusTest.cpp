#include "EditorWindowTestBase.h"
#include "Windows/ProToolsSetupComponent.h"
#include "Components/MenuItems.h"
#include "Components/PresetMenu.h"
#include "Components/SpecialFonts.h"
#include "Updates/FirmwareImage.h"

// The settings and preset menus of the plug-in window on a real window peer under Xvfb (CTest
// runs these with the editor's tests as EditorUnderXvfb; they skip without a display): mouse
// events through the peer (with the display's pointer moved along, which an open menu polls)
// open the menus by their buttons, rest on items and click them, and scroll the preset lists with
// the wheel and by resting on their arrows. What cannot be reached with the mouse (other
// instances, menus that outlive what they offer) goes through the items' own actions, found by
// their text in the menus the editor builds.

namespace
{
    using Editor = ThornvaleAudioProcessorEditor;
    using Source = PresetMenu::Source;

    const juce::PopupMenu::Item* itemWithText (const juce::PopupMenu& menu, const juce::String& text)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().text == text)
                return &it.getItem();

        return nullptr;
    }

    const juce::PopupMenu& submenu (const juce::PopupMenu& menu, const juce::String& name)
    {
        auto* item = itemWithText (menu, name);
        jassert (item != nullptr && item->subMenu != nullptr);
        return *item->subMenu;
    }

    /** The first item with that text after the heading in a built menu (not in its submenus), or nullptr. */
    const juce::PopupMenu::Item* itemUnder (const juce::PopupMenu& menu, const juce::String& heading,
                                            const juce::String& text)
    {
        bool under = false;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            if (under && it.getItem().text == text)
                return &it.getItem();

            under = under || it.getItem().text == heading;
        }

        return nullptr;
    }

    juce::StringArray texts (const juce::PopupMenu& menu)
    {
        juce::StringArray t;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            t.add (it.getItem().isSeparator ? "---" : it.getItem().text);
        return t;
    }

    /** Runs what an item does when chosen (as the menu does once it has closed). */
    void run (const juce::PopupMenu::Item* item)
    {
        if (item == nullptr || item->action == nullptr)
        {
            ADD_FAILURE() << "no such item, or it does nothing";
            return;
        }

        item->action();
    }
}

class MenusTest : public EditorWindowTestBase
{
protected:
    void editorOpened() override
    {
        editor->getPeer()->grabFocus();   // an open menu closes itself when the application is not in front
        editor->revealToUser = [this] (const juce::File& f) { revealed.add (f); };
    }

    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = {};

        if (processor != nullptr)
        {
            closeEditor();
            other.reset();
        }

        EditorWindowTestBase::TearDown();
    }

    //==============================================================================
    /** A mouse event as the window system hands it to the editor's peer, with the modifier keys
        it reports (the Alt key among them). */
    void send (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        mouse (c, p, mods);
    }

    /** The mouse to a point of a component. An open menu also polls the display's pointer, so it
        goes there too (the window sits at the screen's top left). With no window manager nothing
        gives the window back the keyboard focus a window of an earlier test took, and an open
        menu closes itself when the application has none. */
    void moveTo (juce::Component& c, juce::Point<float> p, juce::ModifierKeys keys = {})
    {
        if (! editor->getPeer()->isFocused())
            editor->getPeer()->grabFocus();

        juce::Desktop::setMousePosition (c.localPointToGlobal (p).roundToInt());
        send (c, p, keys);
        pump (30);   // the display's own report of the move comes now, not during a press
    }

    void hover (juce::Component& c) { moveTo (c, c.getLocalBounds().getCentre().toFloat()); }

    /** A menu item pressed for a tenth of a second, as a hand clicks (an open menu sees the
        button down); with Alt held when alt is set. */
    void click (juce::Component& c, bool alt = false)
    {
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        const auto keys = alt ? juce::ModifierKeys (juce::ModifierKeys::altModifier) : juce::ModifierKeys();
        const auto held = keys.withFlags (juce::ModifierKeys::leftButtonModifier);
        juce::Component::SafePointer<juce::Component> target (&c);
        moveTo (c, centre, keys);

        if (target == nullptr)
        {
            ADD_FAILURE() << "what was to be clicked went away (its menu closed)";
            return;
        }

        send (c, centre, held);

        for (int slice = 0; slice < 10; ++slice)
        {
            pump (10);
            juce::ModifierKeys::currentModifiers = held;   // as the display reports it, held
        }

        // An open menu polls the button too, and may take the click before the release comes
        // (the display reports its own state as it goes): then the item has gone with its menu.
        if (target == nullptr)
        {
            juce::ModifierKeys::currentModifiers = {};
            pump (50);
            return;
        }

        send (c, centre, keys);
        juce::ModifierKeys::currentModifiers = {};
        pump (50);   // the modal manager delivers menu callbacks asynchronously
    }

    /** A button of the window clicked at once: pressed and released with no message between,
        so that nothing the display reports in between (without the Alt a test holds) can
        release it first. */
    void clickButton (juce::Button& b, bool alt = false)
    {
        const auto centre = b.getLocalBounds().getCentre().toFloat();
        const auto keys = alt ? juce::ModifierKeys (juce::ModifierKeys::altModifier) : juce::ModifierKeys();
        moveTo (b, centre, keys);
        send (b, centre, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
        send (b, centre, keys);
        juce::ModifierKeys::currentModifiers = {};
        pump (50);
    }

    /** One notch of the wheel, downwards, over a component (what the Linux peer reports for it). */
    void wheelDown (juce::Component& c)
    {
        hover (c);
        juce::MouseWheelDetails w { 0.0f, -50.0f / 256.0f, false, false, false };
        editor->getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                             editor->getLocalPoint (&c, c.getLocalBounds().getCentre().toFloat()),
                                             ++time, w);
        pump (50);
    }

    /** The open menu windows (menus and submenus live inside the editor), oldest first. */
    juce::Array<juce::Component*> menuWindows() const
    {
        juce::Array<juce::Component*> windows;
        for (auto* c : editor->getChildren())
            if (c->getName() == "menu" && c->isVisible())
                windows.add (c);
        return windows;
    }

    /** The item of an open menu with that title (its text), or nullptr. */
    juce::Component* menuItem (const juce::String& title) const
    {
        for (auto* window : menuWindows())
            for (auto* item : window->getChildren())
                if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == title)
                    return item;

        return nullptr;
    }

    /** Rests the mouse on a submenu's item until the submenu opens. */
    bool openSubmenu (const juce::String& title)
    {
        auto* item = menuItem (title);
        if (item == nullptr)
            return false;

        const int before = menuWindows().size();
        hover (*item);
        const bool opened = pumpUntil ([&] { return menuWindows().size() > before; }, 2000);
        pump (300);   // a menu takes no click in its first quarter of a second
        return opened;
    }

    /** Chooses title in the open menus: the mouse goes to it, is pressed and released. */
    bool choose (const juce::String& title)
    {
        auto* item = menuItem (title);
        if (item == nullptr)
            return false;

        click (*item);
        return pumpUntil ([this] { return menuWindows().isEmpty(); }, 2000);
    }

    juce::String alertTitle()
    {
        auto* box = dynamic_cast<AlertBoxComponent*> (editor->getDialogs().getCurrentBox());
        return box != nullptr ? box->getTitleLabel().getText() : juce::String();
    }

    void writeUserPresets (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto name = "User " + juce::String (i).paddedLeft ('0', 2);
            ASSERT_GE (processor->saveUserPreset (
                           PresetLibrary::getUserPresetFile (name),
                           std::make_unique<PresetFormat> (processor->getPrograms().getCurrentValues (name), name)),
                       0);
        }
    }

    std::unique_ptr<ThornvaleAudioProcessor> other;
    juce::Array<juce::File> revealed;
};

//==============================================================================
TEST_F (MenusTest, SelectDeviceTakesThePedalInTheChosenModeAndItsTickedModeGivesItUp)
{
    struct Step
    {
        const char* mode;
        UsbDevice::Mode expected;
        bool held;
    };
    for (auto step : { Step { "Audio", UsbDevice::audio, true }, Step { "Control", UsbDevice::control, true },
                       Step { "Control", UsbDevice::none, false } })
    {
        SCOPED_TRACE (step.mode);
        clickButton (editor->getSettingsButton());
        ASSERT_EQ (editor->getOpenMenu(), Editor::settingsMenu);
        ASSERT_TRUE (openSubmenu ("Select Device"));
        ASSERT_TRUE (choose (step.mode));
        EXPECT_EQ (editor->getOpenMenu(), Editor::noMenu);

        if (step.held)
        {
            EXPECT_TRUE (pumpUntil (
                [&] { return processor->getDevice() != nullptr && processor->getDevice()->getMode() == step.expected; },
                5000));
        }
        else
        {
            EXPECT_EQ (processor->getDevice(), nullptr);
            EXPECT_TRUE (pumpUntil (
                [&] { return pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::releasePedal) == 1; },
                2000));
        }
    }
}

TEST_F (MenusTest, SelectDeviceListsEachPedalUnderItsNameAndAPedalHeldElsewhereIsInUse)
{
    addPedal ("TVL-0A0A");
    processor->getDeviceManager().scanForDevices();
    take (UsbDevice::audio);

    other = std::make_unique<ThornvaleAudioProcessor>();   // a second instance of the plug-in
    other->getSession().setUsbDevice ("TVL-0A0A", UsbDevice::control);
    ASSERT_TRUE (pumpUntil ([&] { return other->getDevice() != nullptr; }));

    const auto menu = editor->buildSettingsMenu (false);
    const auto& select = submenu (menu, "Select Device");
    EXPECT_EQ (texts (select),
               juce::StringArray ({ "TVL-0A0A", "Pedal in use", "---", "TVL-5EED", "Audio", "Control", "---" }));
    EXPECT_FALSE (itemWithText (select, "Pedal in use")->isEnabled);   // TVL-0A0A cannot be chosen

    auto* audio = dynamic_cast<MenuTextItem*> (itemUnder (select, "TVL-5EED", "Audio")->customComponent.get());
    auto* control = dynamic_cast<MenuTextItem*> (itemUnder (select, "TVL-5EED", "Control")->customComponent.get());
    ASSERT_TRUE (audio != nullptr && control != nullptr);
    EXPECT_EQ (audio->getText(), "Audio");
    EXPECT_TRUE (audio->isTicked());
    EXPECT_FALSE (control->isTicked());

    // The pedal in use is headed in Semi Bold, the others in Light Italic.
    auto headerFont = [&] (const juce::String& name)
    { return dynamic_cast<MenuHeading*> (itemWithText (select, name)->customComponent.get())->getFont(); };
    EXPECT_EQ (headerFont ("TVL-5EED").getTypefaceName(), getFiraSansSemiBoldFont().getTypefaceName());
    EXPECT_EQ (headerFont ("TVL-0A0A").getTypefaceName(), getFiraSansLightItalicFont().getTypefaceName());

    // A firmware notice goes when a pedal is chosen (it was about the pedal before); others stay.
    using Notice = StatusButton::Notice;
    for (auto [notice, visible] :
         { std::pair { Notice::firmwareUpdateRequired, false }, std::pair { Notice::pluginUpdateAvailable, true } })
    {
        editor->getStatusButton().show (notice);
        ASSERT_TRUE (editor->getStatusButton().isVisible());
        run (itemUnder (select, "TVL-5EED", "Control"));
        EXPECT_EQ (editor->getStatusButton().isVisible(), visible) << editor->getStatusButton().getButtonText();
    }

    EXPECT_TRUE (pumpUntil ([&] { return processor->getDevice()->getMode() == UsbDevice::control; }, 5000));
}

TEST_F (MenusTest, APedalThatLeftWhileTheMenuWasOpenIsNotTaken)
{
    take (UsbDevice::control);
    addPedal ("TVL-0B0B");
    processor->getDeviceManager().scanForDevices();

    const auto menu = editor->buildSettingsMenu (false);
    const auto& select = submenu (menu, "Select Device");
    ASSERT_NE (itemUnder (select, "TVL-0B0B", "Audio"), nullptr);

    pedals().removePedal ("TVL-0B0B");
    processor->getDeviceManager().scanForDevices();
    run (itemUnder (select, "TVL-0B0B", "Audio"));
    pump (50);
    EXPECT_EQ (processor->getDevice()->getName(), "TVL-5EED");
    EXPECT_EQ (processor->getDevice()->getMode(), UsbDevice::control);
}

TEST_F (MenusTest, AboutHardwareDescribesThePedalInUseAndOffersWhatCanBeDoneToIt)
{
    struct Case
    {
        int take;
        bool alt;
        juce::StringArray expected;
        bool resetEnabled;
    };
    const Case cases[] = {
        // clang-format off
        { -1, false, { "Device Name: No Device Selected", "Firmware Version: None", "Serial Number: None", "", "Reset Factory Presets..." }, false },
        { -1, true,  { "Device Name: No Device Selected", "Firmware Version: None", "Serial Number: None", "", "Reset Factory Presets...",
            // clang-format on
            "Reset Factory Firmware...", "Update Firmware..." },
          false },
        { UsbDevice::control,
          false,
          { "Device Name: TVL-5EED", "Firmware Version: " + Version (pedal->getOptions().firmwareVersion).toString(),
            "Serial Number: 5EED", "", "Reset Factory Presets..." },
          true },
        { UsbDevice::audio,
          true,
          { "Device Name: TVL-5EED", "Firmware Version: " + Version (pedal->getOptions().firmwareVersion).toString(),
            "Serial Number: 5EED", "", "Reset Factory Presets...", "Reset Factory Firmware...", "Update Firmware...",
            "Device Options..." },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.take) + (c.alt ? " with Alt" : ""));
        if (c.take >= 0)
            take ((UsbDevice::Mode) c.take);

        const auto menu = editor->buildSettingsMenu (c.alt);
        const auto& about = submenu (menu, "About Hardware");
        EXPECT_EQ (texts (about), c.expected);
        EXPECT_EQ (itemWithText (about, "Reset Factory Presets...")->isEnabled, c.resetEnabled);
        EXPECT_EQ (itemWithText (about, c.expected[2])->isEnabled, false);   // information, not a choice
        EXPECT_EQ (itemWithText (about, c.expected[2])->action, nullptr);

        if (auto* update = itemWithText (about, "Update Firmware..."))
            EXPECT_EQ (update->isEnabled, c.take >= 0);

        EXPECT_EQ (itemWithText (menu, "Select Device")->isEnabled, true);
        EXPECT_EQ (texts (submenu (menu, "About Plugin")),
                   juce::StringArray ({ "Software Version: 1.0.70", "", "Update Plugin..." }));
    }
}

TEST_F (MenusTest, TheAltKeyHeldAtTheClickOffersTheFirmwareResetThroughTheMenus)
{
    take (UsbDevice::control);

    clickButton (editor->getSettingsButton());
    ASSERT_TRUE (openSubmenu ("About Hardware"));
    EXPECT_EQ (menuItem ("Reset Factory Firmware..."), nullptr);
    clickButton (editor->getSettingsButton());   // closes it
    ASSERT_TRUE (pumpUntil ([this] { return menuWindows().isEmpty(); }));

    clickButton (editor->getSettingsButton(), true);
    ASSERT_TRUE (openSubmenu ("About Hardware"));
    ASSERT_TRUE (choose ("Reset Factory Firmware..."));
    EXPECT_TRUE (pumpUntil ([this] { return alertTitle() == "Reset Firmware to Factory Version"; }));
}

TEST_F (MenusTest, WithNoPedalAndNoBootloaderSelectDeviceIsDisabled)
{
    pedals().removeAllPedals();
    processor->getDeviceManager().scanForDevices();
    processor->getBootDeviceManager().scanForDevices();

    const auto menu = editor->buildSettingsMenu (false);
    EXPECT_TRUE (texts (submenu (menu, "Select Device")).isEmpty());
    EXPECT_FALSE (itemWithText (menu, "Select Device")->isEnabled);
    EXPECT_EQ (itemWithText (menu, "Update Firmware..."), nullptr);
}

TEST_F (MenusTest, APedalInItsBootloaderIsOfferedTheFirmwareUpdate)
{
    pedal->enterBootloader();
    pedal->finishRestart();
    processor->getDeviceManager().scanForDevices();
    processor->getBootDeviceManager().scanForDevices();
    ASSERT_EQ (processor->getBootDeviceManager().getDevices().size(), 1);

    const auto menu = editor->buildSettingsMenu (false);
    const auto& select = submenu (menu, "Select Device");
    EXPECT_TRUE (itemWithText (menu, "Select Device")->isEnabled);
    EXPECT_EQ (texts (select), juce::StringArray ({ "Bootable device", "Update Firmware..." }));
    EXPECT_TRUE (itemWithText (select, "Update Firmware...")->isEnabled);
    EXPECT_TRUE (itemWithText (submenu (menu, "About Hardware"), "Update Firmware...")->isEnabled);

    // Chosen with the mouse, it opens the firmware update.
    clickButton (editor->getSettingsButton());
    ASSERT_TRUE (openSubmenu ("Select Device"));
    ASSERT_TRUE (choose ("Update Firmware..."));
    EXPECT_TRUE (pumpUntil ([this] { return alertTitle() == "Firmware Update"; }));
}

TEST_F (MenusTest, SettingsItemsOpenTheirDialogs)
{
    take (UsbDevice::audio);
    editor->offerProToolsSetup = true;

    struct Case
    {
        const char* submenu;
        const char* item;
        const char* title;
    };
    for (auto c : { Case { "About Hardware", "Reset Factory Presets...", "Reset Factory Presets" },
                    Case { "About Hardware", "Reset Factory Firmware...", "Reset Firmware to Factory Version" },
                    Case { "About Hardware", "Update Firmware...", "Firmware Update" },
                    Case { "About Hardware", "Device Options...", "Device Options" },
                    Case { "About Plugin", "Update Plugin...", "Checking for updates" },
                    Case { "Pro Tools Setup", "TVL-5EED", "Pro Tools Setup" } })
    {
        SCOPED_TRACE (c.item);
        run (itemWithText (submenu (editor->buildSettingsMenu (true), c.submenu), c.item));
        EXPECT_EQ (alertTitle(), c.title);
        editor->getDialogs().close();
    }

    std::function<void()> reset;
    {
        // Information is no choice.
        const auto menu = editor->buildSettingsMenu (true);
        for (auto* info :
             { itemWithText (menu, "Device Name: TVL-5EED"), itemWithText (menu, "Software Version: 1.0.70") })
        {
            ASSERT_NE (info, nullptr);
            EXPECT_FALSE (info->isEnabled);
            EXPECT_EQ (info->action, nullptr);
        }

        reset = itemWithText (menu, "Reset Factory Presets...")->action;
    }

    EXPECT_EQ (processor->getDevice()->getMode(), UsbDevice::audio);   // none of them touched the pedal

    // An item chosen after the editor has gone does nothing.
    closeEditor();
    reset();
    pump (50);
}

TEST_F (MenusTest, InsideProToolsTheSetupIsOfferedForEachPedalWithItsPortLine)
{
    EXPECT_EQ (itemWithText (editor->buildSettingsMenu (false), "Pro Tools Setup"), nullptr);

    editor->offerProToolsSetup = true;
    const auto menu = editor->buildSettingsMenu (false);
    ASSERT_NE (itemWithText (menu, "Pro Tools Setup"), nullptr);
    EXPECT_EQ (texts (submenu (menu, "Pro Tools Setup")), juce::StringArray ({ "TVL-5EED" }));

    run (itemWithText (submenu (menu, "Pro Tools Setup"), "TVL-5EED"));
    auto* box = dynamic_cast<AlertBoxComponent*> (editor->getDialogs().getCurrentBox());
    ASSERT_NE (box, nullptr);
    const auto port = processor->getDeviceManager().findDevice ("TVL-5EED")->getMidi().getInputInfo().name;
    const auto line = port.upToFirstOccurrenceOf ("TVL-5EED", true, false);
    EXPECT_TRUE (box->getMessageLabel().getText().contains (line + "\n"))
        << box->getMessageLabel().getText() << " / " << port;

    // A pedal whose ports Pro Tools already excludes is not offered again.
    const juce::File host (home.getFolder().getChildFile ("Pro Tools/Pro Tools"));
    ASSERT_TRUE (host.getParentDirectory().createDirectory());
    ASSERT_TRUE (host.getSiblingFile ("ExcludedMIDIPorts.txt").replaceWithText (line + "\r\nTVL MIDI Bootloader\r\n"));
    ProToolsSetupComponent::setLocations ({ host, {}, {} });
    EXPECT_EQ (itemWithText (editor->buildSettingsMenu (false), "Pro Tools Setup"), nullptr);
    ProToolsSetupComponent::setLocations ({});
}

//==============================================================================
TEST_F (MenusTest, AnOnboardPresetChosenInTheHardwareSubmenuIsRecalled)
{
    take (UsbDevice::control);
    clickButton (editor->getPresetNameButton());
    ASSERT_EQ (editor->getOpenMenu(), Editor::presetMenu);
    ASSERT_TRUE (openSubmenu ("Hardware"));

    const auto name = processor->getLibrary().getHardwarePresets()[2].getName();
    ASSERT_TRUE (name.isNotEmpty());
    ASSERT_TRUE (choose (name));
    EXPECT_EQ (processor->getCurrentProgram(), 3);
    EXPECT_EQ (editor->getOpenMenu(), Editor::noMenu);
}

TEST_F (MenusTest, WithoutAPedalTheHardwareSubmenuIsDisabled)
{
    const auto menu = editor->buildPresetMenu();
    juce::StringArray expected ({ "Hardware", "", "Marrowfield", "", "User" });
    expected.addArray ({ PresetMenu::getRevealItemText(), "Rescan Presets" });
    EXPECT_EQ (texts (menu), expected);
    EXPECT_FALSE (itemWithText (menu, "Hardware")->isEnabled);

    // The preset transfer window's lists: the two submenus alone.
    juce::PopupMenu lists;
    editor->getPresetMenu().addTo (lists, {}, *editor, {});
    EXPECT_EQ (texts (lists), juce::StringArray ({ "Marrowfield", "User" }));
}

TEST_F (MenusTest, RestingOnTheLastFactoryRowScrollsToTheEndAndAChosenRowIsTheScrolledPreset)
{
    auto& factory = editor->getPresetMenu().getFactorySource();
    const int n = processor->getLibrary().getFactoryPresets().size();
    ASSERT_GT (n, PresetMenu::factoryRows);

    clickButton (editor->getPresetNameButton());
    ASSERT_TRUE (openSubmenu ("Marrowfield"));
    ASSERT_EQ (factory.getItems().size(), PresetMenu::factoryRows);

    hover (*factory.getItems().getLast());
    EXPECT_TRUE (pumpUntil ([&] { return factory.getOffset() == n - PresetMenu::factoryRows; }, 5000));
    pump (300);
    EXPECT_EQ (factory.getOffset(), n - PresetMenu::factoryRows);   // and no further
    EXPECT_EQ (factory.getArrow (0), Source::Arrow::up);
    EXPECT_EQ (factory.getItems().getLast()->text, processor->getLibrary().getFactoryPresets().getLast()->getName());

    // Clicking the up arrow chooses nothing; the menu stays (and the list moves up while the
    // mouse rests there).
    click (*factory.getItems().getFirst());
    ASSERT_FALSE (menuWindows().isEmpty());
    EXPECT_LT (factory.getOffset(), n - PresetMenu::factoryRows);

    // Row 3 is the preset three below the top of the scrolled list.
    auto* row = factory.getItems()[3];
    hover (*row);
    pump (60);   // off the arrow: the list stands still
    const int offset = factory.getOffset();
    ASSERT_GT (offset, 0);
    click (*row);
    ASSERT_TRUE (pumpUntil ([this] { return menuWindows().isEmpty(); }));
    EXPECT_EQ (processor->getCurrentProgram(), 3 + offset + PresetLibrary::firstFactoryProgram);
    EXPECT_EQ (processor->getPrograms().getLoaded().name,
               processor->getLibrary().getFactoryPresets()[3 + offset]->getName());
    EXPECT_TRUE (factory.getItems().isEmpty());
    EXPECT_FALSE (factory.isTimerRunning (Source::hoverTimer));
}

TEST_F (MenusTest, TheWheelScrollsTheUserListAndAChosenRowIsTheScrolledPreset)
{
    writeUserPresets (20);
    auto& user = editor->getPresetMenu().getUserSource();
    const int factory = processor->getLibrary().getFactoryPresets().size();

    clickButton (editor->getPresetNameButton());
    ASSERT_TRUE (openSubmenu ("User"));
    ASSERT_EQ (user.getItems().size(), PresetMenu::userRows);

    // One notch: a step of more than the rows, capped at two thirds of them.
    wheelDown (*user.getItems()[4]);
    EXPECT_EQ (user.getOffset(), 2 * PresetMenu::userRows / 3);

    auto* row = user.getItems()[3];
    hover (*row);
    pump (60);
    click (*row);
    ASSERT_TRUE (pumpUntil ([this] { return menuWindows().isEmpty(); }));
    EXPECT_EQ (processor->getCurrentProgram(), 3 + 6 + factory + PresetLibrary::firstFactoryProgram);
    EXPECT_EQ (processor->getPrograms().getLoaded().name, "User 09");

    // What the list says of its rows afterwards: the same preset.
    EXPECT_EQ (user.getPreset (3)->getName(), "User 09");
    EXPECT_EQ (user.getPreset (9), nullptr);   // it showed the down arrow
    EXPECT_EQ (user.getPreset (PresetMenu::userRows), nullptr);
    EXPECT_EQ (user.getPreset (-1), nullptr);
}

TEST_F (MenusTest, RescanPresetsFindsAFileAddedOnDisk)
{
    const int before = processor->getNumPrograms();
    const auto file = PresetLibrary::getUserPresetFile ("Dropped In");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (
        PresetFormat (processor->getPrograms().getCurrentValues ("Dropped In"), "Dropped In").writeToFile (file));

    clickButton (editor->getPresetNameButton());
    ASSERT_TRUE (choose ("Rescan Presets"));
    EXPECT_EQ (processor->getNumPrograms(), before + 1);
    ASSERT_EQ (processor->getLibrary().getUserPresets().size(), 1);
    EXPECT_EQ (processor->getLibrary().getUserPresets()[0]->getName(), "Dropped In");
}

TEST_F (MenusTest, ShowInFileManagerRevealsTheCurrentOrFirstUserPresetOrElseTheFolder)
{
    const juce::File folder (PresetLibrary::getUserPresetPath());

    clickButton (editor->getPresetNameButton());
    ASSERT_TRUE (choose (PresetMenu::getRevealItemText()));
    ASSERT_EQ (revealed.size(), 1);
    EXPECT_EQ (revealed[0], folder);   // no user presets

    writeUserPresets (3);
    processor->setCurrentProgram (2);   // an onboard preset: no file of its name
    run (itemWithText (editor->buildPresetMenu(), PresetMenu::getRevealItemText()));
    EXPECT_EQ (revealed[1], PresetLibrary::getUserPresetFile ("User 00"));

    processor->setCurrentProgram (processor->getNumPrograms() - 1);   // "User 02"
    run (itemWithText (editor->buildPresetMenu(), PresetMenu::getRevealItemText()));
    EXPECT_EQ (revealed[2], PresetLibrary::getUserPresetFile ("User 02"));
}

TEST_F (MenusTest, TheHostClosesTheWindowWithAPresetListOpen)
{
    clickButton (editor->getPresetNameButton());
    ASSERT_TRUE (openSubmenu ("Marrowfield"));
    ASSERT_FALSE (editor->getPresetMenu().getFactorySource().getItems().isEmpty());

    closeEditor();   // its look-and-feel objects go with it: the menus go first
    pump (100);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    openEditor();
    clickButton (editor->getPresetNameButton());
    EXPECT_EQ (editor->getOpenMenu(), Editor::presetMenu);
}
