// Drift soak of the pedal audio stream in virtual time.
//
//   thornvale_drift_soak [hours] [host/device ...]       e.g. thornvale_drift_soak 24 64/64 512/512
//   thornvale_drift_soak [hours] ppm=-90,90 [host/device ...]   only these clock offsets
//   thornvale_drift_soak edge [hours]                    where the stream starts failing
//   thornvale_drift_soak lock [seconds] [runs]           lock time and worst error from -90 to +90 ppm
//   thornvale_drift_soak floor [hours]                   the lowest safe buffering per pair of blocks
//   thornvale_drift_soak spread [runs]                   how closely callback times tell a clock's rate
//   thornvale_drift_soak trace host/device ppm seconds [seed]   the learnt offset and its parts each second
//   thornvale_drift_soak --help
//
// For each pair of host and device block sizes and each device clock offset (-90, -50, 0, +50,
// +90 ppm) it streams a pass-through pedal for the given simulated time (24 hours by default)
// and prints: restarts after the lock (the goal is 0), the time to lock (from when the learnt
// clock offset stays within 2 ppm of the true one), the largest error of the rings' summed delay against what the reported latency leaves
// them, measured by the host once a second after the lock (the goal is a fraction of a sample),
// and each ring's least margin after the lock: its smoothed smallest delay estimate less the
// block its reader takes.

#include <juce_audio_devices/juce_audio_devices.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>
#include "Devices/AudioIODeviceSource.h"
#include "Simulator/SimulatedAudioIODevice.h"
#include "Simulator/VirtualTimeDriver.h"
#include "ToolCommandLine.h"

namespace
{
    constexpr double minHours = 0.01, maxHours = 1000.0;

    /** The smallest and largest blocks the simulated pedal's device runs with. */
    constexpr int minBlock = 32, maxBlock = SimulatedAudioIODevice::maxBufferSize;

    AudioIODeviceSource::PedalSettings pedalSettingsFor (int hostBlock, int deviceBlock)
    {
        return { deviceBlock == hostBlock ? 0 : deviceBlock, 1, 0, 0 };
    }

    /** Why the stream would refuse these blocks (empty: it takes them). */
    juce::String setupProblem (int hostBlock, int deviceBlock)
    {
        AudioIODeviceSource stream (AudioIODeviceSource::Supervision::manual);
        stream.setPedalSettings (pedalSettingsFor (hostBlock, deviceBlock));
        stream.prepareToPlay (hostBlock, 48000.0);
        return stream.getSetupProblem();
    }

    /** A figure of the table; "-" for one measured after the lock in a run that never locked. */
    juce::String cell (double value, int width, int decimalPlaces, bool known = true)
    {
        char text[64] = "-";

        if (known && std::isfinite (value))
            std::snprintf (text, sizeof (text), "%.*f", decimalPlaces, value);

        return juce::String (text).paddedLeft (' ', width);
    }

    struct Result
    {
        int restarts = 0, restartsAfterLock = 0;
        double lockTime = -1.0;
        double roundTripError = 0.0;   // largest |summed ring delay - its target| after the lock
        float outMargin = 1.0e9f, inMargin = 1.0e9f;
        double worstAfterGoal = 0.0;   // largest |learnt - true offset| from lockGoalSeconds on
        double wallSeconds = 0.0;
    };

    double traceSeconds = 0.0;

    /** The lock is to come within this many seconds. */
    constexpr double lockGoalSeconds = 4.0;

    /** The buffering of a run: "outAdjust", "inAdjust" and "extraLatency" (as calibration stores
        it for the simulated converters), and whether it stops at the first restart after the lock. */
    struct Buffering
    {
        int outAdjust = 1, inAdjust = 0, extraLatency = 0;
        bool stopAtRestart = false;
    };

