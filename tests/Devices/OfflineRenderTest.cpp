#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include "StreamTestSupport.h"

// A host that renders offline (an export, a bounce) through the stream, in virtual time: faster
// than the pedal, slower, stalling, losing the pedal, and switching between real time and
// offline. The pedal passes its input through, so what comes back must be exactly the host's own
// input at the reported latency, whatever the render did; a stitch (silence sent for lack of the
// host's samples) is invisible when its answer is dropped at exactly the right place.

namespace
{
    using State = AudioIODeviceSource::StreamState;

    /** A stream rig whose host records what it sent and what came back. */
    struct RenderRig
    {
        static StreamRig::Config calibrated (int hostBlock, double ppm)
        {
            StreamRig::Config config;
            config.hostBlock = hostBlock;
            config.ppm = ppm;
            config.deviceJitter = 0.1;
            config.hostJitter = 0.1;
            config.extraLatency = config.converterLatency - 32;   // as calibration stores it
            return config;
        }

        explicit RenderRig (StreamRig::Config config = calibrated (512, 40.0)) : rig (config)
        {
            rig.driver.beforeHostBlock = [this] (juce::AudioBuffer<float>& block, juce::int64 first)
            {
                // 1 kHz: any lost, repeated or shifted sample shows.
                for (int i = 0; i < block.getNumSamples(); ++i)
                {
                    const auto v = (float) (0.5
                                            * std::sin (juce::MathConstants<double>::twoPi * 1000.0
                                                        * (double) (first + i) / 48000.0));
                    block.setSample (0, i, v);
                    block.setSample (1, i, v);
                    input.push_back (v);
                }
            };
            rig.driver.afterHostBlock = [this] (juce::AudioBuffer<float>& block, juce::int64)
            {
                for (int i = 0; i < block.getNumSamples(); ++i)
                    output.push_back (block.getSample (0, i));

                offlineSamples += rig.driver.isNonRealtime() ? block.getNumSamples() : 0;
            };
        }

        double now() const { return (double) input.size() / 48000.0; }

        /** Renders until the host has sent that many more seconds of audio (offline: at whatever
            pace the pedal allows); returns the virtual seconds it took. */
        double render (double audioSeconds)
        {
            const auto target = input.size() + (size_t) (audioSeconds * 48000.0);
            const double start = rig.driver.getTime();

            while (input.size() < target)
                rig.driver.run (0.01);

            return rig.driver.getTime() - start;
        }

        /** The output against the input at the reported latency, from a sample on, in windows of
            0.1 s (100 periods of the sine): the worst window's delay error (samples, from the
            sine's phase: a fraction of a sample is the resampling's, a whole one a lost or
            repeated sample) and the worst window's residual beside the sine (dB against it:
            a gap, a glitch, a wrong stitch). */
        struct Match
        {
            double worstDelayError = 0.0, worstResidualDb = -300.0;
            int windows = 0;
        };

        Match match (double fromSeconds, double toSeconds = 1.0e9) const
        {
            const auto from = (size_t) (fromSeconds * 48000.0);
            const auto to = std::min (output.size(), (size_t) (toSeconds * 48000.0));
            constexpr int window = 4800;
            const double w = juce::MathConstants<double>::twoPi * 1000.0 / 48000.0;
            const double latency = rig.stream.getTotalLatency();
            Match m;

            for (size_t start = from; start + window <= to; start += window)
            {
                double a = 0.0, b = 0.0;
                for (int i = 0; i < window; ++i)
                {
                    const double n = (double) (start + (size_t) i);
                    a += output[start + (size_t) i] * std::sin (w * n);
                    b += output[start + (size_t) i] * std::cos (w * n);
                }
                a *= 2.0 / window;
                b *= 2.0 / window;

                double error = 0.0;
                for (int i = 0; i < window; ++i)
                {
                    const double n = (double) (start + (size_t) i);
                    const double d = output[start + (size_t) i] - (a * std::sin (w * n) + b * std::cos (w * n));
                    error += d * d;
                }

                const double delay = std::atan2 (-b, a) / w;
                const double period = 48.0;
                double off = std::fmod (delay - latency, period);
                off = off > period / 2 ? off - period : (off < -period / 2 ? off + period : off);

                m.worstDelayError = std::max (m.worstDelayError, std::abs (off));
                m.worstResidualDb = std::max (m.worstResidualDb, 10.0 * std::log10 (error / window / 0.125 + 1.0e-30));
                ++m.windows;
            }

            return m;
        }

        StreamRig rig;
        std::vector<float> input, output;
        juce::int64 offlineSamples = 0;
    };

