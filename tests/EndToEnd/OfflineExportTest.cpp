#include "SimulatedPedalTestBase.h"
#include "PluginProcessor.h"
#include <chrono>
#include <thread>

// Exports through the whole processor, with real threads: the simulated pedal on its own clock,
// a host thread that renders offline as fast as it can, and the message thread, which takes the
// pedal meanwhile. The pedal's circuit is engaged: its sound is told from the dry signal by what
// the fuzz adds to a pure sine.

namespace
{
    using Clock = std::chrono::steady_clock;
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    struct Render
    {
        std::vector<float> in, out;
        double wallSeconds = 0.0;
    };

    /** How the output compares, in windows of 0.1 s from the latency on, with the dry input at
        the latency: the least loud window (dB against the input) and the closest to the dry
        input (residual, dB; the fuzz leaves far more than -20 dB). */
    struct Windows
    {
        double quietestDb = 0.0, closestToDryDb = 0.0;
    };

    Windows compare (const Render& r, int latency)
    {
        constexpr size_t window = 4800;
        Windows w { 0.0, 0.0 };
        bool first = true;

        for (size_t start = (size_t) latency; start + window <= r.out.size(); start += window)
        {
            double signal = 0.0, output = 0.0, difference = 0.0;

            for (size_t n = start; n < start + window; ++n)
            {
                const double dry = r.in[n - (size_t) latency];
                signal += dry * dry;
                output += (double) r.out[n] * (double) r.out[n];
                difference += (r.out[n] - dry) * (r.out[n] - dry);
            }

            const double loudness = 10.0 * std::log10 (output / signal + 1.0e-30);
            const double residual = 10.0 * std::log10 (difference / signal + 1.0e-30);
            w.quietestDb = first ? loudness : std::min (w.quietestDb, loudness);
            w.closestToDryDb = first ? residual : std::min (w.closestToDryDb, residual);
            first = false;
        }

        return w;
    }
}

class OfflineExportTest : public SimulatedPedalTestBase
{
protected:
    static SimulatedPedal& addRunningPedal (const juce::String& name)
    {
        SimulatedPedal::Options options;
        options.audio.pacing = SimulatedAudioIODevice::Pacing::ownThread;
        return pedals().addPedal (name, options);
    }

    /** A saved project whose instance used the pedal in audio mode. */
    juce::MemoryBlock projectNaming (const juce::String& name)
    {
        ThornvaleAudioProcessor processor;
        processor.getDeviceManager().scanForDevices();
        processor.getSession().setUsbDevice (name, UsbDevice::audio);
        EXPECT_TRUE (pumpUntil (
            [&] { return processor.getDevice() != nullptr && processor.getDevice()->getMode() == UsbDevice::audio; }));
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return blob;
    }

    /** Renders that many seconds of a 220 Hz sine offline, as fast as the processor lets a host
        thread go, while the message thread runs. */
    Render renderOffline (ThornvaleAudioProcessor& processor, double seconds, bool hostBypass = false)
    {
        Render r;
        std::atomic<bool> done { false };
        processor.setNonRealtime (true);

        std::thread host (
            [&]
            {
                juce::AudioBuffer<float> buffer (2, block);
                juce::MidiBuffer midi;
                const auto blocks = (int) (seconds * rate / block);
                const auto start = Clock::now();

                for (int b = 0; b < blocks; ++b)
                {
                    for (int i = 0; i < block; ++i)
                    {
                        const auto v = (float) (0.3
                                                * std::sin (juce::MathConstants<double>::twoPi * 220.0
                                                            * (double) (b * block + i) / rate));
                        buffer.setSample (0, i, v);
                        buffer.setSample (1, i, v);
                        r.in.push_back (v);
                    }

                    if (hostBypass)
                        processor.processBlockBypassed (buffer, midi);
                    else
                        processor.processBlock (buffer, midi);

                    for (int i = 0; i < block; ++i)
                        r.out.push_back (buffer.getSample (0, i));
                }

                r.wallSeconds = std::chrono::duration<double> (Clock::now() - start).count();
                done = true;
            });

        pumpUntil ([&] { return done.load(); }, (int) (seconds * 1000.0) + 15000);
        host.join();
        processor.setNonRealtime (false);
        return r;
    }
};

TEST_F (OfflineExportTest, AnExportThatStartsAtOnceHasThePedalsSoundFromItsFirstSample)
{
    // A batch export opens the project and renders straight away, before the pedal it names is
    // taken: the first block waits until the pedal streams. Some hosts prepare for their largest
    // block (8192) and send short ones: the waiting block is what the stream is planned for.
    addRunningPedal ("TVL-0E01");
    const auto project = projectNaming ("TVL-0E01");

    for (const int prepared : { block, 8192 })
    {
        const auto what = "prepared for " + juce::String (prepared);
        ThornvaleAudioProcessor processor;
        processor.setStateInformation (project.getData(), (int) project.getSize());
        processor.prepareToPlay (rate, prepared);
        const auto r = renderOffline (processor, 4.0);

        ASSERT_NE (processor.getDevice(), nullptr) << what;
        const auto& stream = processor.getDevice()->getAudioStream();
        const int latency = processor.getLatencySamples();
        EXPECT_EQ (latency, stream.getTotalLatency()) << what;
        EXPECT_EQ (stream.getActiveSetup().hostBlockSize, block) << what;
        EXPECT_EQ (stream.getRestartCount(), 0) << what;
        EXPECT_EQ (stream.getStitchCount(), 0) << what;

        const auto w = compare (r, latency);
        EXPECT_GT (w.quietestDb, -10.0) << what << ": no silent stretch from the latency on";
        EXPECT_GT (w.closestToDryDb, -20.0)
            << what << ": the pedal's sound from the first sample on, never the dry signal";

        processor.releaseResources();
        EXPECT_EQ (processor.getLastRenderDrySeconds(), 0.0) << what;
    }
}

