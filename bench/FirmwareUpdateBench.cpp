// Time of a firmware update with the plug-in's embedded image against the simulated pedal, from
// EnterBootloader to "Update complete" (the pedal back with the new version) and to the pedal
// being in use again, and the pacing of the messages as the pedal's bootloader saw them (the floor
// is 1121 messages x 10 ms = 11.2 s). First, what loading and checking an update costs the message
// thread: the embedded image, and a file at the size bound.
//
//   thornvale_bench_firmware
//   thornvale_bench_firmware --help

#include "PluginProcessor.h"
#include "TemporaryHome.h"
#include "MessageLoop.h"
#include "Devices/FirmwareFormat.h"
#include "Updates/FirmwareImage.h"
#include "Platform/Platform.h"
#include "Simulator/SimulatedPedals.h"
#include "ToolCommandLine.h"
#include <iostream>

namespace
{
    // Records only that the update's thread has finished; runBench pumps the message loop until
    // `ended` turns true and then reads the result from the update's controller.
    struct Ended : ThreadWithProgress::Listener
    {
        // The success flag is ignored here, because the outcome is read later with getOutcome().
        void threadComplete (bool) override { ended = true; }
        bool ended = false;
    };

    /** The best of a few loads, in milliseconds. */
    double timeLoad (const juce::String& file, const juce::MemoryBlock& data, FirmwareUpdateTask::Update& update)
    {
        // Starts far above any real load time, so the first of the five runs always replaces it.
        double best = 1.0e9;

        // Each pass overwrites `update`, so the caller sees the result of the fifth load only.
        for (int i = 0; i < 5; ++i)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            // Exactly one of the two sources is given: either a path with empty data, or data with
            // an empty path.
            update = FirmwareUpdateTask::load (file, data);
            best = juce::jmin (best, juce::Time::getMillisecondCounterHiRes() - start);
        }

