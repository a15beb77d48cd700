/*
 * Builds the plug-in window: the pedal picture, a menu bar of preset, slot, save, transfer and
 * settings buttons, and a hidden status button for notices. Clicks go through buttonClicked, which
 * opens the preset or settings popup menu or calls into the processor's programs and the alert
 * dialogs. The menus answer through settingsMenuCallback and presetMenuCallback, which split each
 * result id by thousands into a section and an item. Three timers poll the pedal in use: LEDs,
 * footswitches and mode every 50 ms, the status notice every second, and a calibration prompt
 * every two seconds. The destructor cancels open menus and alerts and runs their callbacks at
 * once, with closing set so that they do nothing.
 */
#include "PluginEditor.h"
#include "Windows/ProToolsSetupComponent.h"
#include "PluginProcessor.h"
#include "Updates/FirmwareImage.h"
#include "Windows/PedalOptionsComponent.h"
#include "Components/PopupMenuHeaderItemComponent.h"
#include "Components/PopupMenuLineComponent.h"
#include "Components/PopupMenuTextItemComponent.h"
#include "Components/SpecialFonts.h"

namespace
{
    // A null entry gives an empty image, which the button treats as a missing picture.
    juce::Image picture (const Images::Entry* entry)
    {
        return entry != nullptr ? ImageSelector::select (*entry) : juce::Image();
    }

    /** Normal, over and down pictures; a missing one falls back to the over and then the normal one. */
    void setPictures (juce::ImageButton& button, const Images::Entry& normal, const Images::Entry* over, const Images::Entry* down)
    {
        // The button keeps its own size, and the pictures scale to it with their proportions kept.
        button.setImages (false, true, true, picture (&normal), 1.0f, {}, picture (over), 1.0f, {}, picture (down), 1.0f, {});
    }

    void setPictures (juce::ImageButton& button, const juce::Image& image)
    {
        // The same image for every state, so hovering or pressing changes nothing.
        button.setImages (false, true, true, image, 1.0f, {}, image, 1.0f, {}, image, 1.0f, {});
    }

    /** Runs the callbacks of the modal components that have finished at once, instead of on the
        next message. (The framework keeps this entry protected; a pointer to the member reaches it.) */
    struct ModalCallbackAccess : juce::ModalComponentManager
    {
        // The member is declared in ModalComponentManager, so this pointer has that class's member
        // type and can be applied to any manager, not only to this struct.
        static constexpr auto deliver = &ModalCallbackAccess::handleAsyncUpdate;
    };

    void deliverModalCallbacksNow (juce::ModalComponentManager& manager)
    {
        (manager.*ModalCallbackAccess::deliver)();
    }

    /** Shows the file in the file manager; a missing folder is made first, so that there is
        something to show. */
    void revealInFileManager (const juce::File& target)
    {
        if (! target.exists())
            target.createDirectory();

        target.revealToUser();
    }
}

// Walks every descendant, so that no child takes keyboard focus, whether by tabbing or, for
// buttons, by a click.
void clearWantsKeyboardFocus (juce::Component& component)
{
    for (auto* child : component.getChildren())
    {
        child->setWantsKeyboardFocus (false);

        if (auto* button = dynamic_cast<juce::Button*> (child))
            button->setMouseClickGrabsKeyboardFocus (false);

        clearWantsKeyboardFocus (*child);
    }
}