    constexpr double aligned = 0.25;   // samples: the resampling's fraction of a sample, never a whole one
    constexpr double clean = -80.0;    // dB: nothing but the sine in any window

    /** Offline the ratios are exactly 1: nothing but the host's own sine comes back. A switch
        between real time and offline ramps the ratios over 0.1 s: windows from 0.2 s after it. */
    void expectExact (const RenderRig& r, double from, double to, const juce::String& what)
    {
        const auto m = r.match (from, to);
        EXPECT_GT (m.windows, 0) << what;
        EXPECT_LT (m.worstDelayError, aligned) << what;
        EXPECT_LT (m.worstResidualDb, clean) << what;
    }

    /** In real time the readers' ratios move, and the sine's phase wanders by a fraction of a
        sample: never by a whole one. */
    void expectAligned (const RenderRig& r, double from, double to, const juce::String& what)
    {
        const auto m = r.match (from, to);
        EXPECT_GT (m.windows, 0) << what;
        EXPECT_LT (m.worstDelayError, 2.0 * aligned) << what;
        EXPECT_LT (m.worstResidualDb, -35.0) << what;   // a lost or repeated sample: -18 dB
    }
}

TEST (OfflineRenderTest, AFasterHostRendersAtThePedalsPaceAndGetsItsOwnAudioBackAtTheLatency)
{
    // Offline from its first block, or after seconds of real time; ten times faster than the pedal.
    struct Case
    {
        double realtimeFirst;
        double ppm;
    };

    for (const auto c : { Case { 0.0, 40.0 }, Case { 3.0, -70.0 }, Case { 3.0, 17000.0 } })
    {
        RenderRig r (RenderRig::calibrated (512, c.ppm));
        const auto what = "after " + juce::String (c.realtimeFirst) + " s of real time, " + juce::String (c.ppm)
                        + " ppm";

        if (c.realtimeFirst > 0.0)
            r.rig.driver.run (c.realtimeFirst);

        const int restartsBefore = r.rig.stream.getRestartCount();
        const double offlineFrom = r.now();
        r.rig.driver.setNonRealtime (true);
        r.rig.driver.setHostSpeed (10.0);
        const double took = r.render (20.0);

        EXPECT_EQ (r.rig.stream.getRestartCount(), restartsBefore) << what;
        EXPECT_EQ (r.rig.stream.getStitchCount(), 0) << what;
        EXPECT_EQ (r.rig.stream.getStreamState(), State::streaming) << what;
        expectExact (r, std::max (1.0, offlineFrom + 0.2), r.now(), what);

        // The pedal's own pace: 20 s of audio take 20 s of its clock, however fast the host is.
        const double pedalSeconds = 20.0 / (1.0 + c.ppm * 1.0e-6);
        EXPECT_NEAR (took, pedalSeconds, 0.05) << what;
    }
}

TEST (OfflineRenderTest, ASlowOrStallingHostIsStitchedWithoutLosingItsPlace)
{
    struct Case
    {
        const char* what;
        double speed, stallAt, stallSeconds;
    };

    for (const auto c : { Case { "half the pedal's speed", 0.5, 0.0, 0.0 }, Case { "a 2 s stall", 10.0, 5.0, 2.0 },
                          Case { "many short stalls", 10.0, -1.0, 0.03 } })
    {
        RenderRig r;
        r.rig.driver.run (2.0);
        const double offlineFrom = r.now();
        r.rig.driver.setNonRealtime (true);
        r.rig.driver.setHostSpeed (c.speed);

        if (c.stallAt > 0.0)
        {
            r.render (c.stallAt);
            r.rig.driver.stallHost (c.stallSeconds);
            r.render (10.0 - c.stallAt);
        }
        else if (c.stallAt < 0.0)
        {
            for (int i = 0; i < 20; ++i)
            {
                r.render (0.5);
                r.rig.driver.stallHost (c.stallSeconds);
            }
        }
        else
        {
            r.render (10.0);
        }

        EXPECT_EQ (r.rig.stream.getRestartCount(), 0) << c.what;
        EXPECT_GT (r.rig.stream.getStitchCount(), 0) << c.what;
        expectExact (r, offlineFrom + 0.2, r.now(), juce::String (c.what) + ": every stitch's answer dropped exactly");

        // Back in real time the stream goes on from where the render left it.
        const double realtimeFrom = r.now();
        r.rig.driver.setNonRealtime (false);
        r.render (20.0);
        EXPECT_EQ (r.rig.stream.getRestartCount(), 0) << c.what << ": back in real time";
        expectAligned (r, realtimeFrom + 0.2, r.now(), juce::String (c.what) + ": back in real time");
    }
}

