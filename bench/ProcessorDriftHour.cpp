// One simulated hour through the whole processor, in virtual time, with the simulated pedal in
// pass-through on a drifting clock: stream restarts after lock, and where the pedal's audio lands
// against the dry path (the reported latency) minute by minute.
//
//   thornvale_processor_hour [ppm ...]        (default: -80 80)
//   thornvale_processor_hour --help

#include "PluginProcessor.h"
#include "TemporaryHome.h"
#include "MessageLoop.h"
#include "Platform/Platform.h"
#include "Simulator/SimulatedPedals.h"
#include "Simulator/VirtualTimeDriver.h"
#include "ToolCommandLine.h"
#include <cmath>
#include <iostream>
#include <limits>

namespace
{
    /** The pedal clock offsets the stream follows: each ring's reader corrects its ratio by up to
        this many ppm. */
    const double maxPpm = std::round (AudioIODeviceSource::maxCorrection * 1.0e6);

    // Returns the input signal for an absolute sample index at 48 kHz: 220 Hz at 0.3 plus 1234.5
    // Hz at 0.2. Because it depends only on the index, errorAt can recompute exactly what was fed
    // in at any earlier position.
    float tone (juce::int64 i)
    {
        const double t = (double) i / 48000.0;
        return (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                        + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 1234.5 * t + 0.3));
    }

    int runHours (ToolCommandLine& commandLine)
    {
        std::vector<double> offsets;
        // Every positional argument is read as one clock offset, bounded to plus or minus maxPpm.
        for (const auto& argument : commandLine.takePositionals (std::numeric_limits<int>::max()))
            offsets.push_back (commandLine.toNumber (argument, "the pedal clock offset", -maxPpm, maxPpm, "ppm"));
        // With no arguments, two runs are made: one slow clock and one fast.
        if (offsets.empty())
            offsets = { -80.0, 80.0 };

        const TemporaryHome home;
        juce::ScopedJuceInitialiser_GUI juce;
        auto& platform = Platform::getInstance();
        platform.setRealPortsEnabled (false);

        for (const double ppm : offsets)
        {
            SimulatedPedal::Options options;
            options.audio.pacing = SimulatedAudioIODevice::Pacing::external;
            options.audio.ppmOffset = ppm;
            auto& pedal = platform.getSimulatedPedals().addPedal ("TVL-0E0E", options);
            // In pass-through the pedal returns its input, so its output can be matched against
            // the tone.
            pedal.getSoundParameters()->passThrough = true;

            auto processor = std::make_unique<ThornvaleAudioProcessor>();
            processor->getDeviceManager().scanForDevices();
            processor->getSession().setUsbDevice ("TVL-0E0E", UsbDevice::audio);
            auto* device = processor->getDevice();

            // Waits up to 2000 ms for the device to open. The result is not checked.
            MessageLoop::pumpUntil ([device] { return device->isAudioDeviceOpen(); }, 2000);

            for (auto* id : { "dacL", "dacR" })
                processor->getParameterState().getParameter (id)->set (127, GestureTracker::sourceEditor);

            // The pedal's converters as calibration measures them (the tests run the calibration itself).
            device->getSettings().extraLatency.setValue (options.audio.converterLatency
                                                             - AudioLatencyDetector::resultOffset,
                                                         nullptr);

            VirtualTimeDriver driver (device->getAudioStream(), {});
            juce::MidiBuffer midi;
            // Each host block goes through the whole processor, set up before prepare and before
            // any run.
            driver.hostProcess = [&] (juce::AudioBuffer<float>& b) { processor->processBlock (b, midi); };
            processor->prepareToPlay (48000.0, 512);
            driver.prepare (48000.0, 512);

            // Holds channel 0 of one recorded second. windowStart is that second's first absolute
            // index, with -1 meaning nothing has been recorded yet.
            std::vector<float> window;
            juce::int64 windowStart = -1;
            driver.beforeHostBlock = [] (juce::AudioBuffer<float>& b, juce::int64 first)
            {
                for (int i = 0; i < b.getNumSamples(); ++i)
                    b.setSample (0, i, tone (first + i)), b.setSample (1, i, tone (first + i));
            };
            // Runs after each host block, so it appends the processed output. The first block of a
            // window fixes windowStart.
            const VirtualTimeDriver::BlockFunction record = [&] (juce::AudioBuffer<float>& b, juce::int64 first)
            {
                if (windowStart < 0)
                    windowStart = first;
                window.insert (window.end(), b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
            };

            // A minute of virtual time for the stream to lock before anything is measured. The
            // restart count here is the baseline for the final tally.
            driver.run (60.0);   // lock
            const int restartsAtLock = device->getAudioStream().getRestartCount();
            // Read once after lock; every minute of the hour is compared against this single
            // value.
            const int latency = processor->getBlockPath().getLatency();
            int worst = 0;
            double worstError = 0.0;

            std::cout << "pedal clock " << ToolCommandLine::formatNumber (ppm, true)
                      << " ppm, host/device blocks 512/512, reported latency " << latency
                      << "\nminute   lag   lag - reported   mean error at the reported latency\n";

            // Each pass covers 60 seconds (1 recorded and 59 not), so the 60 passes make one hour.
            for (int minute = 1; minute <= 60; ++minute)
            {
                window.clear();
                windowStart = -1;
                driver.afterHostBlock = record;
                driver.run (1.0);   // one second of audio to look at
                // Detached so the next 59 seconds are not appended to the window.
                driver.afterHostBlock = nullptr;
                driver.run (59.0);

                // Mean absolute difference between the output and the tone delayed by lag,
                // checking every 31st sample. For 48000 recorded samples that is 1549 points.
                const auto errorAt = [&] (int lag)
                {
                    double e = 0.0;
                    int looked = 0;
                    for (size_t k = 0; k < window.size(); k += 31, ++looked)
                        e += std::abs (window[k] - tone (windowStart + (juce::int64) k - lag));
                    return looked > 0 ? e / looked : 0.0;
                };

                // Searches 1025 lags centred on the reported latency. The strict comparison keeps
                // the earliest lag on ties, and the 1e9 start makes the first lag win the first
                // test.
                int best = latency;
                double bestError = 1.0e9;

                for (int lag = latency - 512; lag <= latency + 512; ++lag)
                    if (const double e = errorAt (lag); e < bestError)
                        bestError = e, best = lag;

                const double error = errorAt (latency);
                // Tracks the largest absolute deviation over the hour, e.g. a best lag of 702
                // against a reported 700 counts as 2.
                worst = std::max (worst, std::abs (best - latency));
                worstError = std::max (worstError, error);

                // Prints minutes 1, 5, 10 and so on up to 60: 13 rows per offset.
                if (minute % 5 == 0 || minute == 1)
                    std::cout << juce::String (minute).paddedLeft (' ', 6)
                              << juce::String (best).paddedLeft (' ', 6)
                              // clang-format off
                              << juce::String (best - latency).paddedLeft (' ', 17)
                              << "   " << juce::String (error, 6) << "\n";
                // clang-format on
            }

            // Only restarts after the lock are counted, by subtracting the baseline taken at lock.
            std::cout << "restarts after lock: " << device->getAudioStream().getRestartCount() - restartsAtLock
                      << ", largest |lag - reported| over the hour: " << worst << " samples"
                      << ", largest mean error at the reported latency: " << juce::String (worstError, 6)
                      << " (the tone's mean level is about 0.35)\n\n";

            processor->releaseResources();
            processor.reset();
            platform.getSimulatedPedals().removeAllPedals();
        }

        return 0;
    }
}

int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary = "One simulated hour through the whole processor, in virtual time, with the simulated pedal in\n"
                   "pass-through on a drifting clock, for each clock offset given: the stream's restarts after\n"
                   "the lock, and where the pedal's audio lands against the reported latency minute by minute.";
    help.usage = { "[ppm ...]" };
    // The stated range is built from maxPpm, the same bound the arguments are checked against.
    help.details = "Arguments:\n"
                   // clang-format off
                   "  ppm             pedal clock offsets, each from " + ToolCommandLine::formatNumber (-maxPpm) + " to "
                   + ToolCommandLine::formatNumber (maxPpm, true) + " ppm, the drift the stream\n"
                   "                  corrects (default: -80 80)";
    // clang-format on
    help.examples = { "", "-80 80", "0 50 -95" };

    return ToolCommandLine::run (argc, argv, help, runHours);
}
