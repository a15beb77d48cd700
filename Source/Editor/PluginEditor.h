#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "Components/ImageSelector.h"
#include "Components/LookAndFeel/HighlightButtonLookAndFeel.h"
#include "Components/LookAndFeel/MenuLookAndFeel.h"
#include "Components/PedalComponent.h"
#include "Components/PresetMenu.h"
#include "Devices/UsbDevice.h"
#include "Editor/EditorActions.h"

class ThornvaleAudioProcessor;
class AudioValueTreeState;

/** The plug-in's window: the pedal itself (the chassis picture with the pedal's face on it) and
    a menu bar across the top: the preset name and its menu (PresetMenu), previous and next
    preset, the A/B comparison slots, saving a user preset, preset transfer and the settings menu
    (SettingsMenu). A status button (StatusButton) shows an update notice, a pedal whose audio is unavailable,
    or a render that went out with the dry signal for a while (until it is clicked). Three timers
    follow the processor and its pedal: the clip LEDs and the footswitches held on the pedal
    (50 ms), the notice (1 s), and the one automatic opening of the device options for a pedal
    whose latency was never measured (2 s).

    Its look-and-feel objects are one set for the process (Looks), held by every editor: the
    theme is set on the editor and is the default look while any editor is open (dialogs read
    their fonts before they join the window, and the Standalone app's own windows use it too).
    Every menu is dismissed before the editor goes, which lets go of the looks at once. It reads
    the processor and the parameter tree, which outlive it; every question and dialog shows
    inside it, on its DialogHost, and what the menus and buttons ask of the plug-in is done by its
    EditorActions. Message thread only.
*/
class ThornvaleAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::ChangeListener,
                                      public juce::Button::Listener,
                                      public juce::MultiTimer
{
public:
    enum TimerIds
    {
        pedalTimer = 0,
        updateNoticeTimer = 1,
        pedalOptionsTimer = 2
    };
    enum OpenMenu
    {
        noMenu = 0,
        presetMenu = 1,
        settingsMenu = 2
    };

    ThornvaleAudioProcessorEditor (ThornvaleAudioProcessor& processor, AudioValueTreeState& parameters);
    ~ThornvaleAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override;
    void timerCallback (int timerId) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void updatePresetLabel();
    void updateSlotButtons();

    //==============================================================================
    /** The preset menu as it would open now: the library's presets (PresetMenu), "Show in
        Finder..." and "Rescan Presets". */
    juce::PopupMenu buildPresetMenu();
    /** The settings menu as it would open now (altKeyHeld: as with Alt held). */
    juce::PopupMenu buildSettingsMenu (bool altKeyHeld);

    /** Shows a file or folder in the desktop's file manager (tests replace it). */
    std::function<void (const juce::File&)> revealToUser;

    /** Whether the settings menu offers "Pro Tools Setup": inside Pro Tools. */
    bool offerProToolsSetup;

    PresetMenu& getPresetMenu() noexcept { return presets; }

    //==============================================================================
    // clang-format off
    ThornvaleAudioProcessor& getProcessor() noexcept   { return audioProcessor; }
    PedalComponent& getPedal() noexcept                { return *pedal; }
    DialogHost& getDialogs() noexcept                  { return dialogs; }
    EditorActions& getActions() noexcept               { return actions; }
    int getOpenMenu() const noexcept                   { return openMenu; }
    // clang-format on

    // clang-format off
    juce::ImageButton& getPreviousButton() noexcept    { return previousButton; }
    juce::ImageButton& getNextButton() noexcept        { return nextButton; }
    juce::ImageButton& getSaveSlotButton (int slot) noexcept    { return slot == 0 ? saveAButton : saveBButton; }
    juce::ImageButton& getRecallSlotButton (int slot) noexcept  { return slot == 0 ? recallAButton : recallBButton; }
    juce::ImageButton& getSavePresetButton() noexcept  { return savePresetButton; }
    juce::ImageButton& getTransferButton() noexcept    { return transferButton; }
    juce::ImageButton& getSettingsButton() noexcept    { return settingsButton; }
    juce::TextButton& getPresetNameButton() noexcept   { return presetNameButton; }
    StatusButton& getStatusButton() noexcept           { return statusButton; }
    // clang-format on

    /** The menu-bar layout: (x, width) of each button, y 10, height 26. */
    static constexpr int menuBarY = 10, menuBarHeight = 26;

private:
    void showPresetMenu();
    void showSettingsMenu (bool altKeyHeld);
    /** Shows menu (which: presetMenu or settingsMenu) under screenArea; its close callback calls menuClosed. */
    void showMenu (juce::PopupMenu menu, int which, juce::Rectangle<int> screenArea, int minimumWidth);
    void menuClosed (int menu);

    /** The look-and-feel objects, one set for the process while any editor holds it; the theme
        is the default look meanwhile. */
    struct Looks
    {
        // clang-format off
        Looks()    { juce::LookAndFeel::setDefaultLookAndFeel (&theme); }
        ~Looks()   { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
        // clang-format on

        ThornvaleLookAndFeel theme;
        MenuLookAndFeel menu;
        MenuWithHeaderLookAndFeel headerMenu;
        HighlightButtonLookAndFeel highlight;
    };

    // First, so that every component that uses them goes before them.
    juce::SharedResourcePointer<Looks> looks;

    std::unique_ptr<PedalComponent> pedal;
    ThornvaleAudioProcessor& audioProcessor;
    AudioValueTreeState& tree;

    juce::Image chassisImage, menuBarImage, logoImage, hamburgerOpenImage;

    juce::ImageButton previousButton, nextButton, saveAButton, recallAButton, saveBButton, recallBButton,
        savePresetButton, transferButton, settingsButton;
    juce::TooltipWindow tooltipWindow { nullptr, 700 };
    PresetMenu presets;

    juce::TextButton presetNameButton;
    juce::ImageButton presetBackground;
    StatusButton statusButton;
    DialogHost dialogs;
    EditorActions actions;

    int openMenu = noMenu;
    int openMenuAtPress = noMenu;
    juce::Button* pressedButton = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ThornvaleAudioProcessorEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThornvaleAudioProcessorEditor)
};