    Result soak (int hostBlock, int deviceBlock, double ppm, double hours, juce::int64 seed = 11,
                 Buffering buffering = {})
    {
        const auto wallStart = std::chrono::steady_clock::now();

        AudioIODeviceSource stream (AudioIODeviceSource::Supervision::manual);
        VirtualTimeDriver driver (stream, { 0.1, true, seed });
        auto settings = pedalSettingsFor (hostBlock, deviceBlock);
        settings.outAdjust = buffering.outAdjust;
        settings.inAdjust = buffering.inAdjust;
        settings.extraLatency = buffering.extraLatency;
        stream.setPedalSettings (settings);

        SimulatedAudioIODevice::Options options;
        options.ppmOffset = ppm;
        options.jitter = 0.1;
        options.pacing = SimulatedAudioIODevice::Pacing::external;
        options.seed = seed + 1;
        auto* device = new SimulatedAudioIODevice ("TVL-50AK", "Thornvale Simulator", options);
        device->getModel().getParameters().passThrough = true;
        stream.setAudioIODevice (device);
        driver.prepare (48000.0, hostBlock);

        // Locked: the learnt offset within 2 ppm of the true one from then on. The lock time is
        // the first look after the last one outside that band; restarts count from there.
        const double expected = ppm * 1.0e-6;
        constexpr double band = 2.0e-6;
        Result r;
        int restartsAtLock = 0;

        driver.afterTimer = [&] (int id)
        {
            const auto& out = stream.getOutControl();
            const auto& in = stream.getInControl();
            const double error = std::abs ((double) stream.getLearntClockOffset() - expected);

            if (traceSeconds > 0.0 && id == AudioIODeviceSource::fillControlTimerId)
                std::printf ("%8.1f %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f\n", driver.getTime(),
                             stream.getLearntClockOffset() * 1.0e6, stream.getFeedForward() * 1.0e6,
                             (stream.getLearntClockOffset() - stream.getFeedForward()) * 1.0e6,
                             stream.getHostTracker().getRateOffset() * 1.0e6,
                             stream.getDeviceTracker().getRateOffset() * 1.0e6, stream.getBalanceCorrection() * 1.0e6);

            if (driver.getTime() >= lockGoalSeconds)
                r.worstAfterGoal = std::max (r.worstAfterGoal, error);

            if (error > band)
            {
                r.lockTime = -1.0;
                r.roundTripError = 0.0;
                r.outMargin = r.inMargin = 1.0e9f;
                return;
            }

            if (r.lockTime < 0.0)
            {
                r.lockTime = driver.getTime();
                restartsAtLock = stream.getRestartCount();
            }

            if (id != AudioIODeviceSource::fillControlTimerId
                || stream.getStreamState() != AudioIODeviceSource::streaming)
                return;

            const double clockOffset = ppm * 1.0e-6;
            const double deviceSamples = (double) in.smoothedFill + (double) (deviceBlock + 32);
            r.roundTripError = std::max (r.roundTripError,
                                         std::abs (stream.getMeasuredRingDelay() - stream.getRingDelayTarget()
                                                   - clockOffset * deviceSamples));
            r.outMargin = std::min (r.outMargin, out.smoothedFill - (float) deviceBlock);
            r.inMargin = std::min (r.inMargin, in.smoothedFill - (float) hostBlock);
        };

        // In slices of a minute, so that a run looking for the first restart can stop there.
        for (double left = hours * 3600.0; left > 0.0; left -= 60.0)
        {
            driver.run (std::min (left, 60.0));

            if (buffering.stopAtRestart && r.lockTime >= 0.0 && stream.getRestartCount() > restartsAtLock)
                break;
        }

        r.restarts = stream.getRestartCount();
        r.restartsAfterLock = r.lockTime >= 0.0 ? r.restarts - restartsAtLock : -1;
        r.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        return r;
    }