        return best;
    }

    void benchLoading (const TemporaryHome& home)
    {
        FirmwareUpdateTask::Update update;
        // An empty path with the embedded payload loads the image straight from memory.
        const auto embedded = timeLoad ({}, FirmwareImage::getPayload(), update);
        const auto embeddedOk = update.wasOk();

        // About the largest firmware a file may hold: blocks of 127 bytes of code take 157 bytes.
        const int codeSize = (int) (FirmwareUpdateTask::maxFileBytes / 158 * 127);
        // The block count rounds up so that a partial last block is still counted: for example,
        // 300 bytes of code give (300 + 126) / 127 = 3 blocks.
        const auto payload = FirmwareFormat::buildPayload (FirmwareFormat::makeCode (0x010300, 1, codeSize), 0x010300,
                                                           (codeSize + 126) / 127);
        // The file goes into the temporary home's folder, so nothing is written outside it.
        const auto file = home.getFolder().getChildFile ("largest.syx");
        file.replaceWithData (payload.getData(), payload.getSize());
        // This time a path with empty data, so the file is read and checked from disk.
        const auto largest = timeLoad (file.getFullPathName(), {}, update);

        // `embeddedOk` was captured before the second timeLoad overwrote `update`; the second
        // line's wasOk() therefore reports the file at the bound.
        std::cout << "Loading and checking an update (the message thread's share; best of 5)\n"
                  // clang-format off
                  << "  the embedded image (" << FirmwareImage::payloadSize << " bytes):   " << juce::String (embedded, 2) << " ms"
                  << (embeddedOk ? "" : " FAILED") << "\n"
                  << "  a file at the bound (" << (int) payload.getSize() << " bytes): " << juce::String (largest, 2) << " ms"
                  << (update.wasOk() ? "" : " FAILED") << "\n" << std::endl;
        // clang-format on
    }

    int runBench (ToolCommandLine& commandLine)
    {
        // Takes no positional arguments.
        commandLine.takePositionals (0);
        // Declared before the JUCE initialiser, so it is destroyed after it.
        const TemporaryHome home;
        juce::ScopedJuceInitialiser_GUI juce;
        // With real ports off, the device scan finds only simulated pedals.
        Platform::getInstance().setRealPortsEnabled (false);
        benchLoading (home);

        SimulatedPedal::Options options;
        // The pedal starts on a firmware version set here; the version read back after the update
        // is printed next to the result.
        options.firmwareVersion = 0x010200;
        auto& pedal = Platform::getInstance().getSimulatedPedals().addPedal ("TVL-5EED", options);

        // Stays 1 on every early return; only a completed update that delivered every message sets
        // 0.
        int exitCode = 1;
        {
            // The processor lives in this inner scope, so it is destroyed before the simulated
            // pedals are removed.
            ThornvaleAudioProcessor processor;
            processor.getDeviceManager().scanForDevices();
            processor.getSession().setUsbDevice ("TVL-5EED", UsbDevice::control);

            // The preset table having been read shows that the pedal answers over its control
            // interface; the wait gives up after 5 s.
            if (! MessageLoop::pumpUntil ([&] { return processor.getSession().hasReadPresetTable(); }, 5000))
            {
                std::cerr << "The simulated pedal did not answer." << std::endl;
                return 1;
            }

            Ended listener;
            // Timing starts just before the update is asked for, so the reported span includes the
            // entry into the bootloader.
            const auto start = juce::Time::getMillisecondCounterHiRes();
            auto update = processor.getMaintenance()
                              .startFirmwareUpdate (PedalMaintenance::FirmwareSource::embeddedImage(), &listener);

            // A null controller means the update was refused, and `error` says why.
            if (update.controller == nullptr)
            {
                std::cerr << update.error << std::endl;
                return 1;
            }

            // The timeout is not checked here; a run that ran out of time shows up as an outcome
            // other than complete.
            MessageLoop::pumpUntil ([&] { return listener.ended; }, 120000);
            const auto complete = juce::Time::getMillisecondCounterHiRes();
            // "In use again" means the device has reappeared and reports a non-zero firmware
            // version; the wait is bounded at 10 s.
            MessageLoop::pumpUntil (
                [&]
                {
                    auto* d = processor.getDevice();
                    return d != nullptr && d->getFirmwareVersion() != 0;
                },
                10000);
            const auto back = juce::Time::getMillisecondCounterHiRes();
            // Counted by the simulated bootloader itself, so the count is what arrived, not what
            // was sent.
            const auto messages = pedal.getBootMessagesReceived();
            const auto firstToLast = complete - start;

            // The floor allows 10 ms per message: for 1121 messages, 1121 × 0.01 = 11.21 s.
            std::cout << "Firmware update with the embedded image (" << FirmwareImage::numMessages
                      << " messages, "
                      // clang-format off
                      << FirmwareImage::payloadSize << " bytes) against the simulated pedal\n"
                      << "  result:                                 " << (update.controller->getOutcome() == TaskOutcome::complete ? "Update complete" : "FAILED") << "\n"
                      << "  EnterBootloader to \"Update complete\":   " << juce::String (firstToLast / 1000.0, 2) << " s (floor "
                      << juce::String (FirmwareImage::numMessages * 0.01, 2) << " s)\n"
                      << "  EnterBootloader to the pedal in use:    " << juce::String ((back - start) / 1000.0, 2) << " s, firmware "
                      << (processor.getDevice() != nullptr ? Version (processor.getDevice()->getFirmwareVersion()).toString() : juce::String ("none")) << "\n"
                      << "  messages taken by the bootloader:       " << messages << " (refused " << pedal.getBootMessagesRefused() << ")\n"
                      << "  worst gap between two messages:         " << juce::String (pedal.getWorstBootMessageGapMs(), 2) << " ms" << std::endl;
            // clang-format on

            exitCode = update.controller->getOutcome() == TaskOutcome::complete
                            && messages == FirmwareImage::numMessages
                         ? 0
                         : 1;
        }

        // Runs after the processor's scope has closed, so nothing still holds the pedal.
        Platform::getInstance().getSimulatedPedals().removeAllPedals();
        return exitCode;
    }
}

// ToolCommandLine::run parses the arguments, handles --help from `help`, and otherwise calls
// runBench and returns its exit code.
int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary =
        "Updates a simulated pedal's firmware with the plug-in's embedded image, in real time, and prints how\n"
        "long it took and how evenly the messages were paced.";
    // One empty usage line: the tool takes no arguments.
    help.usage = { "" };
    help.details = "Exit codes: 0 the update completed, 1 it did not, 2 the command line was refused.";
    help.examples = { "" };
    return ToolCommandLine::run (argc, argv, help, runBench);
}