//==============================================================================
ThornvaleAudioProcessorEditor::ThornvaleAudioProcessorEditor (ThornvaleAudioProcessor& p, AudioValueTreeState& parameters)
    : juce::AudioProcessorEditor (p),
      revealToUser (revealInFileManager),
      offerProToolsSetup (juce::PluginHostType().isProTools()),
      processor (p), tree (parameters),
      factoryMenuSource (p.getLibrary().getFactoryPresets()), userMenuSource (p.getLibrary().getUserPresets()),
      alerts (*this, p)
{
    // The shared look and feel becomes the default for every component; the destructor of the last
    // editor undoes this.
    juce::LookAndFeel::setDefaultLookAndFeel (&customLookAndFeel.get());

    setPictures (previousButton, Images::Up_button, &Images::Up_button_hover, &Images::Up_button_press);
    setPictures (nextButton, Images::Down_button, &Images::Down_button_hover, &Images::Down_button_press);
    setPictures (saveAButton, Images::APlus_button, &Images::APlus_hover, &Images::APlus_press);
    setPictures (saveBButton, Images::BPlus_button, &Images::BPlus_hover, &Images::BPlus_press);
    setPictures (savePresetButton, Images::Save_button, &Images::Save_hover, &Images::Save_press);
    setPictures (transferButton, Images::Transfer_button, &Images::Transfer_hover, &Images::Transfer_press);
    // The settings button has no press picture of its own: it shows the normal one when pressed.
    setPictures (settingsButton, Images::Hamburger_button, &Images::Hamburger_hover, &Images::Hamburger_button);

    // The status and preset name buttons get their listener separately below.
    for (auto* b : { &previousButton, &nextButton, &saveAButton, &recallAButton, &saveBButton, &recallBButton,
                     &savePresetButton, &transferButton, &settingsButton })
        b->addListener (this);

    // The settings button while its menu is open: the hover picture with the menu's outline
    // drawn round it, so that button and menu read as one.
    hamburgerOpenImage = picture (&Images::Hamburger_hover).createCopy();
    {
        // Drawn on a copy made with createCopy, so the shared hover picture stays unchanged. The
        // Graphics object ends with the block, before the image is used.
        juce::Graphics g (hamburgerOpenImage);
        headerMenuLookAndFeel.drawPopupMenuButtonBorder (g, hamburgerOpenImage.getWidth(), hamburgerOpenImage.getHeight());
    }

    // Placeholder text: the button starts hidden (addChildComponent below), and the one-second
    // timer sets its real text and visibility.
    statusButton.setButtonText ("Firmware Update\nRequired...");
    statusButton.addListener (this);
    statusButton.setLookAndFeel (&highlightLookAndFeel);

    pedal = std::make_unique<PedalComponent> (*this, tree);
    pedal->setBounds (0, 0, 480, 660);
    // z-order 0 puts the pedal behind the menu bar buttons added later.
    addAndMakeVisible (*pedal, 0);

    setPictures (presetBackground, picture (&Images::Preset_button));
    presetNameButton.setButtonText ("Default");
    presetNameButton.addListener (this);
    presetNameButton.setLookAndFeel (&menuLookAndFeel);

    presetBackground.setBounds (68, menuBarY, 152, menuBarHeight);
    presetNameButton.setBounds (69, menuBarY, 152, menuBarHeight);
    // Each button is placed from the previous one's x. Starting from 68, they land at 222, 244,
    // 274, 295, 319, 340, 363, 403 and 443, so the 31-pixel settings button ends at 474, inside
    // the 480-pixel width.
    previousButton.setBounds (presetBackground.getX() + 154, menuBarY, 20, menuBarHeight);
    nextButton.setBounds (previousButton.getX() + 22, menuBarY, 20, menuBarHeight);
    saveAButton.setBounds (nextButton.getX() + 30, menuBarY, 20, menuBarHeight);
    recallAButton.setBounds (saveAButton.getX() + 21, menuBarY, 20, menuBarHeight);
    recallBButton.setBounds (recallAButton.getX() + 24, menuBarY, 20, menuBarHeight);
    saveBButton.setBounds (recallBButton.getX() + 21, menuBarY, 20, menuBarHeight);
    savePresetButton.setBounds (saveBButton.getX() + 23, menuBarY, 38, menuBarHeight);
    transferButton.setBounds (savePresetButton.getX() + 40, menuBarY, 38, menuBarHeight);
    settingsButton.setBounds (transferButton.getX() + 40, menuBarY, 31, menuBarHeight);
    statusButton.setBounds (167, 178, 146, 46);

    for (auto* c : std::initializer_list<juce::Component*> { &presetBackground, &presetNameButton, &previousButton, &nextButton,
                                                              &saveAButton, &recallAButton, &recallBButton, &saveBButton,
                                                              &savePresetButton, &transferButton, &settingsButton })
        addAndMakeVisible (c);

    addChildComponent (statusButton);
    // No menu is open, so the first click on a menu's button opens it.
    openMenu = noMenu;
    setSize (480, 660);

    saveAButton.setTooltip ("Save to Slot A");
    recallAButton.setTooltip ("Recall Slot A");
    recallBButton.setTooltip ("Recall Slot B");
    saveBButton.setTooltip ("Save to Slot B");
    savePresetButton.setTooltip ("Save User Preset");
    transferButton.setTooltip ("Transfer Presets");

    chassisImage = picture (&Images::Chassis_480x660);
    menuBarImage = picture (&Images::Menubar_base);
    logoImage = picture (&Images::Logo_static);
    presetSubmenuImage = picture (&Images::Preset_submenu);

    updatePresetLabel();
    updateSlotButtons();
    processor.addChangeListener (this);
    clearWantsKeyboardFocus (*this);

    // Intervals in milliseconds: the pedal's LEDs and mode, the status notice, and the calibration
    // check.
    startTimer (pedalTimer, 50);
    startTimer (updateNoticeTimer, 1000);
    startTimer (pedalOptionsTimer, 2000);
    timerCallback (pedalTimer);   // the pedal's state as it is now, from the first paint on

    // A firmware update that a closed window started goes on: this window shows it.
    if (processor.getMaintenance().getKeptFirmwareUpdate() != nullptr)
        if (auto* settings = processor.getSettingsFile())
            alerts.alert_keptFirmwareUpdate (*settings);
}

