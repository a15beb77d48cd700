// Renders the plug-in's window to PNG files in a few telling states, for the README and for
// anyone who wants to see the plug-in before building it:
//   editor-no-pedal.png         no pedal connected
//   editor-audio-clipping.png   a pedal in audio mode, both clip LEDs lit, a modified preset
//   editor-audio-unavailable.png  that pedal's card gone: a controller only, the status button says so
//   editor-alert.png            a question open over the window
//   editor-options.png          the device options of the pedal, with the host playing
//   editor-update.png           the update dialog offering the firmware the plug-in carries
//   editor-transfer.png         the preset transfer window open, two factory presets picked
//   editor-settings-menu.png    the settings menu open on "About Hardware", a pedal in audio mode
//
//   thornvale_editor_pictures [--scale 1|2] FOLDER
//
// It runs in a scratch home with a simulated pedal; no display is needed, except for the menu's
// picture (the framework places a menu on a display), which is left out without one.

#include "Editor/PluginEditor.h"
#include "Platform/AudioDeviceEvents.h"
#include "Updates/FirmwareImage.h"
#include "PluginProcessor.h"
#include "Windows/FactoryResets.h"
#include "Windows/FirmwareUpdateComponent.h"
#include "Windows/PresetTransferWindow.h"
#include "Simulator/SimulatedPedals.h"
#include "Windows/PedalOptionsComponent.h"
#include "TemporaryHome.h"
#include "ToolCommandLine.h"
#include "ToolJob.h"
#include <iostream>

namespace
{
    using ToolJob::onMessageThread;
    using ToolJob::waitUntil;

    bool write (ThornvaleAudioProcessorEditor& editor, const juce::File& file, float scale)
    {
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
        juce::PNGImageFormat png;
        juce::MemoryOutputStream out;

        if (! png.writeImageToStream (image, out))
            return false;

        // Through a temporary file: never half a picture in place of the old one.
        juce::TemporaryFile temporary (file);
        return temporary.getFile().replaceWithData (out.getData(), out.getDataSize())
            && temporary.overwriteTargetFileWithTemporary();
    }

