/*
 * Shows one box at a time inside the owner component. Each alert_ function builds a box whose
 * result function calls box.reset(), then hands it to show(); the transfer window is the exception
 * and goes straight into box. DecoratedAlertBox adds a glass overlay, then the box and its drop
 * shadow, to the owner, and showing any new box first resets the old one. Follow-up messages after
 * a question are posted with callAsync, because the question's own lambda resets the box once the
 * caller's function returns.
 */
#include "AlertManager.h"
#include "FirmwareUpdateComponent.h"
#include "FileChooserComponent.h"
#include "PresetTransferWindow.h"
#include "PluginProcessor.h"
#include "PedalOptionsComponent.h"
#include "ProToolsSetupComponent.h"

AlertManager::AlertManager (juce::Component& owner, ThornvaleAudioProcessor& processorToUse, PresetMenu& presetsToOffer)
    : processor (processorToUse), presets (presetsToOffer), box (owner)
{
}

AlertManager::~AlertManager()
{
    // Takes the overlay, shadow and box out of the owner while this object still exists, since
    // every box's result function captures this.
    box.reset();
}

//==============================================================================
void AlertManager::DecoratedAlertBox::activate()
{
    shadow = std::make_unique<juce::DropShadower> (juce::DropShadow (juce::Colours::black, 20, { 5, 5 }));

    overlay = std::make_unique<GlassOverlayComponent>();
    // The overlay covers the owner's area as sized at this moment, e.g. 0, 0, 500, 300 for a 500
    // by 300 owner.
    overlay->setBounds (0, 0, owner.getWidth(), owner.getHeight());
    owner.addAndMakeVisible (overlay.get());

    // Added after the overlay, so the box sits above it in the owner's child order; the shadow
    // attaches only once the box is a child.
    owner.addAndMakeVisible (component.get());
    shadow->setOwner (component.get());
}

void AlertManager::DecoratedAlertBox::reset()
{
    // With nothing shown it returns at once, so a second reset, or one before any box, changes
    // nothing.
    if (component == nullptr)
        return;

    shadow.reset();
    overlay.reset();
    owner.removeChildComponent (component.get());
    component.reset();   // the box goes with its last reference
}

//==============================================================================
AlertBoxComponent& AlertManager::show (std::unique_ptr<AlertBoxComponent> newBox, int width, int height)
{
    // The reference is taken before release() hands ownership to the shared pointer, so it stays
    // usable for the return value.
    auto& shown = *newBox;
    // There is only one slot: any earlier box is closed before the new one is stored.
    box.reset();
    box.component = std::shared_ptr<juce::Component> (newBox.release());
    box.activate();
    // Centred with integer division: a 463 by 103 box in a 500 by 300 owner lands at (18, 98), the
    // odd pixel of 197 dropped.
    shown.setBounds ((ownerWidth() - width) / 2, (ownerHeight() - height) / 2, width, height);
    return shown;
}

AlertBoxComponent& AlertManager::question (const juce::String& title, const juce::String& message,
                                           std::function<void (int)> function)
{
    // The caller's function runs first and the box closes after it, so anything that function
    // shows at once would be closed by this reset; the resets below post their follow-up with
    // callAsync for that reason.
    auto newBox = std::make_unique<AlertBoxComponent> (title, message, [this, function] (int result)
    {
        if (function != nullptr)
            function (result);

        box.reset();
    });

    newBox->addButton (juce::translate ("OK"), 1);
    newBox->addButton (juce::translate ("Cancel"), 0);
    // The size follows the owner: 500 by 300 gives a 463 by 103 question.
    return show (std::move (newBox), ownerWidth() - 37, ownerHeight() / 3 + 3);
}

void AlertManager::alert_withCallback (const juce::String& title, const juce::String& message, std::function<void (int)> function)
{
    question (title, message, std::move (function));
}

void AlertManager::alert_message (const juce::String& title, const juce::String& message)
{
    // Any result closes the message.
    auto newBox = std::make_unique<AlertBoxComponent> (title, message, [this] (int) { box.reset(); });
    newBox->addButton (juce::translate ("OK"), 1);
    show (std::move (newBox), ownerWidth() - 37, ownerHeight() / 3 + 3);
}