ThornvaleAudioProcessorEditor::~ThornvaleAudioProcessorEditor()
{
    // The listener and timers are removed first, so no broadcast or tick reaches an editor that is
    // being taken apart.
    processor.removeChangeListener (this);
    stopTimer (pedalTimer);
    stopTimer (updateNoticeTimer);
    stopTimer (pedalOptionsTimer);

    // Menus and alerts may be open while the host closes the window: they go now, and their
    // callbacks, bound to this editor, never run after it.
    // Their callbacks run now, while everything they name is still here, and do nothing; the
    // menus' windows go with them, before the look-and-feel objects they are drawn with.
    closing = true;
    juce::PopupMenu::dismissAllActiveMenus();
    openMenu = noMenu;

    if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
    {
        // Cancelling only queues the alerts' callbacks; delivering them now lets them see closing
        // and return, instead of running later on a destroyed editor.
        modal->cancelAllModalComponents();
        deliverModalCallbacksNow (*modal);
    }

    // Closed before the buttons' look and feel is cleared, while everything the dialogs use is
    // still here.
    alerts.close();
    // Both buttons point at look-and-feel members of this editor, which are destroyed after this
    // body.
    statusButton.setLookAndFeel (nullptr);
    presetNameButton.setLookAndFeel (nullptr);

    // The last editor puts the framework's own look and feel back before the shared one goes.
    if (customLookAndFeel.getReferenceCount() == 1 && &juce::LookAndFeel::getDefaultLookAndFeel() == &customLookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    pedal.reset();   // its knobs use look-and-feel members of this editor's
}

//==============================================================================
void ThornvaleAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The chassis picture is stretched over the whole window, then the menu bar strip, 53 pixels
    // tall, is drawn across the top, and the logo sits at (10, 5) in a 52 by 32 box.
    g.fillAll (juce::Colours::transparentWhite);
    g.drawImage (chassisImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    g.drawImage (menuBarImage, juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), 53.0f), juce::RectanglePlacement::stretchToFit);
    g.drawImage (logoImage, juce::Rectangle<float> (10.0f, 5.0f, 52.0f, 32.0f), juce::RectanglePlacement::stretchToFit);
}

UsbDevice* ThornvaleAudioProcessorEditor::pedalInUse() const
{
    return processor.getDevice();
}

void ThornvaleAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updatePresetLabel();
    updateSlotButtons();
    repaint();
    pedal->repaint();
}

void ThornvaleAudioProcessorEditor::updatePresetLabel()
{
    // A modified program shows " *" after its name and an "italic" flag. Each is set, and
    // repainted, only when it differs, because this runs on every change broadcast.
    const bool modified = processor.getPrograms().getLoaded().modified;
    const auto text = processor.getPrograms().getLoaded().name + (modified ? " *" : "");

    if (presetNameButton.getButtonText() != text)
    {
        presetNameButton.setButtonText (text);
        presetNameButton.repaint();
    }

    if ((bool) presetNameButton.getProperties()["italic"] != modified)
    {
        presetNameButton.getProperties().set ("italic", modified);
        presetNameButton.repaint();
    }
}

