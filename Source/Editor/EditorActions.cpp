/*
 * Turns the editor's clicks into actions on the processor and its held pedal: choosing or giving
 * up a pedal, factory resets, firmware updates, pedal options and calibration, the Pro Tools
 * setup, saving a preset and explaining the status button's notice. Each action fetches the pedal
 * from the processor at the moment it runs and does nothing when none is held. Dialogs open
 * through the shared dialog host. The status button is read and cleared here.
 */
#include "EditorActions.h"
#include "PluginProcessor.h"
#include "Windows/AlertBoxComponent.h"
#include "Windows/FactoryResets.h"
#include "Windows/FirmwareUpdateComponent.h"
#include "Windows/ProToolsSetupComponent.h"
#include "Windows/SavePresetDialog.h"

EditorActions::EditorActions (ThornvaleAudioProcessor& processorToUse, DialogHost& dialogsToUse,
                              StatusButton& statusButtonToUse)
    : processor (processorToUse),
      dialogs (dialogsToUse),
      statusButton (statusButtonToUse)
{
}

//==============================================================================
void EditorActions::choosePedal (const juce::String& name, UsbDevice::Mode mode)
{
    if (statusButton.isAboutFirmware())
        statusButton.setVisible (false);   // it was about the pedal before

    auto* current = processor.getDevice();

    // A second click on the pedal and mode already in use gives the pedal up; any other name or
    // mode switches to it. For example, holding a pedal in audio mode and choosing it in control
    // mode calls setUsbDevice.
    if (current != nullptr && current->getName() == name && current->getMode() == mode)
        processor.getSession().releaseDevice();   // the ticked mode again: give the pedal up
    else
        processor.getSession().setUsbDevice (name, mode);
}

// clang-format off
void EditorActions::resetFactoryPresets()    { FactoryResets::askToResetPresets (dialogs, processor); }
void EditorActions::resetFactoryFirmware()   { FactoryResets::askToResetFirmware (dialogs, processor); }
// clang-format on

void EditorActions::showUpdates (UpdateOffer query)
{
    // Without a settings file no update dialog opens.
    if (auto* settings = processor.getSettingsFile())
        FirmwareUpdateComponent::show (dialogs, processor, std::move (query), *settings);
}

void EditorActions::showPedalOptions()
{
    // The dialog gets this object so it can call back into startCalibration and figures.
    if (auto* device = processor.getDevice())
        PedalOptionsComponent::show (dialogs, device->getSettingsTree(),
                                     PedalOptionsComponent::needsCalibration (*device), *this);
}

void EditorActions::setUpProTools (const juce::String& pedalName)
{
    // The pedal is looked up by name among all connected ones, not only the held one. An unknown
    // name shows nothing.
    if (auto* device = processor.getDeviceManager().findDevice (pedalName))
        ProToolsSetupComponent::show (dialogs,
                                      ProToolsSetupComponent::portLineFor (device->getMidi().getInputInfo().name,
                                                                           pedalName));
}

//==============================================================================
bool EditorActions::startCalibration()
{
    auto* device = processor.getDevice();

    // False tells the caller that no message went out.
    if (device == nullptr)
        return false;

    const juce::uint8 start[] = { 1 };
    // True means only that the request was sent. isCalibrating turns true only once the pedal
    // reports that its measurement has started.
    device->sendSysExMessage (PedalProtocol::systemGroup, PedalProtocol::calibrate, start, 1);
    return true;
}

PedalOptionsComponent::Figures EditorActions::figures()
{
    // Block size and latency come from the block path even without a pedal; the calibration fields
    // then keep their defaults.
    PedalOptionsComponent::Figures f { processor.getBlockPath().getPlannedBlockSize(),
                                       processor.getBlockPath().getLatency() };

    if (auto* device = processor.getDevice())
    {
        f.calibrating = device->isCalibrating();
        // The dialog compares this count with the one it saw before to tell that its calibration
        // has ended.
        f.calibrationsEnded = device->getCalibrationsEnded();
        f.calibrationResult = device->getLastCalibrationResult();
    }

    return f;
}

//==============================================================================
void EditorActions::savePreset()
{
    SavePresetDialog::show (dialogs, "Save User Preset",
                            [this] (juce::File& file, const juce::String& name) -> juce::String
                            {
                                const int program = processor.saveUserPreset (
                                    file,
                                    std::make_unique<PresetFormat> (processor.getPrograms().getCurrentValues (name),
                                                                    name));

                                // A preset the library could not write is no program: nothing is loaded over the sound.
                                if (program < 0)
                                    return "The preset could not be saved to\n" + file.getFullPathName();

                                // Only a written preset becomes the current program. The empty
                                // text returned means no error.
                                processor.setCurrentProgram (program);
                                return {};
                            });
}

void EditorActions::explainStatus()
{
    auto* device = processor.getDevice();

    // The render notice is handled first. A pedal-audio notice with no pedal held falls through to
    // the update dialog, as does any other notice.
    if (statusButton.getNotice() == StatusButton::Notice::renderUsedDrySignal)
    {
        // Read once: the notice goes with this click.
        const auto seconds = processor.getLastRenderDrySeconds();
        processor.forgetLastRenderDrySeconds();
        statusButton.show (StatusButton::Notice::none);
        AlertBoxComponent::showMessage (dialogs, "Render",
                                        "The last render (an export or a bounce) used the dry signal for "
                                            + juce::String (seconds, 1)
                                            + " s: the pedal's audio was not there. "
                                              "Render again once the pedal streams (its light shows audio mode).");
    }
    else if (statusButton.getNotice() == StatusButton::Notice::pedalAudioUnavailable && device != nullptr)
        AlertBoxComponent::showMessage (dialogs, "Pedal Audio",
                                        "The pedal works as a controller only: " + device->getAudioProblem()
                                            + ".\n\nThornvale keeps trying to open its audio device.");
    else
        showUpdates (processor.getVersionQuery());
}

// Without a kept update, or without a settings file, nothing opens.
void EditorActions::showKeptUpdate()
{
    // A firmware update that a closed window started goes on: this window shows it.
    if (processor.getMaintenance().getKeptFirmwareUpdate() != nullptr)
        if (auto* settings = processor.getSettingsFile())
            FirmwareUpdateComponent::showKept (dialogs, processor, *settings);
}
