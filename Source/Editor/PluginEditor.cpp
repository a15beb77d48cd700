/*
 * The editor lays out the pedal face, a menu bar of image buttons and a status button, then keeps
 * them in step with the processor: a change broadcast refreshes the preset name and slot pictures,
 * and three MultiTimer ids poll the device for clip LEDs, footswitches, mode, notices and
 * calibration. Clicks on the bar's buttons and on the status button all arrive in buttonClicked.
 * The two popup menus open asynchronously through showMenu, which records the open one in
 * openMenu; its close callback, menuClosed, restores the button pictures. buttonStateChanged
 * records which menu was open at mouse-down, so a click on a menu's own button closes it instead
 * of reopening it. Teardown runs in reverse: listener and timers stop, menus, modal components and
 * dialogs close, and the look-and-feel is cleared.
 */
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Components/MenuItems.h"
#include "Windows/PresetTransferWindow.h"

namespace
{
    // A null entry gives an empty image instead of being dereferenced; otherwise
    // ImageSelector::select chooses the image for the entry.
    juce::Image picture (const Images::Entry* entry)
    {
        return entry != nullptr ? ImageSelector::select (*entry) : juce::Image();
    }

    using ImageSelector::setPictures;

    // Passes the same image for normal, hover and pressed, so the button looks the same on
    // mouse-over and press.
    void setPictures (juce::ImageButton& button, const juce::Image& image)
    {
        setPictures (button, image, image, image);
    }

    /** Turns off the wish for keyboard focus of every child of the component, at any depth (the
        component itself is left alone), so that no knob or button takes the keys from the host. */
    void clearWantsKeyboardFocus (juce::Component& component)
    {
        // Only components that are children at the time of the call are reached, so the
        // constructor calls this after every child has been added.
        for (auto* child : component.getChildren())
        {
            child->setWantsKeyboardFocus (false);

            // A button can take focus on a click even when it does not want focus, so both
            // settings are turned off.
            if (auto* button = dynamic_cast<juce::Button*> (child))
                button->setMouseClickGrabsKeyboardFocus (false);

            clearWantsKeyboardFocus (*child);
        }
    }
}