void ThornvaleAudioProcessorEditor::updateSlotButtons()
{
    struct SlotPictures { const Images::Entry& empty; const Images::Entry& ready; const Images::Entry& readyHover;
                          const Images::Entry& active; const Images::Entry& activeHover; };
    const SlotPictures pictures[] = {
        { Images::ALoad_button, Images::ALoad_ready, Images::ALoad_ready_hover, Images::ALoad_active, Images::ALoad_active_hover },
        { Images::BLoad_button, Images::BLoad_ready, Images::BLoad_ready_hover, Images::BLoad_active, Images::BLoad_active_hover },
    };

    // Three pictures per slot: empty (with no hover picture), stored, and any other state, which
    // shows the active set.
    for (int slot = 0; slot < 2; ++slot)
    {
        auto& recall = slot == 0 ? recallAButton : recallBButton;
        const auto state = processor.getPrograms().getSlots().slots[slot]->state;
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
    // The state of the menus is recorded at mouse-down, because that press dismisses an open menu,
    // and its callback clears openMenu, before the click arrives.
    if (button->getState() == juce::Button::buttonDown)
    {
        openMenuAtPress = openMenu;
        pressedButton = button;
    }
}

void ThornvaleAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    // Clicks are ignored while an alert is showing.
    if (alerts.isShowing())
        return;

    // Pressing a menu's button while the menu is open first closes the menu (which clears
    // openMenu): what was open at the press tells the click to close rather than reopen it.
    int wasOpen = openMenu;
    openMenu = noMenu;
    juce::PopupMenu::dismissAllActiveMenus();

    // openMenuAtPress is trusted only when the click comes from the same button that was pressed.
    if (wasOpen == noMenu && button == pressedButton)
        wasOpen = openMenuAtPress;

    // At least 1, so the modulo below never divides by zero; with a single program, 1 % 1 is 0 and
    // the program stays the same.
    const int numPrograms = juce::jmax (1, processor.getNumPrograms());
    const int current = processor.getCurrentProgram();

    if (button == &presetNameButton)
    {
        if (wasOpen != presetMenu)
            showPresetMenu();
    }
    else if (button == &previousButton)
    {
        // Wraps backwards: with 10 programs, program 0 goes to (0 - 1 + 10) % 10 = 9.
        processor.setCurrentProgram (((current - (1 % numPrograms)) + numPrograms) % numPrograms);
    }
    else if (button == &nextButton)
    {
        // Wraps forwards: with 10 programs, program 9 goes to 0.
        processor.setCurrentProgram ((current + (1 % numPrograms)) % numPrograms);
    }
    else if (button == &saveAButton)      processor.getPrograms().saveSlot (0);
    else if (button == &recallAButton)    processor.getPrograms().recallSlot (0);
    else if (button == &saveBButton)      processor.getPrograms().saveSlot (1);
    else if (button == &recallBButton)    processor.getPrograms().recallSlot (1);
    else if (button == &savePresetButton) savePreset();
    else if (button == &transferButton)
    {
        alerts.alert_presetTransfer();
    }
    else if (button == &settingsButton)
    {
        if (wasOpen != settingsMenu)
            showSettingsMenu (juce::ModifierKeys::getCurrentModifiers().isAltDown());
    }
    else if (button == &statusButton)
    {
        auto* device = pedalInUse();

        // The render notice comes first, as the timer chooses its text; the audio problem is shown
        // only while a pedal is still there.
        if (renderNoticeShown)
        {
            // Read once: the notice goes with this click.
            const auto seconds = processor.getLastRenderDrySeconds();
            processor.forgetLastRenderDrySeconds();
            renderNoticeShown = false;
            statusButton.setVisible (false);
            alerts.alert_message ("Render", "The last render (an export or a bounce) used the dry signal for "
                                            + juce::String (seconds, 1) + " s: the pedal's audio was not there. "
                                            "Render again once the pedal streams (its light shows audio mode).");
        }
        else if (audioProblemShown && device != nullptr)
            alerts.alert_message ("Pedal Audio", "The pedal works as a controller only: " + device->getAudioProblem()
                                                 + ".\n\nThornvale keeps trying to open its audio device.");
        else
            showUpdateNotice();
    }
}

void ThornvaleAudioProcessorEditor::savePreset()
{
    // The callback returns an empty string on success and an error text otherwise.
    alerts.alert_savePreset ("Save User Preset", [this] (juce::File& file, const juce::String& name) -> juce::String
    {
        const int program = processor.saveUserPreset (file, std::make_unique<PresetFormat> (processor.getPrograms().getCurrentValues (name), name));

        // A preset the library could not write is no program: nothing is loaded over the sound.
        if (program < 0)
            return "The preset could not be saved to\n" + file.getFullPathName();

        // A saved preset is loaded at once as the current program.
        processor.setCurrentProgram (program);
        return {};
    });
}

void ThornvaleAudioProcessorEditor::showUpdateNotice()
{
    if (auto* settings = processor.getSettingsFile())
        alerts.alert_updateFirmware (processor.getVersionQuery(), *settings);
}

void ThornvaleAudioProcessorEditor::alert_pedalOptions()
{
    auto* device = pedalInUse();

    if (device == nullptr)
        return;

    // The dialog's choice comes back through pedalOptionsRequest, with the tree the dialog holds.
    alerts.alert_pedalOptions (device->getSettingsTree(), PedalOptionsComponent::needsCalibration (*device),
                               [this] (int result, juce::ValueTree& tree) { pedalOptionsRequest (result, tree); });
}

void ThornvaleAudioProcessorEditor::pedalOptionsRequest (int result, juce::ValueTree& tree)
{
    // The pedal in use now: it may have gone, or changed, since the dialog opened.
    auto* device = pedalInUse();

    if (result == PedalOptionsComponent::calibrateResult)
    {
        if (device == nullptr)
            return;

        // The calibrate command is sent with the single data byte 1, and "sent" is marked in the
        // dialog's tree.
        const juce::uint8 start[] = { 1 };
        device->sendSysExMessage (PedalProtocol::systemGroup, PedalProtocol::calibrate, start, 1);
        tree.setProperty ("sent", true, nullptr);
    }
    else if (result == PedalOptionsComponent::figuresResult)
    {
        // Figures are written into the tree: the host's block size and the latency always, the
        // calibration state only while a pedal is in use.
        tree.setProperty ("hostBlockSize", processor.getBlockPath().getPlannedBlockSize(), nullptr);
        tree.setProperty ("totalLatency", processor.getBlockPath().getLatency(), nullptr);

        if (device != nullptr)
        {
            tree.setProperty ("calibrating", device->isCalibrating(), nullptr);
            tree.setProperty ("calibrationsEnded", device->getCalibrationsEnded(), nullptr);
            tree.setProperty ("calibrationResult", (int) device->getLastCalibrationResult(), nullptr);
        }
    }
}

