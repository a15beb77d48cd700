#pragma once

#include "AlertBoxComponent.h"
#include "GlassOverlayComponent.h"
#include "Devices/VersionQuery.h"

class ThornvaleAudioProcessor;

/** Shows the editor's questions and dialogs inside the editor, one at a time: it darkens the
    editor with a glass overlay, gives the box a drop shadow and puts it on top; the box's result
    function closes it. While a box is up (isShowing()), the editor ignores its menu-bar buttons;
    the knobs behind the overlay keep working. Message thread.
*/
class AlertManager
{
public:
    AlertManager (juce::Component& owner, ThornvaleAudioProcessor& processor);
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

    /** Asks for a preset name (at most maxLength characters) and calls save with it; save returns
        "" when the preset was written, else why not, which the box shows (the name stays, to try
        again). Return saves, Escape cancels. */
    void alert_savePreset (const juce::String& title, int maxLength, std::function<juce::String (const juce::String&)> save);

    /** The device options (for now: the notice that the pedal's latency has not been measured). */
    void alert_pedalOptions();

    /** The update dialog for what result offers: code 2, a firmware update the pedal needs; code
        0, the check for a newer plug-in (for now: a notice of what will open here). */
    void alert_updateFirmware (const VersionQuery& result, juce::PropertiesFile* settings);

    /** The question that sets Pro Tools up for the pedal whose MIDI port line is portLine (for
        now: a notice of what will open here). */
    void alert_setupProTools (const juce::String& portLine);

    /** The owner's size, for the boxes' sizes. */
    int ownerWidth() const    { return box.owner.getWidth(); }
    int ownerHeight() const   { return box.owner.getHeight(); }

private:
    /** Stores and shows a box of that size, centred in the owner. */
    AlertBoxComponent& show (std::unique_ptr<AlertBoxComponent> newBox, int width, int height);
    AlertBoxComponent& question (const juce::String& title, const juce::String& message, std::function<void (int)> function);

    ThornvaleAudioProcessor& processor;
    DecoratedAlertBox box;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlertManager)
};