//==============================================================================
ThornvaleAudioProcessorEditor::ThornvaleAudioProcessorEditor (ThornvaleAudioProcessor& p,
                                                              AudioValueTreeState& parameters)
    : juce::AudioProcessorEditor (p),
      revealToUser (PresetMenu::revealInFileManager),
      offerProToolsSetup (juce::PluginHostType().isProTools()),
      audioProcessor (p),
      tree (parameters),
      presets (p.getLibrary()),
      dialogs (*this),
      actions (p, dialogs, statusButton)
{
    // The editor and every child without a look of its own draw with the shared theme; the
    // destructor clears this before the members, looks among them, are destroyed.
    setLookAndFeel (&looks->theme);

    setPictures (previousButton, Images::Up_button, &Images::Up_button_hover, &Images::Up_button_press);
    setPictures (nextButton, Images::Down_button, &Images::Down_button_hover, &Images::Down_button_press);
    setPictures (saveAButton, Images::APlus_button, &Images::APlus_hover, &Images::APlus_press);
    setPictures (saveBButton, Images::BPlus_button, &Images::BPlus_hover, &Images::BPlus_press);
    setPictures (savePresetButton, Images::Save_button, &Images::Save_hover, &Images::Save_press);
    setPictures (transferButton, Images::Transfer_button, &Images::Transfer_hover, &Images::Transfer_press);
    // The settings button uses its normal picture when pressed, not a press picture.
    setPictures (settingsButton, Images::Hamburger_button, &Images::Hamburger_hover, &Images::Hamburger_button);
    // One picture for every state; showPresetMenu swaps it for the overlay while the preset menu
    // is open, and menuClosed puts it back.
    setPictures (presetBackground, picture (&Images::Preset_button));

    // The settings button while its menu is open: the hover picture with the menu's outline
    // drawn round it, so that button and menu read as one.
    hamburgerOpenImage = picture (&Images::Hamburger_hover).createCopy();
    {
        // The Graphics lives in its own block so its drawing is finished before the image is used;
        // drawing into a copy leaves the hover picture unchanged, because juce::Image copies share
        // their pixels.
        juce::Graphics g (hamburgerOpenImage);
        looks->headerMenu.drawPopupMenuButtonBorder (g, hamburgerOpenImage.getWidth(), hamburgerOpenImage.getHeight());
    }

    // The pedal must exist before setSize below, because setSize calls resized, which sets the
    // pedal's bounds.
    pedal = std::make_unique<PedalComponent> (tree);
    // Inserted at z-order 0, the back, so the menu bar and the status button draw over the pedal
    // face.
    addAndMakeVisible (*pedal, 0);

    // Kept only until updatePresetLabel below replaces it with the loaded program's name.
    presetNameButton.setButtonText ("Default");
    presetNameButton.setLookAndFeel (&looks->menu);
    statusButton.setLookAndFeel (&looks->highlight);

    using Buttons = std::initializer_list<juce::Button*>;

    // presetBackground is added before presetNameButton so the name draws on top of it; resized
    // gives both the same area.
    for (auto* b :
         Buttons { &presetBackground, &presetNameButton, &previousButton, &nextButton, &saveAButton, &recallAButton,
                   &recallBButton, &saveBButton, &savePresetButton, &transferButton, &settingsButton })
        addAndMakeVisible (b);

    // presetBackground gets no listener: clicks on the preset area go to the name button above it.
    for (auto* b :
         Buttons { &presetNameButton, &previousButton, &nextButton, &saveAButton, &recallAButton, &saveBButton,
                   &recallBButton, &savePresetButton, &transferButton, &settingsButton, &statusButton })
        b->addListener (this);

    // Added hidden, unlike the bar's buttons above.
    addChildComponent (statusButton);

    // Only the slot, save and transfer buttons get tooltips; the tooltipWindow member shows them
    // after 700 ms.
    for (auto [button, tip] : { std::pair<juce::Button*, const char*> { &saveAButton, "Save to Slot A" },
                                { &recallAButton, "Recall Slot A" },
                                { &recallBButton, "Recall Slot B" },
                                { &saveBButton, "Save to Slot B" },
                                { &savePresetButton, "Save User Preset" },
                                { &transferButton, "Transfer Presets" } })
        button->setTooltip (tip);

    chassisImage = picture (&Images::Chassis_480x660);
    menuBarImage = picture (&Images::Menubar_base);
    logoImage = picture (&Images::Logo_static);

    // Matches the chassis picture's size; paint stretches the chassis over these bounds.
    setSize (480, 660);
    updatePresetLabel();
    updateSlotButtons();
    // Registered after the first label and slot update; the destructor removes it before anything
    // else.
    audioProcessor.addChangeListener (this);
    clearWantsKeyboardFocus (*this);

    // Pedal state every 50 ms, the status notice every second, and the device-options check every
    // two seconds.
    startTimer (pedalTimer, 50);
    startTimer (updateNoticeTimer, 1000);
    startTimer (pedalOptionsTimer, 2000);
    timerCallback (pedalTimer);   // the pedal's state as it is now, from the first paint on

    actions.showKeptUpdate();   // a firmware update that a closed window started goes on
}

ThornvaleAudioProcessorEditor::~ThornvaleAudioProcessorEditor()
{
    // The listener and the timers stop first, so no callback runs while members are being
    // destroyed.
    audioProcessor.removeChangeListener (this);
    stopTimer (pedalTimer);
    stopTimer (updateNoticeTimer);
    stopTimer (pedalOptionsTimer);

    // Menus may be open while the host closes the window: dismissed, they let go of the
    // look-and-feel objects at once (their windows go on the next message, their callbacks find
    // this editor gone and do nothing). Submenus carry no look of their own.
    juce::PopupMenu::dismissAllActiveMenus();

    // getInstanceWithoutCreating avoids creating the manager during teardown when nothing modal
    // was ever shown.
    if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
        modal->cancelAllModalComponents();

    dialogs.close();

    // Detaches from the theme before members are destroyed; looks is declared first, so it is
    // destroyed last of the members.
    setLookAndFeel (nullptr);
}

//==============================================================================
void ThornvaleAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::transparentWhite);
    // The chassis is stretched over the whole editor; the menu bar band (53 px high) and the logo
    // are drawn over it.
    g.drawImage (chassisImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    g.drawImage (menuBarImage, juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), 53.0f),
                 juce::RectanglePlacement::stretchToFit);
    // The logo spans x 10 to 62, left of the preset area, which starts at 68.
    g.drawImage (logoImage, juce::Rectangle<float> (10.0f, 5.0f, 52.0f, 32.0f), juce::RectanglePlacement::stretchToFit);
}