//==============================================================================
void ThornvaleAudioProcessorEditor::showPresetMenu()
{
    // The overlay picture shows while the preset menu is open; menuClosed puts the button picture
    // back.
    setPictures (presetBackground, picture (&Images::Preset_overlay));
    presetBackground.setBounds (68, menuBarY, 152, menuBarHeight);
    const auto area = presetBackground.getScreenBounds();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel);
    populateMenuWithPresets (menu, true, true);

    const auto check = picture (&Images::Menu_check);
    PopupMenuTextItemComponent::addTo (menu, showPresetFolder, std::make_unique<PopupMenuTextItemComponent> (getRevealItemText(), 75, true, check));
    PopupMenuTextItemComponent::addTo (menu, rescanPresets, std::make_unique<PopupMenuTextItemComponent> ("Rescan Presets", 75, true, check));

    // The target is two pixels shorter than the button, so the menu opens two pixels higher.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (area.withHeight (area.getHeight() - 2))
                                                  .withParentComponent (this)
                                                  .withMinimumWidth (151)
                                                  .withStandardItemHeight (27),
                        juce::ModalCallbackFunction::forComponent (presetMenuCallback, this));

    // Set after showMenuAsync, since the menu returns at once and its callback clears this later.
    openMenu = presetMenu;
}

void ThornvaleAudioProcessorEditor::showSettingsMenu (bool altKeyHeld)
{
    setPictures (settingsButton, hamburgerOpenImage);
    const auto buttonArea = settingsButton.getScreenBounds();

    juce::StringArray names;
    // names collects the listed pedals in menu order; the callback takes it by value, so a result
    // is read against the pedal list as it was when the menu opened.
    auto menu = getMenuSettings (names, altKeyHeld);

    // The area starts 160 pixels left of the button's right edge, so the 160-pixel-wide menu ends
    // flush with the button.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (buttonArea.withX (buttonArea.getRight() - 160))
                                                  .withParentComponent (this)
                                                  .withMinimumWidth (160)
                                                  .withStandardItemHeight (27),
                        juce::ModalCallbackFunction::forComponent (settingsMenuCallback, this, names));

    openMenu = settingsMenu;
}

