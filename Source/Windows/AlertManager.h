#pragma once

#include "AlertBoxComponent.h"
#include "PedalOptionsComponent.h"
#include "GlassOverlayComponent.h"
#include "Updates/UpdateOffer.h"

class ThornvaleAudioProcessor;
class PresetMenu;

/** Shows the editor's questions and dialogs inside the editor, one at a time: it darkens the
    editor with a glass overlay, gives the box a drop shadow and puts it on top; the box's result
    function closes it. While a box is up (isShowing()), the editor ignores its menu-bar buttons;
    the knobs behind the overlay keep working. Message thread.
*/
class AlertManager
{
public:
    /** presets: what the preset transfer window's Send page offers (outlives this). */
    AlertManager (juce::Component& owner, ThornvaleAudioProcessor& processor, PresetMenu& presets);
    ~AlertManager();

    /** One box at a time: the one shown, its shadow and the overlay under it. */
    struct DecoratedAlertBox
    {
        explicit DecoratedAlertBox (juce::Component& ownerToUse) : owner (ownerToUse) {}

        /** Shows component (set just before) over a fresh overlay, with a fresh shadow. */
        void activate();
        /** Closes what is shown: the shadow and the overlay go, the box leaves the owner. */
        void reset();

        std::shared_ptr<juce::Component> component;
        juce::Component& owner;
        std::unique_ptr<juce::DropShadower> shadow;
        std::unique_ptr<GlassOverlayComponent> overlay;
    };

    bool isShowing() const noexcept                  { return box.component != nullptr; }
    juce::Component* getCurrentBox() const noexcept  { return box.component.get(); }
    void close()                                     { box.reset(); }

    /** A question with "OK" (1) and "Cancel" (0): function gets the result, then the box closes. */
    void alert_withCallback (const juce::String& title, const juce::String& message, std::function<void (int)> function);
    /** A message with "OK" alone. */
    void alert_message (const juce::String& title, const juce::String& message);

    /** On "OK": the pedal in use restores its factory presets. */
    void alert_resetFactoryPresets();
    /** On "OK": the pedal's presets are backed up, then it restores its factory firmware; a failed
        backup stops it, and the box that follows says why. */
    void alert_resetFirmware();

    /** The save-preset dialog (FileChooserComponent, names of at most 15 characters): save gets
        the file inside the user folder and the name, and returns "" when the preset was written,
        else why not, which the dialog shows (the name stays, to try again). */
    void alert_savePreset (const juce::String& title, std::function<juce::String (juce::File&, const juce::String&)> save);

    /** The preset transfer window (PresetTransferWindow), at the top of the owner. */
    void alert_presetTransfer();

    /** The update dialog (FirmwareUpdateComponent): at the offer of query (codes 2, 3, 4), else
        with an online check; settings hold "checkForUpdates" and outlive the dialog. */
    void alert_updateFirmware (UpdateOffer query, juce::PropertySet& settings);
    /** The update dialog on the firmware update the processor keeps (a closed window started it). */
    void alert_keptFirmwareUpdate (juce::PropertySet& settings);

    /** The device options of a pedal, on its settings tree, asking owner (which outlives them)
        for a calibration and the figures shown: "Done" closes them. */
    void alert_pedalOptions (juce::ValueTree settings, bool mustCalibrate, PedalOptionsComponent::Owner& owner);

    /** The Pro Tools setup wizard for a pedal whose MIDI port is portLine (the port's name cut
        right after the pedal's name). */
    void alert_setupProTools (const juce::String& portLine);

    /** The owner's size, for the boxes' sizes. */
    int ownerWidth() const    { return box.owner.getWidth(); }
    int ownerHeight() const   { return box.owner.getHeight(); }

private:
    /** Stores and shows a box of that size, centred in the owner. */
    AlertBoxComponent& show (std::unique_ptr<AlertBoxComponent> newBox, int width, int height);
    AlertBoxComponent& question (const juce::String& title, const juce::String& message, std::function<void (int)> function);

    ThornvaleAudioProcessor& processor;
    PresetMenu& presets;
    DecoratedAlertBox box;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlertManager)
};