void ThornvaleAudioProcessorEditor::resized()
{
    // The pedal fills the editor, behind everything else.
    pedal->setBounds (getLocalBounds());

    // The preset area spans x 68 to 220, inside the menu bar band.
    const juce::Rectangle<int> presetArea (68, menuBarY, 152, menuBarHeight);
    presetBackground.setBounds (presetArea);
    // The name is shifted 1 px right of its background picture.
    presetNameButton.setBounds (presetArea.translated (1, 0));

    // Each button a few pixels right of the one before it.
    int x = presetArea.getRight() + 2;

    // Each button starts gap px right of the previous one's right edge; with x starting at 222,
    // previous spans 222–242, next 244–264, save A 274–294, recall A 295–315, recall B 319–339,
    // save B 340–360, save preset 363–401, transfer 403–441 and settings 443–474, within the 480
    // px width.
    for (auto [button, gap, width] : { std::tuple<juce::Button*, int, int> { &previousButton, 0, 20 },
                                       { &nextButton, 2, 20 },
                                       { &saveAButton, 10, 20 },
                                       { &recallAButton, 1, 20 },
                                       { &recallBButton, 4, 20 },
                                       { &saveBButton, 1, 20 },
                                       { &savePresetButton, 3, 38 },
                                       { &transferButton, 2, 38 },
                                       { &settingsButton, 2, 31 } })
    {
        button->setBounds (x + gap, menuBarY, width, menuBarHeight);
        x = button->getRight();
    }

    // Fixed over the pedal face, not in the menu bar.
    statusButton.setBounds (167, 178, 146, 46);
}

// Called on the processor's change broadcast: the label and slot pictures are refreshed, and both
// the editor and the pedal are repainted.
void ThornvaleAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updatePresetLabel();
    updateSlotButtons();
    repaint();
    pedal->repaint();
}

// For a loaded program named "Clean" that has been modified, the label reads "Clean *" and is set
// italic; unmodified, it reads "Clean" in the normal style.
void ThornvaleAudioProcessorEditor::updatePresetLabel()
{
    const bool modified = audioProcessor.getPrograms().getLoaded().modified;
    const auto text = audioProcessor.getPrograms().getLoaded().name + (modified ? " *" : "");

    // Set and repainted only on a change, since this runs on every broadcast.
    if (presetNameButton.getButtonText() != text)
    {
        presetNameButton.setButtonText (text);
        presetNameButton.repaint();
    }

    // A missing property reads as false, so a label that was never set italic needs no change
    // while the program is unmodified.
    if ((bool) presetNameButton.getProperties()["italic"] != modified)
    {
        presetNameButton.getProperties().set ("italic", modified);
        presetNameButton.repaint();
    }
}

// Each recall button shows one of three pictures for its slot's state; only stored and active
// slots get a hover picture, and none gets a press picture.
void ThornvaleAudioProcessorEditor::updateSlotButtons()
{
    struct SlotPictures
    {
        const Images::Entry& empty;
        const Images::Entry& ready;
        const Images::Entry& readyHover;
        const Images::Entry& active;
        const Images::Entry& activeHover;
    };
    const SlotPictures pictures[] = {
        { Images::ALoad_button, Images::ALoad_ready, Images::ALoad_ready_hover, Images::ALoad_active,
          Images::ALoad_active_hover },
        { Images::BLoad_button, Images::BLoad_ready, Images::BLoad_ready_hover, Images::BLoad_active,
          Images::BLoad_active_hover },
    };

    for (int slot = 0; slot < 2; ++slot)
    {
        auto& recall = slot == 0 ? recallAButton : recallBButton;
        // Slot 0 is A and slot 1 is B; any state other than empty or stored is shown with the
        // active pictures.
        const auto state = audioProcessor.getPrograms().getSlots().slots[slot]->state;
        const auto& p = pictures[slot];

        if (state == SlotState::empty)
            setPictures (recall, p.empty, nullptr, nullptr);
        else if (state == SlotState::stored)
            setPictures (recall, p.ready, &p.readyHover, nullptr);
        else
            setPictures (recall, p.active, &p.activeHover, nullptr);
    }
}

//==============================================================================
void ThornvaleAudioProcessorEditor::buttonStateChanged (juce::Button* button)
{
    // Recorded at mouse-down, before the click arrives; pressedButton lets buttonClicked use this
    // only when the click comes from the button that was pressed.
    if (button->getState() == juce::Button::buttonDown)
    {
        openMenuAtPress = openMenu;
        pressedButton = button;
    }
}

void ThornvaleAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    // While a dialog is showing, clicks on the bar do nothing.
    if (dialogs.isShowing())
        return;

    // Pressing a menu's button while the menu is open first closes the menu (which clears
    // openMenu): what was open at the press tells the click to close rather than reopen it.
    int wasOpen = openMenu;
    // Any click closes whatever menu is open before acting.
    openMenu = noMenu;
    juce::PopupMenu::dismissAllActiveMenus();

    // With the settings menu open, pressing the settings button records settingsMenu; the close
    // callback then clears openMenu, so wasOpen is taken from the press and the click does not
    // reopen the menu.
    if (wasOpen == noMenu && button == pressedButton)
        wasOpen = openMenuAtPress;

    // jmax keeps the modulo below from dividing by zero when there are no programs; with 5
    // programs, previous from program 0 gives (0 + 5 − 1) % 5 = 4, and next from 4 gives 0. Adding
    // numPrograms keeps the left operand of % from going negative.
    const int numPrograms = juce::jmax (1, audioProcessor.getNumPrograms());
    const int current = audioProcessor.getCurrentProgram();

    if (button == &presetNameButton)
    {
        if (wasOpen != presetMenu)
            showPresetMenu();
    }
    else if (button == &settingsButton)
    {
        // Alt is read at click time, and the settings menu is built with its Alt-only items.
        if (wasOpen != settingsMenu)
            showSettingsMenu (juce::ModifierKeys::getCurrentModifiers().isAltDown());
    }
    // clang-format off
    else if (button == &previousButton)   audioProcessor.setCurrentProgram ((current + numPrograms - 1) % numPrograms);
    else if (button == &nextButton)       audioProcessor.setCurrentProgram ((current + 1) % numPrograms);
    else if (button == &saveAButton)      audioProcessor.getPrograms().saveSlot (0);
    else if (button == &recallAButton)    audioProcessor.getPrograms().recallSlot (0);
    else if (button == &saveBButton)      audioProcessor.getPrograms().saveSlot (1);
    else if (button == &recallBButton)    audioProcessor.getPrograms().recallSlot (1);
    else if (button == &savePresetButton) actions.savePreset();
    else if (button == &transferButton)   PresetTransferWindow::show (dialogs, audioProcessor, presets);
    else if (button == &statusButton)     actions.explainStatus();
    // clang-format on
}

//==============================================================================
juce::PopupMenu ThornvaleAudioProcessorEditor::buildPresetMenu()
{
    // The menu's callbacks hold a SafePointer, so they can find the editor gone.
    const SafePointer<ThornvaleAudioProcessorEditor> safe (this);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&looks->menu);
    presets.addTo (menu, { true, audioProcessor.getDevice() != nullptr, true }, *this,
                   [safe] (int program, const PresetFormat&) { safe->audioProcessor.setCurrentProgram (program); });

    // Both extra items carry the check icon.
    const auto withCheck = MenuTextItem::Options().withIcon (picture (&Images::Menu_check));
    MenuTextItem::add (menu, PresetMenu::getRevealItemText(), withCheck,
                       [safe]
                       {
                           // revealToUser can be empty, and is then skipped.
                           if (safe != nullptr && safe->revealToUser != nullptr)
                               safe->revealToUser (
                                   safe->presets.getRevealTarget (safe->audioProcessor.getPrograms().getLoaded().name));
                       });
    MenuTextItem::add (menu, "Rescan Presets", withCheck,
                       [safe]
                       {
                           if (safe != nullptr)
                               safe->audioProcessor.loadUserPresets();
                       });

    return menu;
}

void ThornvaleAudioProcessorEditor::showPresetMenu()
{
    // The overlay stays until menuClosed restores the normal picture.
    setPictures (presetBackground, picture (&Images::Preset_overlay));
    const auto area = presetBackground.getScreenBounds();
    // The target area is two pixels shorter than the preset background, and the menu is at least
    // 151 px wide.
    showMenu (buildPresetMenu(), presetMenu, area.withHeight (area.getHeight() - 2), 151);
}