    int render (const juce::File& folder, float scale)
    {
        std::unique_ptr<ThornvaleAudioProcessor> processor;
        std::unique_ptr<ThornvaleAudioProcessorEditor> editor;
        juce::StringArray written;
        bool ok = true;

        auto shoot = [&] (const char* name)
        {
            const auto file = folder.getChildFile (name);
            ok = onMessageThread (
                     [&]
                     {
                         editor->timerCallback (ThornvaleAudioProcessorEditor::pedalTimer);
                         return write (*editor, file, scale);
                     })
              && ok;
            written.add (file.getFullPathName());
        };

        onMessageThread (
            [&]
            {
                Platform::getInstance().setRealPortsEnabled (false);
                Platform::getInstance().getSimulatedPedals().addPedal ("TVL-5EED");
                processor = std::make_unique<ThornvaleAudioProcessor>();
                processor->getOnlineUpdater().cancelWaiting();
                processor->setCurrentProgram (
                    processor->getLibrary().getFactoryPresets().isEmpty() ? 0 : PresetLibrary::firstFactoryProgram);
                editor.reset (dynamic_cast<ThornvaleAudioProcessorEditor*> (processor->createEditorIfNeeded()));
            });

        shoot ("editor-no-pedal.png");

        onMessageThread (
            [&]
            {
                processor->getDeviceManager().scanForDevices();
                processor->getSession().setUsbDevice ("TVL-5EED", UsbDevice::audio);
            });

        if (! waitUntil (
                [&]
                {
                    auto* d = processor->getDevice();
                    return d != nullptr && d->getMode() == UsbDevice::audio;
                },
                5000))
        {
            std::cerr << "thornvale_editor_pictures: the simulated pedal did not answer" << std::endl;
            ok = false;
        }

        onMessageThread (
            [&]
            {
                processor->getParameterState().getParameter ("ton")->set (96,
                                                                          GestureTracker::sourceEditor);   // modified
                juce::AudioBuffer<float> loud (2, 64);
                loud.clear();
                loud.setSample (0, 1, 1.0f);
                loud.setSample (1, 1, -1.0f);

                if (auto* d = processor->getDevice())
                    d->getClipDetector().feed (loud);   // as the host's audio thread does with the pedal's audio
            });
        waitUntil ([&] { return processor->getPrograms().getLoaded().modified; }, 2000);
        shoot ("editor-audio-clipping.png");

        // The settings menu as a click on its button opens it (its windows live inside the
        // editor), with "About Hardware" opened through the menu's own keys. It is shot at once:
        // a process not in front (under Xvfb) soon sees its open menu close itself.
        if (onMessageThread ([] { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }))
        {
            const auto file = folder.getChildFile ("editor-settings-menu.png");
            ok = onMessageThread (
                     [&]
                     {
                         editor->timerCallback (ThornvaleAudioProcessorEditor::pedalTimer);
                         editor->buttonClicked (&editor->getSettingsButton());
                         juce::Component* menu = nullptr;

                         for (auto* child : editor->getChildren())
                             if (child->getName() == "menu")
                                 menu = child;

                         if (menu == nullptr)
                             return false;

                         for (auto key : { juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::rightKey })
                             menu->keyPressed (juce::KeyPress (key));

                         const bool written = write (*editor, file, scale);
                         juce::PopupMenu::dismissAllActiveMenus();
                         return written;
                     })
              && ok;
            written.add (file.getFullPathName());
        }
        else
        {
            std::cout << "thornvale_editor_pictures: no display, so no picture of the settings menu" << std::endl;
        }

        onMessageThread ([&] { FactoryResets::askToResetPresets (editor->getDialogs(), *processor); });
        shoot ("editor-alert.png");

        onMessageThread (
            [&]
            {
                editor->getDialogs().close();
                processor->prepareToPlay (48000.0, 512);   // the host plays: its block and the latency show

                if (auto* d = processor->getDevice())
                    d->getSettings().extraLatency.setValue (43, nullptr);   // as a calibration left it

                editor->getActions().showPedalOptions();
            });
        waitUntil ([&] { return processor->getBlockPath().getLatency() > 0; }, 2000);
        onMessageThread (
            [&]
            {
                if (auto* options = dynamic_cast<PedalOptionsComponent*> (editor->getDialogs().getCurrentBox()))
                    options->updateUI();
            });
        shoot ("editor-options.png");

        onMessageThread (
            [&]
            {
                UpdateOffer offer;
                offer.code = UpdateOffer::firmwareUpdateRequired;
                offer.version = FirmwareImage::getFirmwareVersion();
                editor->getDialogs().close();
                // As a user sees it by default (the scratch home turns the check off).
                processor->getSettingsFile()->setValue (UpdateCheck::checkForUpdatesKey, true);
                FirmwareUpdateComponent::show (editor->getDialogs(), *processor, offer, *processor->getSettingsFile());
            });
        shoot ("editor-update.png");

        onMessageThread (
            [&]
            {
                editor->getDialogs().close();
                PresetTransferWindow::show (editor->getDialogs(), *processor, editor->getPresetMenu());

                if (auto* window = dynamic_cast<PresetTransferWindow*> (editor->getDialogs().getCurrentBox()))
                {
                    auto& page = window->getTransferComponent().getSendPage();

                    // The first two factory presets, picked for slots 1 and 4.
                    for (auto [slot, index] : { std::pair (1, 0), std::pair (4, 1) })
                        if (auto* preset = processor->getLibrary().getFactoryPresets()[index])
                            page.getRow (slot).setPreset (
                                std::make_shared<PresetFormat> (preset->toVar(), preset->getName()));

                    window->getTransferComponent().updateUI();
                }
            });
        shoot ("editor-transfer.png");

        // The pedal's card goes away while its MIDI stays: a controller only, and the status
        // button says so. Shot last, so that it changes nothing in the other pictures.
        onMessageThread (
            [&]
            {
                editor->getDialogs().close();

                if (auto* d = processor->getDevice())
                {
                    Platform::getInstance().getSimulatedPedals().findPedal ("TVL-5EED")->setAudioPresent (false);
                    d->getAudioStream().audioDeviceError (AudioDeviceEvents::gone);
                    d->timerCallback (UsbDevice::keepAliveTimer);
                    editor->timerCallback (ThornvaleAudioProcessorEditor::updateNoticeTimer);
                }
            });
        shoot ("editor-audio-unavailable.png");

        onMessageThread (
            [&]
            {
                processor->releaseResources();
                processor->editorBeingDeleted (editor.get());
                editor.reset();
                processor.reset();
                Platform::getInstance().getSimulatedPedals().removeAllPedals();
            });

        for (auto& f : written)
            std::cout << f << std::endl;

        return ok ? 0 : 1;
    }

    int run (ToolCommandLine& commandLine)
    {
        const auto scale = (float) commandLine.takeNumber ("--scale", 1.0, 1.0, 2.0);
        const auto positionals = commandLine.takePositionals (1);

        if (positionals.isEmpty())
            commandLine.fail ("the folder to write to is missing");

        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (positionals[0]);

        if (! folder.isDirectory() && folder.createDirectory().failed())
        {
            std::cerr << "thornvale_editor_pictures: cannot make " << folder.getFullPathName() << std::endl;
            return 1;
        }

        const TemporaryHome home;
        juce::ScopedJuceInitialiser_GUI juce;
        return ToolJob::run ("Editor pictures", [folder, scale] { return render (folder, scale); });
    }
}

int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary = "Renders the plug-in's window to PNG files: with no pedal, with a pedal in audio mode that clips\n"
                   "on both channels and a modified preset, with a question open, with the device options open, with "
                   "the update dialog open,\n"
                   "and with the preset transfer window open. No display is needed.";
    help.usage = { "[--scale 1|2] FOLDER" };
    help.details = "Options:\n"
                   "  --scale N    1 for 480 x 660 pictures (default), 2 for 960 x 1320\n"
                   "\n"
                   "Exit codes: 0 written, 1 something failed, 2 the command line was refused.";
    help.examples = { "docs/images", "--scale 2 /tmp/pictures" };
    return ToolCommandLine::run (argc, argv, help, run);
}