juce::PopupMenu ThornvaleAudioProcessorEditor::getMenuSettings (juce::StringArray& names, bool altKeyHeld)
{
    const auto check = picture (&Images::Menu_check);
    const auto white = juce::Colours::white;
    auto* current = pedalInUse();
    const auto& pedals = processor.getDeviceManager().getDevices();
    const bool bootloaderThere = ! processor.getBootDeviceManager().getDevices().isEmpty();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&headerMenuLookAndFeel);

    // Select Device: each pedal under its name, with its two modes unless another instance has it.
    juce::PopupMenu selectDevice, proTools;
    selectDevice.setLookAndFeel (&menuLookAndFeel);
    proTools.setLookAndFeel (&menuLookAndFeel);
    bool anyItem = false;

    // Pro Tools Setup: the pedals whose ports the host's exclusion file does not name yet.
    juce::StringArray toSetUp;

    for (const auto& offered : ProToolsSetupComponent::findPedalsToSetUp (pedals, offerProToolsSetup))
        toSetUp.add (offered.pedalName);

    // Only the first maxPedalsListed pedals are listed. Pedal i's items are perPedal ids apart,
    // which the callback undoes with item / perPedal.
    for (int i = 0; i < juce::jmin (pedals.size(), maxPedalsListed); ++i)
    {
        auto* pedal = pedals.getUnchecked (i);
        const auto& name = pedal->getName();
        const bool isCurrent = pedal == current;

        // The current pedal's name is set in semibold, the others in light italic.
        const auto& font = isCurrent ? getFiraSansSemiBoldFont() : getFiraSansLightItalicFont();
        PopupMenuHeaderItemComponent::addTo (selectDevice, notAResult, std::make_unique<PopupMenuHeaderItemComponent> (name, withClampedHeight (font, 18.0f)));

        // A pedal that is not current but has listeners belongs to another instance, so only a
        // disabled "Pedal in use" line is shown for it.
        if (isCurrent || pedal->getNumListeners() == 0)
        {
            const auto mode = pedal->getMode();
            PopupMenuTextItemComponent::addTo (selectDevice, pedalAudio + perPedal * i,
                                               std::make_unique<PopupMenuTextItemComponent> ("Audio", 75, true, check, mode == UsbDevice::audio));
            PopupMenuTextItemComponent::addTo (selectDevice, pedalControl + perPedal * i,
                                               std::make_unique<PopupMenuTextItemComponent> ("Control", 75, true, check, mode == UsbDevice::control));
        }
        else
        {
            selectDevice.addItem (juce::PopupMenu::Item ("Pedal in use").setEnabled (false));
        }

        selectDevice.addSeparator();
        // Added in the same order as i, so names[item / perPedal] finds this pedal again.
        names.add (name);
        anyItem = true;

        if (toSetUp.contains (name))
            PopupMenuTextItemComponent::addTo (proTools, proToolsSetup + perPedal * i,
                                               std::make_unique<PopupMenuTextItemComponent> (name, 120, true));
    }

    // The bootable section appears only when no pedal is in use and a device is waiting in its
    // bootloader.
    const bool bootableSection = current == nullptr && bootloaderThere;

    if (bootableSection)
    {
        PopupMenuHeaderItemComponent::addTo (selectDevice, notAResult,
                                             std::make_unique<PopupMenuHeaderItemComponent> ("Bootable device", withClampedHeight (getFiraSansSemiBoldFont(), 18.0f)));
        PopupMenuTextItemComponent::addTo (selectDevice, updateFirmware,
                                           std::make_unique<PopupMenuTextItemComponent> ("Update Firmware...", 120, true, check));
        anyItem = true;
    }

    // The submenu is greyed out when it has neither pedals nor a bootable device.
    menu.addSubMenu ("Select Device", selectDevice, anyItem);

    // About Hardware: the pedal in use and what can be done to it.
    juce::PopupMenu hardware;
    hardware.setLookAndFeel (&menuLookAndFeel);

    auto info = [&hardware] (int id, const juce::String& text)
    {
        PopupMenuTextItemComponent::addTo (hardware, id, std::make_unique<PopupMenuTextItemComponent> (text, 240, false, juce::Image(), false, true));
    };

    if (current != nullptr)
    {
        info (deviceName, "Device Name: " + current->getName());
        info (firmwareVersion, "Firmware Version: " + Version (current->getFirmwareVersion()).toString());
        // The last four characters of the name, e.g. "1A2B" for "TVL-1A2B".
        info (serialNumber, "Serial Number: " + current->getName().getLastCharacters (4));
    }
    else
    {
        info (deviceName, "Device Name: No Device Selected");
        info (firmwareVersion, "Firmware Version: None");
        info (serialNumber, "Serial Number: None");
    }

    PopupMenuLineComponent::addTo (hardware, notAResult, 240);
    hardware.addColouredItem (resetFactoryPresets, "Reset Factory Presets...", white, current != nullptr);

    const bool canUpdate = current != nullptr || bootloaderThere;

    // Firmware reset appears only with Alt; firmware update appears with Alt or when the bootable
    // section is shown.
    if (altKeyHeld)
    {
        hardware.addColouredItem (resetFactoryFirmware, "Reset Factory Firmware...", white, current != nullptr);
        hardware.addColouredItem (updateFirmware, "Update Firmware...", white, canUpdate);
    }
    else if (bootableSection)
    {
        hardware.addColouredItem (updateFirmware, "Update Firmware...", white, canUpdate);
    }

    // Device Options appears only for a pedal in audio mode.
    if (current != nullptr && current->getMode() == UsbDevice::audio)
        hardware.addColouredItem (deviceOptions, "Device Options...", white, true);

    menu.addSubMenu ("About Hardware", hardware, true);

    // About Plugin.
    juce::PopupMenu plugin;
    plugin.setLookAndFeel (&menuLookAndFeel);
    PopupMenuTextItemComponent::addTo (plugin, softwareVersion,
                                       std::make_unique<PopupMenuTextItemComponent> (juce::String ("Software Version: ") + THORNVALE_VERSION_STRING,
                                                                                     240, false, juce::Image(), false, true));
    PopupMenuLineComponent::addTo (plugin, notAResult, 240);
    plugin.addColouredItem (updatePlugin, "Update Plugin...", white, true);
    menu.addSubMenu ("About Plugin", plugin, true);

    // The setup submenu appears only when it is offered and at least one pedal is in it.
    if (offerProToolsSetup && proTools.getNumItems() > 0)
        menu.addSubMenu ("Pro Tools Setup", proTools, true);

    return menu;
}