void ThornvaleAudioProcessorEditor::showSettingsMenu (bool altKeyHeld)
{
    setPictures (settingsButton, hamburgerOpenImage);
    const auto area = settingsButton.getScreenBounds();
    // The target area starts 160 px left of the button's right edge, so a menu 160 px wide ends
    // flush with the right edge of the button.
    showMenu (buildSettingsMenu (altKeyHeld), settingsMenu, area.withX (area.getRight() - 160), 160);
}

void ThornvaleAudioProcessorEditor::showMenu (juce::PopupMenu menu, int which, juce::Rectangle<int> screenArea,
                                              int minimumWidth)
{
    // withDeletionCheck ties the menu to the editor's lifetime, and every item is 27 px high.
    const auto options = juce::PopupMenu::Options()
                             .withTargetScreenArea (screenArea)
                             .withParentComponent (this)
                             .withDeletionCheck (*this)
                             .withMinimumWidth (minimumWidth)
                             .withStandardItemHeight (27);

    // The callback's SafePointer makes the close notice do nothing once the editor has been
    // destroyed.
    menu.showMenuAsync (options,
                        [safe = SafePointer<ThornvaleAudioProcessorEditor> (this), which] (int)
                        {
                            if (safe != nullptr)
                                safe->menuClosed (which);
                        });

    // openMenu names this menu until menuClosed or the next click clears it.
    openMenu = which;
}

juce::PopupMenu ThornvaleAudioProcessorEditor::buildSettingsMenu (bool altKeyHeld)
{
    // The menu is built fresh on each opening from the pedals listed now, the pedal in use,
    // whether the boot device manager lists any device, Alt, and whether the Pro Tools setup is
    // offered.
    return SettingsMenu::build ({ audioProcessor.getDeviceManager().getDevices(), audioProcessor.getDevice(),
                                  ! audioProcessor.getBootDeviceManager().getDevices().isEmpty(), altKeyHeld,
                                  offerProToolsSetup, looks->headerMenu },
                                actions);
}

void ThornvaleAudioProcessorEditor::menuClosed (int menu)
{
    // A menu's callback comes after the click that closed it, which may have opened the other
    // menu already: that one stays open, and keeps its pictures.
    if (openMenu == menu)
        openMenu = noMenu;

    // Each menu's own button picture is restored, even when the other menu is now the open one.
    if (menu == presetMenu)
        setPictures (presetBackground, picture (&Images::Preset_button));
    else
        setPictures (settingsButton, Images::Hamburger_button, &Images::Hamburger_hover, &Images::Hamburger_button);
}

//==============================================================================
void ThornvaleAudioProcessorEditor::timerCallback (int timerId)
{
    // The device can be null on any tick, and each branch checks it.
    auto* device = audioProcessor.getDevice();

    if (timerId == pedalTimer)
    {
        // With no device, taken is 0; it reaches setClipLeds only when it differs from nothingNew.
        const int taken = device != nullptr ? device->getClipDetector().take() : 0;

        if (taken != AudioClipDetector::nothingNew)
            pedal->setClipLeds (taken);

        pedal->setFootswitchesPressed (audioProcessor.getSession().getFootswitchState());
        // Audio mode shows only while audio flows: a pedal whose audio device is busy, refused or
        // gone works as a controller meanwhile.
        const auto mode = device == nullptr                                                   ? UsbDevice::none
                        : device->getMode() == UsbDevice::audio && ! device->isAudioFlowing() ? UsbDevice::control
                                                                                              : device->getMode();
        pedal->setStatusMode ((int) mode);
    }
    else if (timerId == updateNoticeTimer)
    {
        // The notice depends on three things: a render that went out dry, an audio-mode pedal that
        // reports a problem, and the version query's code.
        const auto code = audioProcessor.getVersionQuery().code;
        const bool audioProblem = device != nullptr && device->getMode() == UsbDevice::audio
                               && device->getAudioProblem().isNotEmpty();

        statusButton.show (
            StatusButton::noticeFor (audioProcessor.getLastRenderDrySeconds() > 0.0, audioProblem, code));
    }
    else if (timerId == pedalOptionsTimer)
    {
        // Not over a box the user is busy with (a preset name half typed): the next tick asks again.
        if (device != nullptr && ! dialogs.isShowing() && PedalOptionsComponent::needsCalibration (*device))
        {
            stopTimer (pedalOptionsTimer);   // once per editor
            actions.showPedalOptions();
        }

        // This tick also refreshes the pedal, as the 50 ms timer does.
        timerCallback (pedalTimer);
    }
}