TEST (OfflineRenderTest, RealTimeThenOfflineThenRealTimeKeepsTheRoundTripAndNeverRestarts)
{
    RenderRig r (RenderRig::calibrated (256, -60.0));
    r.rig.driver.run (5.0);

    for (int round = 0; round < 3; ++round)
    {
        const auto what = "render " + juce::String (round + 1);
        const double offlineFrom = r.now();
        r.rig.driver.setNonRealtime (true);
        r.rig.driver.setHostSpeed (20.0);
        r.render (10.0);
        expectExact (r, offlineFrom + 0.2, r.now(), what);

        const double realtimeFrom = r.now();
        r.rig.driver.setNonRealtime (false);
        r.render (15.0);
        expectAligned (r, realtimeFrom + 0.2, r.now(), what + ", then real time");
    }

    EXPECT_EQ (r.rig.stream.getRestartCount(), 0);
    EXPECT_EQ (r.rig.stream.getStitchCount(), 0);
    EXPECT_NEAR (r.rig.stream.getLearntClockOffset(), -60.0e-6, 3.0e-6) << "offline taught the clocks nothing wrong";
}

TEST (OfflineRenderTest, APedalThatStopsAnsweringCostsTheRenderOneBoundedWait)
{
    RenderRig r;
    r.rig.driver.run (2.0);
    r.rig.driver.setNonRealtime (true);
    r.rig.driver.setHostSpeed (10.0);
    r.render (3.0);

    // Unplugged: its callbacks stop. One block waits its second, then the stream leaves
    // streaming and the blocks after it come at the host's own speed, without the pedal.
    r.rig.device->stop();
    const double took = r.render (10.0);

    EXPECT_GT (took, AudioIODeviceSource::offlineBlockWaitSeconds);
    EXPECT_LT (took, AudioIODeviceSource::offlineBlockWaitSeconds + 2.0)
        << "10 s of audio at ten times real time, and one wait";
    EXPECT_NE (r.rig.stream.getStreamState(), State::streaming);
    EXPECT_GE (r.rig.stream.getRestartCount(), 1);
}

TEST (OfflineRenderTest, AStopFromOutsideEndsAWaitingBlockAtOnce)
{
    // Real threads: the pedal's device on its own clock and a host thread that renders as fast as
    // it can. Then the device stops calling (the host's block waits for it) and the message
    // thread stops the stream: the waiting block returns at once.
    AudioIODeviceSource stream { AudioIODeviceSource::Supervision::manual };
    stream.setPedalSettings ({ 0, 1, 0, 8 });
    auto* device = new SimulatedAudioIODevice ("TVL-1A2B", "Thornvale Simulator", {});
    device->getModel().getParameters().passThrough = true;
    stream.setAudioIODevice (device);
    stream.prepareToPlay (256, 48000.0);

    std::atomic<bool> stopHost { false };
    std::atomic<juce::int64> rendered { 0 };
    std::atomic<double> longestBlockSeconds { 0.0 };

    std::thread host (
        [&]
        {
            juce::AudioBuffer<float> block (2, 256);
            juce::int64 first = 0;

            while (! stopHost.load())
            {
                fillWithSine (block, first);
                stream.setHostNonRealtime (true);
                const auto start = std::chrono::steady_clock::now();
                stream.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 256));
                const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                longestBlockSeconds = std::max (longestBlockSeconds.load(), seconds);
                first += 256;
                rendered = first;

                if (stream.getStreamState() != State::streaming)
                    std::this_thread::sleep_for (
                        std::chrono::milliseconds (1));   // not streaming yet: a host would go on
            }
        });

    // Streams and renders at the device's pace: about 48000 samples a second.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto before = rendered.load();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    const double pace = (double) (rendered.load() - before) / 48000.0
                      / std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ (stream.getStreamState(), State::streaming);
    EXPECT_NEAR (pace, 1.0, 0.1) << "the host runs at the pedal's pace";

    // The device stops calling: the host's block waits. Stopping the stream ends the wait.
    device->stop();
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    const auto stopAt = std::chrono::steady_clock::now();
    stream.releaseResources();
    stream.setAudioIODevice (nullptr);   // waits until no block is inside the stream
    const double stopSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - stopAt).count();

    stopHost = true;
    host.join();

    EXPECT_LT (stopSeconds, 0.05) << "the waiting block returned at once";
    EXPECT_LT (longestBlockSeconds.load(), AudioIODeviceSource::offlineBlockWaitSeconds + 0.1);
}