void settingsMenuCallback (int result, ThornvaleAudioProcessorEditor* editor, juce::StringArray names)
{
    if (editor == nullptr || editor->closing)
        return;

    using Editor = ThornvaleAudioProcessorEditor;
    // Called first, even for result 0 (a dismissed menu), so the button's pictures always come
    // back.
    editor->menuClosed (Editor::settingsMenu);

    if (result == 0)
        return;

    auto& processor = editor->processor;
    auto& alerts = editor->alerts;
    // A result of 1005, for example, gives section 1 and item 5.
    const int section = result / 1000, item = result % 1000;

    if (section == 1)
    {
        // A StringArray gives an empty string for an index out of range, which shows here as an
        // empty name.
        const auto name = names[item / Editor::perPedal];

        if (name.isEmpty())
            return;   // the pedal list changed

        const auto mode = item % Editor::perPedal == 0 ? UsbDevice::audio : UsbDevice::control;

        // A firmware notice is hidden at once when a pedal is chosen; the one-second timer shows
        // it again if it still holds.
        if (editor->statusButton.getButtonText().contains ("Firmware"))
            editor->statusButton.setVisible (false);

        auto* current = processor.getDevice();

        // Choosing the mode that is already ticked releases the pedal; any other choice selects
        // that pedal and mode.
        if (current != nullptr && current->getName() == name && current->getMode() == mode)
            processor.getSession().releaseDevice();   // the ticked mode again: give the pedal up
        else
            processor.getSession().setUsbDevice (name, mode);
    }
    else if (section == 2)
    {
        if (result == Editor::resetFactoryPresets)
            alerts.alert_resetFactoryPresets();
        else if (result == Editor::resetFactoryFirmware)
            alerts.alert_resetFirmware();
        else if (result == Editor::updateFirmware)
        {
            // The firmware dialog is opened with an offer marked as required.
            UpdateOffer required;
            required.code = UpdateOffer::firmwareUpdateRequired;
            alerts.alert_updateFirmware (required, *processor.getSettingsFile());
        }
        else if (result == Editor::deviceOptions)
            editor->alert_pedalOptions();
    }
    else if (section == 3)
    {
        if (result == Editor::updatePlugin)
        {
            UpdateOffer empty;
            // The same dialog serves the plug-in update, opened with an up-to-date offer.
            empty.code = UpdateOffer::upToDate;
            alerts.alert_updateFirmware (empty, *processor.getSettingsFile());
        }
    }
    else if (section == 4)
    {
        const auto name = names[item / Editor::perPedal];

        if (name.isEmpty())
            return;

        // The pedal is looked up again by name, since the list may have changed while the menu was
        // open.
        if (auto* pedal = processor.getDeviceManager().findDevice (name))
            alerts.alert_setupProTools (ProToolsSetupComponent::portLineFor (pedal->getMidi().getInputInfo().name, name));
    }
}

//==============================================================================
juce::String ThornvaleAudioProcessorEditor::getRevealItemText()
{
   #if JUCE_MAC
    return "Show in Finder...";
   #elif JUCE_WINDOWS
    return "Show in Explorer...";
   #else
    return "Show in File Manager...";
   #endif
}

void ThornvaleAudioProcessorEditor::populateMenuWithPresets (juce::PopupMenu& menu, bool withHardware, bool withSeparators)
{
    if (withHardware)
    {
        juce::PopupMenu hardware;
        hardware.setLookAndFeel (&menuLookAndFeel);
        const auto& table = processor.getLibrary().getHardwarePresets();

        // Hardware presets take ids from firstHardwarePreset; the callback's section 0 maps each
        // id straight to a program.
        for (int i = 0; i < PresetTable::numPresets; ++i)
            PopupMenuTextItemComponent::addTo (hardware, firstHardwarePreset + i,
                                               std::make_unique<PopupMenuTextItemComponent> (table[i].getName(), 148, true, juce::Image(), false, true));

        // The hardware submenu is greyed out while no pedal is in use.
        menu.addSubMenu ("Hardware", hardware, pedalInUse() != nullptr);
    }

    if (withSeparators)
        PopupMenuLineComponent::addTo (menu, notAResult, 148);

    factoryMenuSource.addSubMenu (menu, "Marrowfield", factoryPresetRows, &menuLookAndFeel, factoryRows);

    if (withSeparators)
        PopupMenuLineComponent::addTo (menu, notAResult, 148);

    userMenuSource.addSubMenu (menu, "User", userPresetRows, &menuLookAndFeel, userRows);
}

const PresetFormat* ThornvaleAudioProcessorEditor::menuResultToPreset (int result) const
{
    // Factory rows run from factoryPresetRows up to userPresetRows, user rows from userPresetRows
    // up to 3000; the row is the remainder mod 1000.
    if (result >= factoryPresetRows && result < userPresetRows)
        return factoryMenuSource.getPreset (result % 1000);

    if (result >= userPresetRows && result < 3000)
        return userMenuSource.getPreset (result % 1000);

    return nullptr;
}

int ThornvaleAudioProcessorEditor::menuResultToProgram (int result) const
{
    if (menuResultToPreset (result) == nullptr)
        return -1;

    const int row = result % 1000;
    // User programs follow every factory program. With 20 factory presets and an offset of 0, user
    // row 3 is program firstFactoryProgram + 23.
    const int program = result < userPresetRows
                          ? row + factoryMenuSource.getOffset() + PresetLibrary::firstFactoryProgram
                          : row + userMenuSource.getOffset() + processor.getLibrary().getFactoryPresets().size() + PresetLibrary::firstFactoryProgram;

    // A program the processor does not have gives -1, and the callback then loads nothing.
    return program < processor.getNumPrograms() ? program : -1;
}

