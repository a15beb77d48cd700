#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Devices/FirmwareImage.h"
#include "Windows/PedalOptionsComponent.h"

namespace
{
    juce::Image picture (const Images::Entry* entry)
    {
        return entry != nullptr ? ImageSelector::select (*entry) : juce::Image();
    }

    /** Normal, over and down pictures; a missing one falls back to the over and then the normal one. */
    void setPictures (juce::ImageButton& button, const Images::Entry& normal, const Images::Entry* over, const Images::Entry* down)
    {
        button.setImages (false, true, true, picture (&normal), 1.0f, {}, picture (over), 1.0f, {}, picture (down), 1.0f, {});
    }

    void setPictures (juce::ImageButton& button, const juce::Image& image)
    {
        button.setImages (false, true, true, image, 1.0f, {}, image, 1.0f, {}, image, 1.0f, {});
    }

    constexpr int presetMenuShowInFileManager = 4001, presetMenuRescan = 4002;
    constexpr int settingsResetPresets = 1, settingsResetFirmware = 2, settingsAbout = 3;
}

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
    : juce::AudioProcessorEditor (p), processor (p), tree (parameters), alerts (*this, p)
{
    juce::LookAndFeel::setDefaultLookAndFeel (&customLookAndFeel.get());

    setPictures (previousButton, Images::Up_button, &Images::Up_button_hover, &Images::Up_button_press);
    setPictures (nextButton, Images::Down_button, &Images::Down_button_hover, &Images::Down_button_press);
    setPictures (saveAButton, Images::APlus_button, &Images::APlus_hover, &Images::APlus_press);
    setPictures (saveBButton, Images::BPlus_button, &Images::BPlus_hover, &Images::BPlus_press);
    setPictures (savePresetButton, Images::Save_button, &Images::Save_hover, &Images::Save_press);
    setPictures (transferButton, Images::Transfer_button, &Images::Transfer_hover, &Images::Transfer_press);
    setPictures (settingsButton, Images::Hamburger_button, &Images::Hamburger_hover, &Images::Hamburger_button);

    for (auto* b : { &previousButton, &nextButton, &saveAButton, &recallAButton, &saveBButton, &recallBButton,
                     &savePresetButton, &transferButton, &settingsButton })
        b->addListener (this);

    // The settings button while its menu is open: the hover picture with the menu's outline
    // drawn round it, so that button and menu read as one.
    hamburgerOpenImage = picture (&Images::Hamburger_hover).createCopy();
    {
        juce::Graphics g (hamburgerOpenImage);
        headerMenuLookAndFeel.drawPopupMenuButtonBorder (g, hamburgerOpenImage.getWidth(), hamburgerOpenImage.getHeight());
    }

    statusButton.setButtonText ("Firmware Update\nRequired...");
    statusButton.addListener (this);
    statusButton.setLookAndFeel (&highlightLookAndFeel);

    pedal = std::make_unique<PedalComponent> (*this, tree);
    pedal->setBounds (0, 0, 480, 660);
    addAndMakeVisible (*pedal, 0);

    setPictures (presetBackground, picture (&Images::Preset_button));
    presetNameButton.setButtonText ("Default");
    presetNameButton.addListener (this);
    presetNameButton.setLookAndFeel (&menuLookAndFeel);

    presetBackground.setBounds (68, menuBarY, 152, menuBarHeight);
    presetNameButton.setBounds (69, menuBarY, 152, menuBarHeight);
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

    startTimer (pedalTimer, 50);
    startTimer (updateNoticeTimer, 1000);
    startTimer (pedalOptionsTimer, 2000);
    timerCallback (pedalTimer);   // the pedal's state as it is now, from the first paint on
}

