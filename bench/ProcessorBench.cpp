// Audio-thread cost of the processor's block processing with a (simulated) pedal streaming, per
// sample, with each of the pedal's resamplers ("Standard", "High"), against a plain copy of the
// block, at 48 kHz with host blocks of 64 and 512. The
// device side runs in virtual time between host blocks and is not counted.
//
//   thornvale_bench_processor
//   thornvale_bench_processor --help

#include "PluginProcessor.h"
#include "TemporaryHome.h"
#include "MessageLoop.h"
#include "Platform/Platform.h"
#include "Simulator/SimulatedPedals.h"
#include "Simulator/VirtualTimeDriver.h"
#include "ToolCommandLine.h"
#include <chrono>
#include <iostream>

namespace
{
    // Installs a timed hostProcess on the driver, runs 20 seconds of virtual time and returns
    // wall-clock nanoseconds per sample. Only the work call is timed, not the driver's device-side
    // steps between host blocks. For example, 20 s at 48 kHz is about 960000 samples, so a summed
    // 28.8 ms gives 30 ns/sample.
    double nanosecondsPerSample (std::function<void (juce::AudioBuffer<float>&)>& work, VirtualTimeDriver& driver,
                                 int block)
    {
        double total = 0.0;
        juce::int64 samples = 0;

        // This replaces whatever hostProcess the driver had, so the second call (plain) takes over
        // from the first (process). It accumulates into the locals above by reference.
        driver.hostProcess = [&] (juce::AudioBuffer<float>& b)
        {
            const auto start = std::chrono::steady_clock::now();
            work (b);
            total += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
            // Adds the prepared block size rather than b.getNumSamples(), so the result assumes
            // the driver hands over blocks of exactly that size.
            samples += block;
        };

        driver.run (20.0);
        // If no host block ran, this returns 0 instead of dividing by zero. The ratio column
        // relies on that 0.
        return samples > 0 ? total / (double) samples : 0.0;
    }

    int runBench (ToolCommandLine& commandLine)
    {
        // The bench accepts no positional arguments.
        commandLine.takePositionals (0);

        // Declared before the JUCE initialiser, so it is destroyed after JUCE shuts down.
        const TemporaryHome home;
        juce::ScopedJuceInitialiser_GUI juce;
        auto& platform = Platform::getInstance();
        platform.setRealPortsEnabled (false);

        // clang-format off
        std::cout << "Block processing with a streaming pedal, 48 kHz, 2 channels (core built at the build type's optimisation)\n";
        std::cout << "block   resampler   processBlock ns/sample   plain copy ns/sample   ratio\n";
        // clang-format on

        for (const int block : { 64, 512 })
            for (const int resampler : { DeviceSettings::standardResampler, DeviceSettings::highQualityResampler })
            {
                // A fresh simulated pedal for each block/resampler pair. It is removed again at
                // the end of the loop body, so the same name can be added again.
                SimulatedPedal::Options options;
                // With external pacing, the device side advances only when the driver runs it,
                // which keeps it outside the timed calls.
                options.audio.pacing = SimulatedAudioIODevice::Pacing::external;
                platform.getSimulatedPedals().addPedal ("TVL-BE0C", options);

                auto processor = std::make_unique<ThornvaleAudioProcessor>();
                processor->getDeviceManager().scanForDevices();
                processor->getSession().setUsbDevice ("TVL-BE0C", UsbDevice::audio);
                auto* device = processor->getDevice();

                // Waits up to 1000 ms for the device to open. The result is not checked, so a
                // device that never opens still gets measured.
                MessageLoop::pumpUntil ([device] { return device->isAudioDeviceOpen(); }, 1000);
                // The resampler under test is chosen once the device is open and before any audio
                // runs.
                device->getSettings().resampler.setValue (resampler, nullptr);

                VirtualTimeDriver driver (device->getAudioStream(), {});
                // Processor and driver are prepared with the same rate and block size, which the
                // per-sample count in nanosecondsPerSample depends on.
                processor->prepareToPlay (48000.0, block);
                driver.prepare (48000.0, block);
                // Both channels get the same sine, whose phase comes from the absolute sample
                // index. The signal therefore continues across blocks at 0.01 rad per sample,
                // about 76 Hz at 48 kHz.
                driver.beforeHostBlock = [] (juce::AudioBuffer<float>& b, juce::int64 first)
                {
                    for (int i = 0; i < b.getNumSamples(); ++i)
                        b.setSample (0, i, (float) std::sin (0.01 * (double) (first + i))),
                            b.setSample (1, i, b.getSample (0, i));
                };

                juce::MidiBuffer midi;
                // Allocated once, outside the timed work, so the plain copy measures copying only.
                juce::AudioBuffer<float> copy (2, block);
                std::function<void (juce::AudioBuffer<float>&)> process = [&] (juce::AudioBuffer<float>& b)
                { processor->processBlock (b, midi); };
                std::function<void (juce::AudioBuffer<float>&)> plain = [&] (juce::AudioBuffer<float>& b)
                {
                    for (int c = 0; c < 2; ++c)
                        copy.copyFrom (c, 0, b, c, 0, block);
                };

                // Two untimed seconds come before either measurement.
                driver.run (2.0);   // the stream starts and locks
                const double cost = nanosecondsPerSample (process, driver, block);
                // The copy's floor is measured after the processor's cost, each over its own 20
                // seconds on the same driver.
                const double floor = nanosecondsPerSample (plain, driver, block);

                // The ratio has one decimal place, e.g. 30.0 ns against 1.5 ns gives "20.0x". It
                // shows "-" when the floor is 0.
                const auto ratio = floor > 0.0 ? juce::String (cost / floor, 1) + "x" : juce::String ("-");
                // The padding widths line up each value under its header column.
                std::cout << juce::String (block).paddedLeft (' ', 5)
                          << "   "
                          // clang-format off
                      << AllowedValueConstrainer<ResamplerConstrainer>::options()[resampler].paddedRight (' ', 9) << " "
                      << juce::String (cost, 1).paddedLeft (' ', 22)
                      << "   " << juce::String (floor, 2).paddedLeft (' ', 20) << "   " << ratio << "\n";
                // clang-format on

                processor->releaseResources();
                // The processor is destroyed before its pedal is removed.
                processor.reset();
                platform.getSimulatedPedals().removeAllPedals();
            }

        return 0;
    }
}

int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary = "Audio-thread cost of the processor's block processing with a (simulated) pedal streaming, in\n"
                   "nanoseconds per sample, with each resampler (Standard, High), against a plain copy of the block,\n"
                   "at 48 kHz with host blocks of 64\n"
                   "and 512. The device side runs in virtual time between host blocks and is not counted. It\n"
                   "takes no arguments.";
    // A single empty usage entry: the tool is run with no arguments.
    help.usage = { "" };
    help.examples = { "" };

    return ToolCommandLine::run (argc, argv, help, runBench);
}