void AlertManager::alert_resetFactoryPresets()
{
    question ("Reset Factory Presets", "Reset pedal presets to factory defaults?", [this] (int result)
    {
        // Cancel (0), or no pedal connected, just closes the question without a message.
        if (result != 1 || processor.getDevice() == nullptr)
            return;

        // The pedal's presets go to a backup first; without one nothing is reset. Either way the
        // question closes after this function, and what happened replaces it.
        juce::File backup;
        const auto reset = processor.getMaintenance().resetFactoryPresets (backup);
        const auto text = reset.failed() ? reset.getErrorMessage() + "\n\nThe presets were not reset."
                                         : "The pedal's presets were backed up in\n" + backup.getFullPathName();

        // The SafePointer watches the owner, so if the editor is deleted before the posted call
        // runs, no message is shown and this is not used.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (&box.owner), this, text]
        {
            if (safe != nullptr)
                alert_message ("Reset Factory Presets", text);
        });
    });
}

void AlertManager::alert_resetFirmware()
{
    question ("Reset Firmware to Factory Version", "Reset pedal firmware to the original version?", [this] (int result)
    {
        if (result != 1 || processor.getDevice() == nullptr)
            return;

        juce::File backup;
        // A successful start shows nothing further here; only a failure gets a message.
        const auto reset = processor.getMaintenance().resetFactoryFirmware (backup);

        if (reset.failed())
        {
            // After this function the question closes; the reason replaces it then.
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (&box.owner), this, why = reset.getErrorMessage()]
            {
                if (safe != nullptr)
                    alert_message ("Reset Firmware to Factory Version", why + "\n\nThe firmware was not reset.");
            });
        }
    });
}

void AlertManager::alert_savePreset (const juce::String& title, std::function<juce::String (juce::File&, const juce::String&)> save)
{
    // Any result closes the dialog.
    auto newBox = std::make_unique<FileChooserComponent> (title, [this] (int) { box.reset(); });
    auto& chooser = *newBox;
    // Shown before it is configured, so the name editor can already be on screen when focus is
    // requested below.
    show (std::move (newBox), ownerWidth() - 77, ownerHeight() / 3 + 3);

    chooser.saveFunction = std::move (save);
    chooser.maxNameLength = 15;
    chooser.populateInitial();

    if (auto* editor = chooser.getNameEditor(); editor != nullptr && editor->isShowing())
        editor->grabKeyboardFocus();
}

void AlertManager::alert_presetTransfer()
{
    // Built as a shared pointer and placed in box directly instead of through show(), so it keeps
    // its own size and only its position is set: a 500-wide owner puts its left edge at 145, 52
    // pixels down.
    auto window = std::make_shared<PresetTransferWindow> (processor, presets, [this] (int) { box.reset(); });
    box.reset();
    box.component = window;
    box.activate();
    window->setTopLeftPosition (ownerWidth() / 2 - 105, 52);
}


void AlertManager::alert_updateFirmware (UpdateOffer query, juce::PropertySet& settings)
{
    auto dialog = std::make_unique<FirmwareUpdateComponent> (processor, std::move (query), settings, [this] (int) { box.reset(); });
    // Taller than a question: a 300-high owner gives 300 * 1.2 / 3 + 3 = 123 pixels, and a
    // 500-wide one a width of 423.
    show (std::move (dialog), ownerWidth() - 77, (int) (ownerHeight() * 1.2 / 3 + 3));
}

void AlertManager::alert_keptFirmwareUpdate (juce::PropertySet& settings)
{
    // The dialog opens on an offer (which starts nothing), then turns to the update it shows.
    UpdateOffer offer;
    offer.code = UpdateOffer::firmwareUpdateRequired;
    auto dialog = std::make_unique<FirmwareUpdateComponent> (processor, offer, settings, [this] (int) { box.reset(); });
    // With no update kept by the processor, the dialog stays on the embedded-firmware offer.
    dialog->showKeptUpdate();
    show (std::move (dialog), ownerWidth() - 77, (int) (ownerHeight() * 1.2 / 3 + 3));
}

void AlertManager::alert_pedalOptions (juce::ValueTree settings, bool mustCalibrate, PedalOptionsComponent::Owner& owner)
{
    auto newBox = std::make_unique<PedalOptionsComponent> (settings, mustCalibrate, owner, [this] (int result)
    {
        // Any other result leaves the options open.
        if (result == PedalOptionsComponent::doneResult)
            box.reset();
    });

    show (std::move (newBox), ownerWidth() - 77, ownerHeight() * 3 / 4 - 20);
}

void AlertManager::alert_setupProTools (const juce::String& portLine)
{
    auto newBox = std::make_unique<ProToolsSetupComponent> (portLine, [this] (int result)
    {
        // Only result 0 closes the wizard; other results keep it up.
        if (result == 0)
            box.reset();
    });

    show (std::move (newBox), ownerWidth() - 77, ownerHeight() * 3 / 5 - 20);
}