ThornvaleAudioProcessorEditor::~ThornvaleAudioProcessorEditor()
{
    processor.removeChangeListener (this);
    stopTimer (pedalTimer);
    stopTimer (updateNoticeTimer);
    stopTimer (pedalOptionsTimer);

    // Menus and alerts may be open while the host closes the window: they go now, and their
    // callbacks, bound to this editor, never run after it.
    juce::PopupMenu::dismissAllActiveMenus();
    openMenu = noMenu;

    if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
        modal->cancelAllModalComponents();

    alerts.close();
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
    const bool modified = processor.isModified();
    const auto text = processor.getPresetName() + (modified ? " *" : "");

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

    for (int slot = 0; slot < 2; ++slot)
    {
        auto& recall = slot == 0 ? recallAButton : recallBButton;
        const auto state = processor.getSlots().slots[slot]->state;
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
    if (button->getState() == juce::Button::buttonDown)
    {
        openMenuAtPress = openMenu;
        pressedButton = button;
    }
}

void ThornvaleAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (alerts.isShowing())
        return;

    // Pressing a menu's button while the menu is open first closes the menu (which clears
    // openMenu): what was open at the press tells the click to close rather than reopen it.
    int wasOpen = openMenu;
    openMenu = noMenu;
    juce::PopupMenu::dismissAllActiveMenus();

    if (wasOpen == noMenu && button == pressedButton)
        wasOpen = openMenuAtPress;

    const int numPrograms = juce::jmax (1, processor.getNumPrograms());
    const int current = processor.getCurrentProgram();

    if (button == &presetNameButton)
    {
        if (wasOpen != presetMenu)
            showPresetMenu();
    }
    else if (button == &previousButton)
    {
        processor.setCurrentProgram (((current - (1 % numPrograms)) + numPrograms) % numPrograms);
    }
    else if (button == &nextButton)
    {
        processor.setCurrentProgram ((current + (1 % numPrograms)) % numPrograms);
    }
    else if (button == &saveAButton)      processor.saveSlotAction (0);
    else if (button == &recallAButton)    processor.recallSlotAction (0);
    else if (button == &saveBButton)      processor.saveSlotAction (1);
    else if (button == &recallBButton)    processor.recallSlotAction (1);
    else if (button == &savePresetButton) savePreset();
    else if (button == &transferButton)
    {
        alerts.alert_presetTransfer();
    }
    else if (button == &settingsButton)
    {
        if (wasOpen != settingsMenu)
            showSettingsMenu();
    }
    else if (button == &statusButton)
    {
        showUpdateNotice();
    }
}

