#pragma once

#include "SettingsMenu.h"
#include "StatusButton.h"
#include "Windows/DialogHost.h"
#include "Windows/PedalOptionsComponent.h"

class ThornvaleAudioProcessor;

/** What the editor's settings menu, status button, save button and device options ask of the
    plug-in, each answered on the editor's DialogHost: the settings menu's items
    (SettingsMenu::Actions), the device options' calibration and figures
    (PedalOptionsComponent::Owner), saving a user preset, what a click on the status button
    explains, and the update a closed window started. The editor owns it; the processor, the
    dialog host and the status button outlive it. Message thread.
*/
class EditorActions final : public SettingsMenu::Actions,
                            public PedalOptionsComponent::Owner
{
public:
    EditorActions (ThornvaleAudioProcessor& processor, DialogHost& dialogs, StatusButton& statusButton);

    // SettingsMenu::Actions
    void choosePedal (const juce::String& name, UsbDevice::Mode mode) override;
    void resetFactoryPresets() override;
    void resetFactoryFirmware() override;
    void showUpdates (UpdateOffer query) override;
    /** The device options of the pedal in use; without one, nothing. */
    void showPedalOptions() override;
    void setUpProTools (const juce::String& pedalName) override;

    // PedalOptionsComponent::Owner
    bool startCalibration() override;
    PedalOptionsComponent::Figures figures() override;

    /** The save-preset dialog: the program's current values saved under the name typed, then
        loaded as the current program. */
    void savePreset();
    /** A click on the status button: what its notice is about, else the update dialog. */
    void explainStatus();
    /** The update dialog on the firmware update the processor keeps, if it keeps one. */
    void showKeptUpdate();

private:
    ThornvaleAudioProcessor& processor;
    DialogHost& dialogs;
    StatusButton& statusButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorActions)
};