TEST_F (OfflineExportTest, APedalThatNeverStreamsLetsTheRenderGoOnDryAndSaysSo)
{
    auto& pedal = addRunningPedal ("TVL-0E02");
    const auto project = projectNaming ("TVL-0E02");
    pedal.unplug();

    ThornvaleAudioProcessor processor;
    processor.getBlockPath().setWaitLimits (0.3, 0.1);
    processor.setStateInformation (project.getData(), (int) project.getSize());
    processor.prepareToPlay (rate, block);
    const auto r = renderOffline (processor, 2.0);

    // Dry at the same latency (the latency the pedal named had), after one bounded wait.
    const auto w = compare (r, processor.getLatencySamples());
    EXPECT_LT (w.closestToDryDb, -100.0);
    EXPECT_GT (w.quietestDb, -0.1);
    EXPECT_LT (r.wallSeconds, 1.5);

    processor.releaseResources();
    EXPECT_NEAR (processor.getLastRenderDrySeconds(), 2.0, 0.05);
    pump (50);
    const auto log = home.getSettingsFolder().getChildFile ("Thornvale.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("The last render used the dry signal for 2.0 s")) << log;

    processor.forgetLastRenderDrySeconds();
    EXPECT_EQ (processor.getLastRenderDrySeconds(), 0.0);
}

TEST_F (OfflineExportTest, ARenderWithNothingToWaitForRunsAsFastAsTheHost)
{
    // Host bypass, the footswitch off, and no pedal at all: the pedal's pace does not matter.
    struct Case
    {
        const char* what;
        bool pedal, hostBypass, footswitchOff;
    };

    if (pedals().findPedal ("TVL-0E03") == nullptr)
        addRunningPedal ("TVL-0E03");

    for (const auto c : { Case { "no pedal", false, false, false }, Case { "host bypass", true, true, false },
                          Case { "the footswitch off", true, false, true } })
    {
        ThornvaleAudioProcessor processor;

        if (c.pedal)
        {
            processor.getDeviceManager().scanForDevices();
            processor.getSession().setUsbDevice ("TVL-0E03", UsbDevice::audio);
        }

        if (c.footswitchOff)
            processor.getParameterState().getParameter ("bypass")->set (0, GestureTracker::sourceOther);

        processor.prepareToPlay (rate, block);

        if (c.pedal)
            ASSERT_TRUE (pumpUntil ([&] { return processor.getDevice()->getAudioStream().isReadyToStream(); }, 3000))
                << c.what;

        // Ten seconds of audio in much less than ten seconds: nothing waited for the pedal.
        const auto r = renderOffline (processor, 10.0, c.hostBypass);
        EXPECT_LT (r.wallSeconds, 5.0) << c.what;
        EXPECT_LT (compare (r, processor.getLatencySamples()).closestToDryDb, -100.0)
            << c.what << ": dry at the latency";

        if (c.pedal)
        {
            const auto& stream = processor.getDevice()->getAudioStream();
            EXPECT_EQ (stream.getRestartCount(), 0) << c.what << ": the pedal only heard silence meanwhile";
        }

        processor.releaseResources();
        EXPECT_EQ (processor.getLastRenderDrySeconds(), 0.0) << c.what;
    }
}

TEST_F (OfflineExportTest, TheHostReleasingOrDeletingThePluginMidRenderEndsEveryWait)
{
    // The pedal stops answering: the render's block waits for it. The host then deactivates the
    // plug-in: the block returns at once; the host prepares it again and deletes it.
    addRunningPedal ("TVL-0E04");
    auto processor = std::make_unique<ThornvaleAudioProcessor>();
    processor->getDeviceManager().scanForDevices();
    processor->getSession().setUsbDevice ("TVL-0E04", UsbDevice::audio);
    processor->prepareToPlay (rate, block);
    ASSERT_TRUE (pumpUntil ([&] { return processor->getDevice()->getAudioStream().isReadyToStream(); }, 3000));

    std::atomic<bool> stop { false };
    std::atomic<double> longestBlock { 0.0 };
    processor->setNonRealtime (true);

    std::thread host (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;

            while (! stop.load())
            {
                buffer.clear();
                const auto start = Clock::now();
                processor->processBlock (buffer, midi);
                longestBlock = std::max (longestBlock.load(),
                                         std::chrono::duration<double> (Clock::now() - start).count());
            }
        });

    pump (300);
    processor->getDevice()->getAudioStream().getAudioIODevice()->stop();   // no more callbacks: the next block waits
    pump (100);

    // The host stops calling and deactivates the plug-in while its last block waits.
    const auto start = Clock::now();
    stop = true;
    processor->releaseResources();
    host.join();
    const double tookSeconds = std::chrono::duration<double> (Clock::now() - start).count();

    processor->prepareToPlay (rate, block);
    processor.reset();

    EXPECT_LT (tookSeconds, 0.25) << "the waiting block returned at once";
    EXPECT_LT (longestBlock.load(), 0.5);
}