    /** How closely callback times can tell a clock's rate: one side's callbacks, each up to 10 % of a
        block late (uniformly), runs times over; the clock tracker's error against the true rate at
        each of the given times, beside the narrowest band that holds every callback (which knows
        that the lateness is bounded, as real callbacks' is not, and is as close as any estimate
        from these times comes). Prints RMS and 99th percentile in ppm. */
    void printSpread (int block, const std::vector<double>& times, int runs)
    {
        const double period = block / 48000.0, jitter = 0.1 * period;
        std::vector<std::vector<double>> tracked (times.size()), banded (times.size());
        std::mt19937 random (1);
        std::uniform_real_distribution<double> lateness (0.0, 1.0);

        for (int run = 0; run < runs; ++run)
        {
            ClockRateTracker tracker;
            tracker.reset (48000.0, 1000000000);
            std::vector<double> offsets;   // the callbacks' lateness, in seconds
            size_t next = 0;

            for (int i = 0; next < times.size(); ++i)
            {
                const double grid = i * period;

                if (grid >= times[next])
                {
                    tracked[next].push_back (std::abs (tracker.getRateOffset()) * 1.0e6);

                    // The band: the slope that makes max - min of (lateness - slope * time) least
                    // (a convex function of the slope: ternary search).
                    const auto width = [&] (double slope)
                    {
                        double low = 1.0e300, high = -1.0e300;
                        for (size_t k = 0; k < offsets.size(); ++k)
                        {
                            const double r = offsets[k] - slope * (double) k * period;
                            low = std::min (low, r);
                            high = std::max (high, r);
                        }
                        return high - low;
                    };
                    double a = -1.0e-3, b = 1.0e-3;
                    for (int step = 0; step < 100; ++step)
                    {
                        const double m1 = a + (b - a) / 3.0, m2 = b - (b - a) / 3.0;

                        if (width (m1) < width (m2))
                            b = m2;
                        else
                            a = m1;
                    }
                    banded[next].push_back (std::abs (0.5 * (a + b)) * 1.0e6);
                    ++next;
                }

                const double late = lateness (random) * jitter;
                offsets.push_back (late);
                tracker.callback ((long long) std::llround ((grid + late) * 1.0e9), block);
            }
        }

        const auto figures = [] (std::vector<double>& v)
        {
            std::sort (v.begin(), v.end());
            double squares = 0.0;
            for (auto e : v)
                squares += e * e;
            return std::pair<double, double> { std::sqrt (squares / (double) v.size()),
                                               v[(size_t) (v.size() * 99 / 100)] };
        };

        for (size_t t = 0; t < times.size(); ++t)
        {
            const auto [trackerRms, tracker99] = figures (tracked[t]);
            const auto [bandRms, band99] = figures (banded[t]);
            std::printf ("%6d %8.0f %14.2f %12.2f %14.2f %12.2f\n", block, times[t], trackerRms, tracker99, bandRms,
                         band99);
        }

        std::fflush (stdout);
    }

