/*
 * Two question-then-act flows on a DialogHost. Each shows an OK/Cancel question through
 * AlertBoxComponent and, on OK, asks the processor's maintenance object for a reset that backs
 * presets up first. The outcome is then reported through a message on the same host. Both lambdas
 * hold references to host and processor, which must outlive the dialog.
 */
#include "FactoryResets.h"
#include "AlertBoxComponent.h"
#include "PluginProcessor.h"

namespace FactoryResets
{
    void askToResetPresets (DialogHost& host, ThornvaleAudioProcessor& processor)
    {
        // One title serves both the question and the message that follows it.
        static constexpr const char* title = "Reset Factory Presets";

        AlertBoxComponent::showQuestion (host, title, "Reset pedal presets to factory defaults?",
                                         [&host, &processor]
                                         {
                                             // With no pedal connected, nothing is reset and no
                                             // message follows.
                                             if (processor.getDevice() == nullptr)
                                                 return;

                                             // The pedal's presets go to a backup first; without one nothing is reset.
                                             juce::File backup;
                                             const auto reset = processor.getMaintenance().resetFactoryPresets (backup);
                                             AlertBoxComponent::showMessage (
                                                 host, title,
                                                 reset.failed()
                                                     ? reset.getErrorMessage() + "\n\nThe presets were not reset."
                                                     : "The pedal's presets were backed up in\n"
                                                           + backup.getFullPathName());
                                         });
    }

    void askToResetFirmware (DialogHost& host, ThornvaleAudioProcessor& processor)
    {
        static constexpr const char* title = "Reset Firmware to Factory Version";

        AlertBoxComponent::showQuestion (
            host, title, "Reset pedal firmware to the original version?",
            [&host, &processor]
            {
                if (processor.getDevice() == nullptr)
                    return;

                juce::File backup;

                // Only a failure shows a message; a firmware reset that starts reports nothing
                // here.
                if (const auto reset = processor.getMaintenance().resetFactoryFirmware (backup); reset.failed())
                    AlertBoxComponent::showMessage (host, title,
                                                    reset.getErrorMessage() + "\n\nThe firmware was not reset.");
            });
    }
}