void ThornvaleAudioProcessorEditor::savePreset()
{
    alerts.alert_savePreset ("Save User Preset", [this] (juce::File& file, const juce::String& name) -> juce::String
    {
        const int program = processor.saveUserPreset (file, std::make_unique<PresetFormat> (processor.getParameters (name), name));

        // A preset the library could not write is no program: nothing is loaded over the sound.
        if (program < 0)
            return "The preset could not be saved to\n" + file.getFullPathName();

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

        const juce::uint8 start[] = { 1 };
        device->sendSysExMessage (PedalProtocol::systemGroup, PedalProtocol::calibrate, start, 1);
        tree.setProperty ("sent", true, nullptr);
    }
    else if (result == PedalOptionsComponent::figuresResult)
    {
        tree.setProperty ("hostBlockSize", processor.getPlannedBlockSize(), nullptr);
        tree.setProperty ("totalLatency", processor.getReportedLatency(), nullptr);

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
    setPictures (presetBackground, picture (&Images::Preset_overlay));
    presetBackground.setBounds (68, menuBarY, 152, menuBarHeight);
    const auto area = presetBackground.getScreenBounds();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel);
    const int current = processor.getCurrentProgram();
    const auto hardware = PresetLibrary::numHardwarePresets;
    const auto factory = processor.getFactoryPresets().size();

    juce::PopupMenu hardwareMenu, factoryMenu, userMenu;

    for (int program = 1; program < processor.getNumPrograms(); ++program)
    {
        auto& submenu = program <= hardware ? hardwareMenu : (program <= hardware + factory ? factoryMenu : userMenu);
        submenu.addItem (program + 1, processor.getProgramName (program), true, program == current);
    }

    menu.addItem (1, "Default", true, current == 0);
    menu.addSubMenu ("Hardware", hardwareMenu, pedalInUse() != nullptr);
    menu.addSeparator();
    menu.addSubMenu ("Marrowfield", factoryMenu);
    menu.addSubMenu ("User", userMenu, userMenu.getNumItems() > 0);
    menu.addSeparator();
    menu.addItem (presetMenuShowInFileManager, "Show in File Manager...");
    menu.addItem (presetMenuRescan, "Rescan Presets");

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (area.withHeight (area.getHeight() - 2))
                                                  .withParentComponent (this)
                                                  .withMinimumWidth (151)
                                                  .withStandardItemHeight (27),
                        juce::ModalCallbackFunction::forComponent (+[] (int result, ThornvaleAudioProcessorEditor* editor)
                        {
                            if (editor == nullptr)
                                return;

                            editor->menuClosed (presetMenu);

                            if (result == presetMenuRescan)
                                editor->processor.loadUserPresets();
                            else if (result == presetMenuShowInFileManager)
                                juce::File (ThornvaleAudioProcessor::getUserPresetPath()).startAsProcess();
                            else if (result >= 1 && result <= editor->processor.getNumPrograms())
                                editor->processor.setCurrentProgram (result - 1);
                        }, this));

    openMenu = presetMenu;
}

void ThornvaleAudioProcessorEditor::showSettingsMenu()
{
    setPictures (settingsButton, hamburgerOpenImage);
    const auto buttonArea = settingsButton.getScreenBounds();
    const bool pedalThere = pedalInUse() != nullptr;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&headerMenuLookAndFeel);
    menu.addItem (settingsResetPresets, "Reset Factory Presets...", pedalThere);
    menu.addItem (settingsResetFirmware, "Reset Firmware to Factory Version...", pedalThere);
    menu.addSeparator();
    menu.addItem (settingsAbout, "About Plugin");

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (buttonArea.withX (buttonArea.getRight() - 160))
                                                  .withParentComponent (this)
                                                  .withMinimumWidth (160)
                                                  .withStandardItemHeight (27),
                        juce::ModalCallbackFunction::forComponent (+[] (int result, ThornvaleAudioProcessorEditor* editor)
                        {
                            if (editor == nullptr)
                                return;

                            editor->menuClosed (settingsMenu);

                            if (result == settingsResetPresets)
                                editor->alerts.alert_resetFactoryPresets();
                            else if (result == settingsResetFirmware)
                                editor->alerts.alert_resetFirmware();
                            else if (result == settingsAbout)
                                editor->alerts.alert_message ("About Plugin", juce::String ("Thornvale ") + THORNVALE_VERSION_STRING
                                                              + "\nfor the Thornvale fuzz pedal\n\nMarrowfield");
                        }, this));

    openMenu = settingsMenu;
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
        const int taken = device != nullptr ? device->getClipDetector().take() : 0;

        if (taken != AudioClipDetector::nothingNew)
            pedal->setClipLeds (taken);

        pedal->setFootswitchesPressed (processor.getFootswitchState());
        pedal->setStatusMode (device != nullptr ? (int) device->getMode() : 0);
    }
    else if (timerId == updateNoticeTimer)
    {
        const auto code = processor.getVersionQuery().code;
        const char* text = code == VersionQuery::firmwareUpdateRequired ? "Firmware Update\nRequired..."
                         : code == VersionQuery::firmwareUpdateAvailable ? "Firmware Update\nAvailable..."
                         : code == VersionQuery::pluginUpdateAvailable ? "Plugin Update\nAvailable..." : nullptr;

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

        timerCallback (pedalTimer);
    }
}
