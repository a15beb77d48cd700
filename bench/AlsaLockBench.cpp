// How fast the pedal's clock is learnt on the real Linux backend: our ALSA device on the ALSA
// bench's simulated card (its clock off by a chosen ppm, its wake-ups late by a random jitter),
// clock trackers side by side: one fed the callbacks' own times, one the device's time stamps as
// alsa-lib gives them through the bench's external plug-in (the time of the query, less what the
// pointer had moved beyond the block: the pointer moves in 1 ms packets), and, in a second run,
// one fed the time stamps a kernel driver gives (the moment the pointer moved), which the bench
// hands over through the device's timestamp source. Prints, for each jitter, when each tracker
// came within 2 ppm of the true offset for good, and where it ended.
//
//   thornvale_alsa_lock [--ppm P] [--seconds S] [--block N]

#include <juce_events/juce_events.h>
#include "Platform/AlsaPedalAudioIODevice.h"
#include "Realtime/ClockRateTracker.h"
#include "ThornvaleSimControl.h"
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr double lockPpm = 2.0;

    class TwoTrackers : public juce::AudioIODeviceCallback
    {
    public:
        explicit TwoTrackers (int maxCallbacks)
        {
            const auto ticksPerSecond = juce::Time::getHighResolutionTicksPerSecond();
            byCallback.reset (sampleRate, ticksPerSecond);
            byStamp.reset (sampleRate, ticksPerSecond);
            samples.resize ((size_t) maxCallbacks);
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                               int numSamples,
                                               const juce::AudioIODeviceCallbackContext& context) override
        {
            const auto now = juce::Time::getHighResolutionTicks();

            if (first < 0)
                first = now;

            byCallback.callback (now, numSamples);

            if (context.hostTimeNs != nullptr)
                byStamp.callback ((juce::int64) (*context.hostTimeNs / 1000u), numSamples);

            for (int ch = 0; ch < numOutputs; ++ch)
                juce::FloatVectorOperations::clear (outputs[ch], numSamples);

            if (count < samples.size())
                samples[count++] = { (double) (now - first) * 1.0e-6, byCallback.getRateOffset() * 1.0e6,
                                     byStamp.getRateOffset() * 1.0e6 };
        }

        struct Sample
        {
            double seconds, callbackPpm, stampPpm;
        };

        /** The time from which every estimate lies within lockPpm of the truth (-1: never). */
        double lockTime (double truePpm, double Sample::*estimate) const
        {
            double locked = -1.0;

            for (size_t i = 0; i < count; ++i)
            {
                const double e = samples[i].*estimate;
                const bool close = e == e && std::abs (e - truePpm) <= lockPpm;

                if (! close)
                    locked = -1.0;
                else if (locked < 0.0)
                    locked = samples[i].seconds;
            }

            return locked;
        }

        double last (double Sample::*estimate) const { return count > 0 ? samples[count - 1].*estimate : 0.0; }

    private:
        ClockRateTracker byCallback, byStamp;
        std::vector<Sample> samples;
        size_t count = 0;
        juce::int64 first = -1;
    };

    double argument (int argc, char** argv, const char* name, double fallback)
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (std::strcmp (argv[i], name) == 0)
                return std::atof (argv[i + 1]);

        return fallback;
    }
}

int main (int argc, char** argv)
{
    setenv ("ALSA_CONFIG_PATH", THORNVALE_ALSA_BENCH_CONF, 1);
    const juce::ScopedJuceInitialiser_GUI juce;

    const double ppm = juce::jlimit (-500.0, 500.0, argument (argc, argv, "--ppm", 35.0));
    const double seconds = juce::jlimit (2.0, 120.0, argument (argc, argv, "--seconds", 12.0));
    const int block = juce::jlimit (32, 2048, (int) argument (argc, argv, "--block", 256.0));

    std::printf ("Clock lock on the ALSA bench: device clock %+.1f ppm, blocks of %d, %.0f s a run, lock = within %.0f "
                 "ppm for good\n",
                 ppm, block, seconds, lockPpm);
    void* library = dlopen (THORNVALE_ALSA_SIM_LIB, RTLD_NOW | RTLD_GLOBAL);
    tvsim_api bench {};

    if (library == nullptr || tvsim_resolve (library, &bench) != 0)
    {
        std::printf ("the bench's plug-in %s did not load\n", THORNVALE_ALSA_SIM_LIB);
        return 1;
    }

    std::printf ("%12s  %22s  %22s  %22s\n", "jitter (us)", "callback times", "stamps through alsa-lib",
                 "driver's stamps");

    for (double jitter : { 0.0, 500.0, 2000.0 })
    {
        const auto id = juce::String::formatted ("tvlsim:PEDAL=TVL-7E57,PPM=%.3f,JITTER=%.0f", ppm, jitter);
        juce::String columns[3];

        for (bool driverStamps : { false, true })
        {
            AlsaPedalAudioIODevice device ("TVL-7E57", id, "bench");

            if (driverStamps)
                device.setTimestampSource (
                    [&bench] (juce::int64& frame, uint64_t& ns)
                    {
                        long long reached = 0, at = 0, playbackStart = 0, captureStart = 0;

                        if (bench.position_time ("TVL-7E57", &reached, &at) != 1
                            || bench.start_frames ("TVL-7E57", &playbackStart, &captureStart) != 0 || captureStart < 0)
                            return false;

                        frame = reached - captureStart;
                        ns = (uint64_t) at;
                        return true;
                    });

            if (const auto error = device.open (3, 3, sampleRate, block); error.isNotEmpty())
            {
                std::printf ("the bench's card did not open: %s\n", error.toRawUTF8());
                return 1;
            }

            TwoTrackers trackers ((int) (seconds * sampleRate / block) + 100);
            device.start (&trackers);
            juce::Thread::sleep ((int) (seconds * 1000.0));
            device.stop();

            auto describe = [&] (double TwoTrackers::Sample::*estimate)
            {
                const double t = trackers.lockTime (ppm, estimate);
                return t < 0.0 ? juce::String::formatted ("never (%+.1f ppm)", trackers.last (estimate))
                               : juce::String::formatted ("%5.2f s (%+.2f ppm)", t, trackers.last (estimate));
            };

            if (driverStamps)
            {
                columns[2] = describe (&TwoTrackers::Sample::stampPpm);
            }
            else
            {
                columns[0] = describe (&TwoTrackers::Sample::callbackPpm);
                columns[1] = describe (&TwoTrackers::Sample::stampPpm);
            }
        }

        std::printf ("%12.0f  %22s  %22s  %22s\n", jitter, columns[0].toRawUTF8(), columns[1].toRawUTF8(),
                     columns[2].toRawUTF8());
    }

    return 0;
}