    int runSoaks (ToolCommandLine& commandLine)
    {
        auto args = commandLine.takePositionals (std::numeric_limits<int>::max());
        juce::ScopedJuceInitialiser_GUI juce;

        if (args[0] == "edge")
        {
            if (args.size() > 2)
                commandLine.fail ("edge takes at most one argument, the hours (got \"" + args[2] + "\" too)");

            const double hours = args.size() > 1 ? commandLine.toNumber (args[1], "hours", minHours, maxHours) : 1.0;
            std::printf ("Where the stream starts failing: 512/512, %.2f simulated hours each\n", hours);
            std::printf ("%8s %10s %12s\n", "ppm", "restarts", "lock (s)");

            for (const double ppm :
                 { 95.0, 100.0, 105.0, 110.0, 120.0, 150.0, -95.0, -100.0, -105.0, -110.0, -120.0, -150.0 })
            {
                const auto r = soak (512, 512, ppm, hours);
                std::printf ("%8.0f %10d %s\n", ppm, r.restarts,
                             cell (r.lockTime, 12, 0, r.lockTime >= 0.0).toRawUTF8());
                std::fflush (stdout);
            }
            return 0;
        }

        if (args[0] == "spread")
        {
            const int runs = args.size() > 1 ? commandLine.toInteger (args[1], "runs", 10, 100000, "runs") : 500;
            std::printf ("How closely one side's callback times tell its clock's rate: 10%% jitter, 48 kHz, %d runs;\n"
                         "the error of the clock tracker and of the narrowest band holding every callback, in ppm\n",
                         runs);
            std::printf ("%6s %8s %14s %12s %14s %12s\n", "block", "time (s)", "tracker rms", "tracker p99", "band rms",
                         "band p99");

            for (const int block : { 64, 128, 256, 512 })
                printSpread (block, { 2.0, 4.0, 6.0, 8.0 }, runs);

            return 0;
        }

        if (args[0] == "trace")
        {
            // trace host/device ppm seconds [seed]: the learnt offset and its parts once a second.
            if (args.size() != 4 && args.size() != 5)
                commandLine.fail ("trace takes host/device, ppm, seconds and optionally a seed");

            const int host = args[1].upToFirstOccurrenceOf ("/", false, false).getIntValue();
            const int device = args[1].fromFirstOccurrenceOf ("/", false, false).getIntValue();
            const double ppm = commandLine.toNumber (args[2], "ppm", -1000.0, 1000.0);
            const double seconds = commandLine.toNumber (args[3], "seconds", 1.0, 36000.0);
            std::printf ("%8s %10s %10s %10s %10s %10s %10s\n", "time", "learnt", "feed fwd", "integral", "host",
                         "device", "balance");
            traceSeconds = seconds;
            soak (host, device, ppm, seconds / 3600.0, args.size() > 4 ? args[4].getLargeIntValue() : 11);
            return 0;
        }

        if (args[0] == "floor")
        {
            const double hours = args.size() > 1 ? commandLine.toNumber (args[1], "hours", minHours, maxHours) : 2.0;
            const int converterLatency = SimulatedAudioIODevice::Options().converterLatency;
            const int extraLatency = converterLatency - 32;   // as calibration stores it
            std::printf ("The lowest safe latency: the smallest buffering (outAdjust, inAdjust) with 0 restarts after\n"
                         "the lock over %.2f simulated hours at +90 and -90 ppm, 10%% jitter on both clocks, 48 kHz,\n"
                         "converters of %d samples (\"extraLatency\" %d); the floor is host block + 2 x device block\n"
                         "+ converter latency\n",
                         hours, converterLatency, extraLatency);
            std::printf ("%6s %6s %5s %5s %10s %9s %11s %10s\n", "host", "device", "out", "in", "latency", "(ms)",
                         "floor", "(ms)");

            // Candidates in the order of the latency they give.
            const std::pair<int, int> candidates[] = { { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 }, { 2, 0 },
                                                       { 0, 2 }, { 2, 1 }, { 1, 2 }, { 2, 2 } };

            for (const int device : { 32, 64, 128, 256, 512 })
                for (const int host : { 64, 256, 512 })
                {
                    const int floor = host + 2 * device + converterLatency;
                    bool found = false;

                    for (const auto& [outAdjust, inAdjust] : candidates)
                    {
                        Buffering buffering { outAdjust, inAdjust, extraLatency, true };
                        bool safe = true;

                        for (const double ppm : { 90.0, -90.0 })
                        {
                            const auto r = soak (host, device, ppm, hours, 11, buffering);
                            safe = safe && r.lockTime >= 0.0 && r.restartsAfterLock == 0;
                            if (! safe)
                                break;
                        }

                        if (safe)
                        {
                            AudioIODeviceSource::PedalSettings settings { device == host ? 0 : device, outAdjust,
                                                                          inAdjust, extraLatency };
                            const int latency = AudioIODeviceSource::computeTotalLatency (settings, host);
                            std::printf ("%6d %6d %5d %5d %10d %9.2f %11d %10.2f\n", host, device, outAdjust, inAdjust,
                                         latency, latency * 1000.0 / 48000.0, floor, floor * 1000.0 / 48000.0);
                            found = true;
                            break;
                        }
                    }

                    if (! found)
                        std::printf ("%6d %6d %5s %5s %10s %9s %11d %10.2f\n", host, device, "-", "-", "none", "",
                                     floor, floor * 1000.0 / 48000.0);

                    std::fflush (stdout);
                }

            return 0;
        }

        if (args[0] == "lock")
        {
            const double seconds = args.size() > 1 ? commandLine.toNumber (args[1], "seconds", 10.0, 3600.0) : 60.0;
            const int seeds = args.size() > 2 ? commandLine.toInteger (args[2], "seeds", 1, 100, "runs") : 3;
            std::printf ("Lock: the learnt offset within 2 ppm of the true one for good, 10%% jitter on both clocks,\n"
                         "%.0f simulated seconds per run, the worst of %d runs with different jitter\n",
                         seconds, seeds);
            std::printf ("%9s %6s %9s %22s %9s\n", "host/dev", "ppm", "lock (s)", "worst err after 4 s", "restarts");

            for (const auto& [host, device] : { std::pair<int, int> { 64, 64 }, { 512, 512 }, { 128, 512 } })
            {
                for (double ppm = -90.0; ppm <= 90.0; ppm += 15.0)
                {
                    double lock = 0.0, worst = 0.0;
                    int restarts = 0;
                    bool locked = true;

                    for (int s = 0; s < seeds; ++s)
                    {
                        const auto r = soak (host, device, ppm, seconds / 3600.0, 11 + 17 * s);
                        locked = locked && r.lockTime >= 0.0;
                        lock = std::max (lock, r.lockTime);
                        worst = std::max (worst, r.worstAfterGoal);
                        restarts += r.restarts;
                    }

                    const auto name = juce::String (host) + "/" + juce::String (device);
                    std::printf ("%9s %6.0f %s %s %9d\n", name.toRawUTF8(), ppm, cell (lock, 9, 1, locked).toRawUTF8(),
                                 cell (worst * 1.0e6, 18, 2).toRawUTF8(), restarts);
                    std::fflush (stdout);
                }
            }
            return 0;
        }

        // "ppm=-90,90" chooses the clock offsets (default: -90, -50, 0, +50, +90).
        std::vector<double> offsets { -90.0, -50.0, 0.0, 50.0, 90.0 };

        for (int i = args.size(); --i >= 0;)
            if (args[i].startsWith ("ppm="))
            {
                offsets.clear();
                for (const auto& v :
                     juce::StringArray::fromTokens (args[i].fromFirstOccurrenceOf ("=", false, false), ",", ""))
                    offsets.push_back (commandLine.toNumber (v, "ppm", -1000.0, 1000.0));
                args.remove (i);
            }

        // The hours may be left out before the block pairs.
        const bool hoursGiven = args.size() > 0 && ! args[0].containsChar ('/');
        const double hours = hoursGiven ? commandLine.toNumber (args[0], "hours", minHours, maxHours) : 24.0;

        if (hoursGiven)
            args.remove (0);

        if (args.isEmpty())
            args = { "64/64", "512/512", "128/512" };

        std::vector<std::pair<int, int>> pairs;

        for (const auto& pair : args)
        {
            const auto what = "host/device \"" + pair + "\"";

            if (! pair.containsChar ('/') || pair.indexOfChar ('/') != pair.lastIndexOfChar ('/'))
                commandLine.fail (what + ": expected two block sizes, host/device, e.g. 64/64 or 128/512");

            const int host = commandLine.toInteger (pair.upToFirstOccurrenceOf ("/", false, false),
                                                    "the host block of " + what, minBlock, maxBlock, "samples");
            const int device = commandLine.toInteger (pair.fromFirstOccurrenceOf ("/", false, false),
                                                      "the device block of " + what, minBlock, maxBlock, "samples");

            if (const auto problem = setupProblem (host, device); problem.isNotEmpty())
                commandLine.fail (what + ": the stream refuses it: " + problem);

            pairs.emplace_back (host, device);
        }

        std::printf ("Drift soak: %.2f simulated hours per run, outAdjust 1, inAdjust 0, 10%% jitter on both clocks\n",
                     hours);
        std::printf ("%9s %6s %9s %11s %9s %16s %11s %11s %9s\n", "host/dev", "ppm", "restarts", "after lock",
                     "lock (s)", "trip err (smp)", "out margin", "in margin", "wall (s)");

        for (const auto& [host, device] : pairs)
        {
            const auto name = juce::String (host) + "/" + juce::String (device);

            for (const double ppm : offsets)
            {
                const auto r = soak (host, device, ppm, hours);
                const bool locked = r.lockTime >= 0.0;
                std::printf ("%9s %6.0f %9d %s %s %s %s %s %9.1f\n", name.toRawUTF8(), ppm, r.restarts,
                             cell (r.restartsAfterLock, 11, 0, locked).toRawUTF8(),
                             cell (r.lockTime, 9, 0, locked).toRawUTF8(),
                             cell (r.roundTripError, 16, 3, locked).toRawUTF8(),
                             cell (r.outMargin, 11, 0, locked).toRawUTF8(),
                             cell (r.inMargin, 11, 0, locked).toRawUTF8(), r.wallSeconds);
                std::fflush (stdout);
            }
        }

        return 0;
    }
}

