#include "AlertManager.h"
#include "PluginProcessor.h"

AlertManager::AlertManager (juce::Component& owner, ThornvaleAudioProcessor& processorToUse)
    : processor (processorToUse), box (owner)
{
}

AlertManager::~AlertManager()
{
    box.reset();
}

//==============================================================================
void AlertManager::DecoratedAlertBox::activate()
{
    shadow = std::make_unique<juce::DropShadower> (juce::DropShadow (juce::Colours::black, 20, { 5, 5 }));

    overlay = std::make_unique<GlassOverlayComponent>();
    overlay->setBounds (0, 0, owner.getWidth(), owner.getHeight());
    owner.addAndMakeVisible (overlay.get());

    owner.addAndMakeVisible (component.get());
    shadow->setOwner (component.get());
}

void AlertManager::DecoratedAlertBox::reset()
{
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
    auto& shown = *newBox;
    box.reset();
    box.component = std::shared_ptr<juce::Component> (newBox.release());
    box.activate();
    shown.setBounds ((ownerWidth() - width) / 2, (ownerHeight() - height) / 2, width, height);
    return shown;
}

AlertBoxComponent& AlertManager::question (const juce::String& title, const juce::String& message,
                                           std::function<void (int)> function)
{
    auto newBox = std::make_unique<AlertBoxComponent> (title, message, [this, function] (int result)
    {
        if (function != nullptr)
            function (result);

        box.reset();
    });

    newBox->addButton (juce::translate ("OK"), 1);
    newBox->addButton (juce::translate ("Cancel"), 0);
    return show (std::move (newBox), ownerWidth() - 37, ownerHeight() / 3 + 3);
}

void AlertManager::alert_withCallback (const juce::String& title, const juce::String& message, std::function<void (int)> function)
{
    question (title, message, std::move (function));
}

void AlertManager::alert_message (const juce::String& title, const juce::String& message)
{
    auto newBox = std::make_unique<AlertBoxComponent> (title, message, [this] (int) { box.reset(); });
    newBox->addButton (juce::translate ("OK"), 1);
    show (std::move (newBox), ownerWidth() - 37, ownerHeight() / 3 + 3);
}

void AlertManager::alert_resetFactoryPresets()
{
    question ("Reset Factory Presets", "Reset pedal presets to factory defaults?", [this] (int result)
    {
        if (result == 1)
            if (auto* pedal = processor.getDevice())
                pedal->sendSysExMessage (PedalProtocol::systemGroup, PedalProtocol::resetFactoryPresets);
    });
}

void AlertManager::alert_resetFirmware()
{
    question ("Reset Firmware to Factory Version", "Reset pedal firmware to the original version?", [this] (int result)
    {
        if (result != 1 || processor.getDevice() == nullptr)
            return;

        juce::File backup;
        const auto reset = processor.resetFactoryFirmware (backup);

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

void AlertManager::alert_savePreset (const juce::String& title, int maxLength, std::function<juce::String (const juce::String&)> save)
{
    auto newBox = std::make_unique<AlertBoxComponent> (title, juce::String(), nullptr);
    auto* editor = newBox->addTextEditor ({}, maxLength);
    auto* boxPointer = newBox.get();

    newBox->resultFunction = [this, editor, boxPointer, save] (int result)
    {
        if (result != 1)
        {
            box.reset();
            return;
        }

        const auto name = editor->getText().trim();

        if (name.isEmpty())
        {
            boxPointer->setMessage ("Give the preset a name.", 1);
            boxPointer->updateLayout();
            return;
        }

        const auto failure = save (name);

        if (failure.isEmpty())
        {
            box.reset();
            return;
        }

        boxPointer->setMessage (failure, 1);   // the box stays, with the name, to try again
        boxPointer->updateLayout();
    };

    newBox->addButton ("Save", 1);
    newBox->addButton ("Cancel", 0);
    editor->onReturnKey = [boxPointer] { boxPointer->resultFunction (1); };
    editor->onEscapeKey = [boxPointer] { boxPointer->resultFunction (0); };
    show (std::move (newBox), ownerWidth() - 77, ownerHeight() / 3 + 3);

    if (editor->isShowing())
        editor->grabKeyboardFocus();
}

void AlertManager::alert_pedalOptions()
{
    alert_message ("Device Options", "The latency of this pedal has not been measured yet.\n"
                                     "Measure it in the device options before you record.");
}

void AlertManager::alert_updateFirmware (const VersionQuery& result, juce::PropertiesFile*)
{
    if (result.code == VersionQuery::upToDate)
        alert_message ("Update Plugin", "Checking for a newer plug-in from here\nis not in this version yet.");
    else
        alert_message ("Update Firmware", "Updating the pedal's firmware from here\nis not in this version yet.");
}

void AlertManager::alert_setupProTools (const juce::String& portLine)
{
    alert_message ("Pro Tools Setup", "Setting Pro Tools up for " + portLine + "\nis not in this version yet.");
}
