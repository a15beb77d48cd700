#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "Components/ImageSelector.h"
#include "Components/LookAndFeel_Custom.h"
#include "Components/LookAndFeel_HighlightButton.h"
#include "Components/LookAndFeel_PopupMenu.h"
#include "Components/LookAndFeel_PopupMenuWithHeader.h"
#include "Components/PedalComponent.h"
#include "Components/PopupMenuDataSource.h"
#include "Devices/UsbBootDevice.h"
#include "Devices/UsbDevice.h"
#include "Devices/UsbDeviceManager.h"
#include "Windows/AlertManager.h"
#include "Presets/PresetFormat.h"

class ThornvaleAudioProcessor;
class AudioValueTreeState;
class ThornvaleAudioProcessorEditor;

/** The settings menu's result (0: dismissed), with the names of the pedals it listed, in order. */
void settingsMenuCallback (int result, ThornvaleAudioProcessorEditor* editor, juce::StringArray names);
/** The preset menu's result (0: dismissed). */
void presetMenuCallback (int result, ThornvaleAudioProcessorEditor* editor);

/** The plug-in's window: the pedal itself (the chassis picture with the pedal's face on it) and
    a menu bar across the top: the preset name and its menu, previous and next preset, the A/B
    comparison slots, saving a user preset, preset transfer and the settings menu. A status
    button shows an update notice, a pedal whose audio is unavailable, or a render that went out
    with the dry signal for a while (until it is clicked). Three timers follow the processor and its pedal: the clip
    LEDs and the footswitches held on the pedal (50 ms), the update notice (1 s), and the one
    automatic opening of the device options for a pedal whose latency was never measured (2 s).

    It reads the processor and the parameter tree, which outlive it; every question it asks is
    an alert box inside it. Message thread only.
*/
class ThornvaleAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::ChangeListener,
                                      public juce::Button::Listener,
                                      public juce::MultiTimer
{
public:
    enum TimerIds { pedalTimer = 0, updateNoticeTimer = 1, pedalOptionsTimer = 2 };
    enum OpenMenu { noMenu = 0, presetMenu = 1, settingsMenu = 2 };

    /** The item ids of the two menus. A result is read as section (id / 1000) and item (id % 1000). */
    enum MenuIds
    {
        notAResult = 9999,            ///< headings and lines

        // Settings menu. Pedal i of the names the menu listed: 1000 + 100 i and 1001 + 100 i.
        pedalAudio = 1000, pedalControl = 1001, perPedal = 100,
        deviceName = 2001, firmwareVersion = 2002, serialNumber = 2003,
        resetFactoryPresets = 2004, resetFactoryFirmware = 2005, updateFirmware = 2006, deviceOptions = 2007,
        softwareVersion = 3000, updatePlugin = 3001,
        proToolsSetup = 4000,         ///< + 100 i: sets Pro Tools up for pedal i

        // Preset menu.
        firstHardwarePreset = 1,      ///< 1 ... 10: the pedal's onboard presets, which are programs 1 ... 10
        factoryPresetRows = 1000,     ///< + row of the factory presets' submenu
        userPresetRows = 2000,        ///< + row of the user presets' submenu
        showPresetFolder = 4001, rescanPresets = 4002
    };

    /** Pedals beyond these are not listed, so that no pedal's ids run into the next section. */
    static constexpr int maxPedalsListed = 10;
    static constexpr int factoryRows = 12, userRows = 10;

    ThornvaleAudioProcessorEditor (ThornvaleAudioProcessor& processor, AudioValueTreeState& parameters);
    ~ThornvaleAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override;
    void timerCallback (int timerId) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void updatePresetLabel();
    void updateSlotButtons();

    /** Opens the device options of the pedal in use; without one, nothing. */
    void alert_pedalOptions();

    //==============================================================================
    /** The settings menu: "Select Device", "About Hardware", "About Plugin" (and "Pro Tools Setup"
        inside Pro Tools). Appends the name of every pedal it lists to names, pedal i at index i.
        altKeyHeld adds "Reset Factory Firmware..." and "Update Firmware..." to "About Hardware". */
    juce::PopupMenu getMenuSettings (juce::StringArray& names, bool altKeyHeld);

    /** Adds the preset submenus: "Hardware" (with withHardware), "Marrowfield" and "User", the
        last two scrolling through their lists; lines between them with withSeparators. */
    void populateMenuWithPresets (juce::PopupMenu& menu, bool withHardware, bool withSeparators);

    /** The factory or user preset a preset-menu result stands for, read with its submenu's
        scrolling; nullptr for any other result, and for a row that showed a scroll arrow. */
    const PresetFormat* menuResultToPreset (int result) const;

    /** The program a factory or user preset result stands for, or -1. */
    int menuResultToProgram (int result) const;

    /** What "Show in Finder..." reveals: the current preset's file or the first user preset's in
        the user preset folder when there is one, else the folder itself. */
    juce::File getPresetRevealTarget() const;

    /** The text of the preset menu's item that reveals the user presets, in the platform's words. */
    static juce::String getRevealItemText();

    /** Shows a file or folder in the desktop's file manager (tests replace it). */
    std::function<void (const juce::File&)> revealToUser;

    /** Whether the settings menu offers "Pro Tools Setup": inside Pro Tools. */
    bool offerProToolsSetup;

    PopupMenuDataSource<PresetFormat>& getFactoryMenuSource() noexcept   { return factoryMenuSource; }
    PopupMenuDataSource<PresetFormat>& getUserMenuSource() noexcept      { return userMenuSource; }

    //==============================================================================
    ThornvaleAudioProcessor& getProcessor() noexcept   { return processor; }
    PedalComponent& getPedal() noexcept                { return *pedal; }
    AlertManager& getAlerts() noexcept                 { return alerts; }
    int getOpenMenu() const noexcept                   { return openMenu; }

    juce::ImageButton& getPreviousButton() noexcept    { return previousButton; }
    juce::ImageButton& getNextButton() noexcept        { return nextButton; }
    juce::ImageButton& getSaveSlotButton (int slot) noexcept    { return slot == 0 ? saveAButton : saveBButton; }
    juce::ImageButton& getRecallSlotButton (int slot) noexcept  { return slot == 0 ? recallAButton : recallBButton; }
    juce::ImageButton& getSavePresetButton() noexcept  { return savePresetButton; }
    juce::ImageButton& getTransferButton() noexcept    { return transferButton; }
    juce::ImageButton& getSettingsButton() noexcept    { return settingsButton; }
    juce::TextButton& getPresetNameButton() noexcept   { return presetNameButton; }
    juce::TextButton& getStatusButton() noexcept       { return statusButton; }

    /** The menu-bar layout: (x, width) of each button, y 10, height 26. */
    static constexpr int menuBarY = 10, menuBarHeight = 26;

private:
    friend void settingsMenuCallback (int, ThornvaleAudioProcessorEditor*, juce::StringArray);
    friend void presetMenuCallback (int, ThornvaleAudioProcessorEditor*);

    void showPresetMenu();
    void showSettingsMenu (bool altKeyHeld);
    void menuClosed (int menu);
    void savePreset();
    void showUpdateNotice();
    /** The device options' requests: 1 calibrate the pedal in use, 2 the figures they show. */
    void pedalOptionsRequest (int result, juce::ValueTree& tree);
    /** The pedal in use, or nullptr. */
    UsbDevice* pedalInUse() const;

    std::unique_ptr<PedalComponent> pedal;
    ThornvaleAudioProcessor& processor;
    AudioValueTreeState& tree;

    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbDevice>> deviceManager;
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbBootDevice>> bootDeviceManager;
    juce::SharedResourcePointer<LookAndFeel_Custom> customLookAndFeel;

    LookAndFeel_PopupMenu menuLookAndFeel;
    LookAndFeel_PopupMenuWithHeader headerMenuLookAndFeel;
    LookAndFeel_HighlightButton highlightLookAndFeel;

    juce::Image chassisImage, menuBarImage, logoImage, presetSubmenuImage, hamburgerOpenImage;

    juce::ImageButton previousButton, nextButton, saveAButton, recallAButton, saveBButton, recallBButton,
                      savePresetButton, transferButton, settingsButton;
    juce::TooltipWindow tooltipWindow { nullptr, 700 };
    PopupMenuDataSource<PresetFormat> factoryMenuSource, userMenuSource;

    juce::TextButton presetNameButton;
    juce::ImageButton presetBackground;
    juce::TextButton statusButton;
    bool audioProblemShown = false;   // the status button tells of the pedal's audio, not of an update
    bool renderNoticeShown = false;   // the last render went out dry for a while (processor)
    AlertManager alerts;

    bool closing = false;   // set first thing in the destructor
    int openMenu = noMenu;
    int openMenuAtPress = noMenu;
    juce::Button* pressedButton = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ThornvaleAudioProcessorEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThornvaleAudioProcessorEditor)
};

/** Turns off the wish for keyboard focus of every child of the component, at any depth (the
    component itself is left alone), so that no knob or button takes the keys from the host. */
void clearWantsKeyboardFocus (juce::Component& component);