juce::File ThornvaleAudioProcessorEditor::getPresetRevealTarget() const
{
    // The folder is the default; a user preset file replaces it, first the loaded preset's file,
    // then the first user preset's, whichever exists, so the file manager opens with that file
    // shown.
    juce::File target (PresetLibrary::getUserPresetPath());
    const auto& users = processor.getLibrary().getUserPresets();

    if (! users.isEmpty())
    {
        auto candidate = PresetLibrary::getUserPresetFile (processor.getPrograms().getLoaded().name);

        if (! candidate.existsAsFile())
            candidate = PresetLibrary::getUserPresetFile (users.getFirst()->getName());

        if (candidate.existsAsFile())
            target = candidate;
    }

    return target;
}

void presetMenuCallback (int result, ThornvaleAudioProcessorEditor* editor)
{
    if (editor == nullptr || editor->closing)
        return;

    using Editor = ThornvaleAudioProcessorEditor;
    editor->menuClosed (Editor::presetMenu);

    if (result == 0)
        return;

    auto& processor = editor->processor;
    const int section = result / 1000, item = result % 1000;

    if (section == 0)
    {
        // Only ids inside the hardware range count; anything else in section 0 is ignored.
        if (item >= Editor::firstHardwarePreset && item < Editor::firstHardwarePreset + PresetTable::numPresets)
            processor.setCurrentProgram (item);   // onboard preset e is program e
    }
    else if (section == 1 || section == 2)
    {
        const int program = editor->menuResultToProgram (result);

        if (program >= 0)
            processor.setCurrentProgram (program);
    }
    else if (result == Editor::rescanPresets)
    {
        processor.loadUserPresets();
    }
    else if (result == Editor::showPresetFolder)
    {
        // revealToUser is a replaceable function and may have been cleared, so it is checked
        // first.
        if (editor->revealToUser != nullptr)
            editor->revealToUser (editor->getPresetRevealTarget());
    }
}

void ThornvaleAudioProcessorEditor::menuClosed (int menu)
{
    // A menu's callback comes after the click that closed it, which may have opened the other
    // menu already: that one stays open, and keeps its pictures.
    if (openMenu == menu)
        openMenu = noMenu;

    if (menu == presetMenu)
    {
        setPictures (presetBackground, picture (&Images::Preset_button));
        presetBackground.setBounds (68, menuBarY, 152, menuBarHeight);
    }
    else
    {
        setPictures (settingsButton, Images::Hamburger_button, &Images::Hamburger_hover, &Images::Hamburger_button);
    }
}

//==============================================================================
void ThornvaleAudioProcessorEditor::timerCallback (int timerId)
{
    auto* device = pedalInUse();

    if (timerId == pedalTimer)
    {
        // take returns nothingNew when nothing changed since the last tick, and then the LEDs are
        // left as they are; with no pedal it gives 0.
        const int taken = device != nullptr ? device->getClipDetector().take() : 0;

        if (taken != AudioClipDetector::nothingNew)
            pedal->setClipLeds (taken);

        pedal->setFootswitchesPressed (processor.getSession().getFootswitchState());
        // Audio mode shows only while audio flows: a pedal whose audio device is busy, refused or
        // gone works as a controller meanwhile.
        const auto mode = device == nullptr ? UsbDevice::none
                        : device->getMode() == UsbDevice::audio && ! device->isAudioFlowing() ? UsbDevice::control
                        : device->getMode();
        pedal->setStatusMode ((int) mode);
    }
    else if (timerId == updateNoticeTimer)
    {
        const auto code = processor.getVersionQuery().code;
        audioProblemShown = device != nullptr && device->getMode() == UsbDevice::audio && device->getAudioProblem().isNotEmpty();
        renderNoticeShown = processor.getLastRenderDrySeconds() > 0.0;
        // Priority order: render notice, audio problem, firmware required, firmware available,
        // plugin update; no text at all hides the button.
        const char* text = renderNoticeShown ? "Render Used\nDry Signal..."
                         : audioProblemShown ? "Pedal Audio\nUnavailable..."
                         : code == UpdateOffer::firmwareUpdateRequired ? "Firmware Update\nRequired..."
                         : code == UpdateOffer::firmwareUpdateAvailable ? "Firmware Update\nAvailable..."
                         : code == UpdateOffer::pluginUpdateAvailable ? "Plugin Update\nAvailable..." : nullptr;

        if (text != nullptr && statusButton.getButtonText() != text)
            statusButton.setButtonText (text);   // repaints

        statusButton.setVisible (text != nullptr);
    }
    else if (timerId == pedalOptionsTimer)
    {
        // Not over a box the user is busy with (a preset name half typed): the next tick asks again.
        if (device != nullptr && ! alerts.isShowing() && PedalOptionsComponent::needsCalibration (*device))
        {
            stopTimer (pedalOptionsTimer);   // once per editor
            alert_pedalOptions();
        }

        // The 50 ms pedal update also runs on this tick.
        timerCallback (pedalTimer);
    }
}