int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary =
        "Drift soak of the pedal audio stream in virtual time: for each pair of host and device block\n"
        "sizes and each device clock offset (-90, -50, 0, +50, +90 ppm) it streams a pass-through pedal\n"
        "for the given simulated time and prints the restarts (after the first lock: the goal is 0), the\n"
        "time to lock, the largest error of the rings' summed delay (a fraction of a sample is the goal)\n"
        "and each ring's least margin after the lock (\"-\" where a run never locked). With \"edge\" it\n"
        "runs 512/512 at clock offsets from 95 to 150 ppm either way, where the stream starts failing.\n"
        "With \"lock\" it prints the time to lock (the learnt offset within 2 ppm for good) and the\n"
        "worst error after 4 s from -90 to +90 ppm; with \"floor\" the smallest buffering that holds\n"
        "0 restarts after the lock at +-90 ppm for each pair of blocks, with the latency it gives\n"
        "beside the physical floor; with \"spread\" how closely one side's jittered callback times tell its\n"
        "clock's rate after 2 to 8 s (the clock tracker beside the best bounded-jitter estimate); with\n"
        "\"trace\" the learnt offset and its parts each second.";
    help.usage = { "[hours] [ppm=N,N...] [host/device ...]",
                   "edge [hours]",
                   "lock [seconds] [runs]",
                   "floor [hours]",
                   "spread [runs]",
                   "trace host/device ppm seconds [seed]" };
    help.details = "Arguments:\n"
                   // clang-format off
                   "  hours           simulated hours per run, from " + ToolCommandLine::formatNumber (minHours) + " to "
                   + ToolCommandLine::formatNumber (maxHours) + " (default: 24; 1 with edge)\n"
                   "  ppm=N,N...      the clock offsets to run (default: -90,-50,0,50,90)\n"
                   "  host/device     host and device block sizes, each from " + juce::String (minBlock) + " to "
                   + juce::String (maxBlock) + " samples, that the\n"
                   "                  stream's rings hold (default: 64/64 512/512 128/512)\n"
                   // clang-format on
                   "\n"
                   "A 24-hour run takes about two minutes of one core.";
    help.examples = { "24",     "24 64/64 512/512", "24 ppm=-90,90", "0.5 128/512", "edge",
                      "edge 2", "lock 60 3",        "floor 2",       "spread 500",  "trace 512/512 90 30" };

    return ToolCommandLine::run (argc, argv, help, runSoaks);
}
