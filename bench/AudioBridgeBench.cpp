// Cost and quality of the audio bridge, printed as figures.
//
//   thornvale_bench_audio                 all sections
//   thornvale_bench_audio cost [...]      some sections: cost, resampler, quality
//   thornvale_bench_audio --help
//
// Cost: nanoseconds per sample of one host block plus one device callback of the stream while
// it streams at 48 kHz, against the floor of a plain two-ring copy of the same audio (no
// resampling, no state), as a ratio measured in the same run. Resampler: the resampling read
// alone, Standard and High, against zita-resampler's VResampler (hlen 16 and 32) at the same
// ratio. Quality: the level of what is left after removing the best-fitting tone (THD+N) from a
// sine sent through the resampling ring (Standard and High) at ratios 1 ± 1e-3 and 1 ± 1e-4,
// beside the same for VResampler.

#include <juce_audio_devices/juce_audio_devices.h>
#include <chrono>
#include <cstdio>
#include "Devices/AudioIODeviceSource.h"
#include "Simulator/SimulatedAudioIODevice.h"
#include "Realtime/ResamplingCircularAudioBuffer.h"
#include "ToolCommandLine.h"
#include <cmath>
#include <limits>

#if THORNVALE_HAVE_ZITA
#include <zita-resampler/vresampler.h>
#endif

namespace
{
    // Also the tick rate TickClock reports, so one tick of the stream's clock is one sample at
    // this rate.
    constexpr double sampleRate = 48000.0;

    /** A figure of the tables; "-" for one that could not be measured (a zero time, no tone). */
    juce::String figure (double value, int decimalPlaces)
    {
        // Stays "-" whenever the value is not finite: the NaN that ratioOf gives for a zero time,
        // or the minus infinity residualDecibels gives for a residual of exactly zero.
        char text[64] = "-";

        if (std::isfinite (value))
            std::snprintf (text, sizeof (text), "%.*f", decimalPlaces, value);

        return text;
    }

    // A zero or negative denominator gives NaN instead of a division, which figure then prints as
    // "-".
    double ratioOf (double numerator, double denominator)
    {
        return denominator > 0.0 ? numerator / denominator : std::numeric_limits<double>::quiet_NaN();
    }

    // Mean time of one work() call in nanoseconds over calls calls, the least of seven rounds;
    // callers divide by the block to get a figure per sample.
    template <typename Work>
    double nanosecondsPerCall (Work&& work, int calls)
    {
        // The best of a few rounds: the least disturbed by the other work on the machine.
        double best = 1.0e30;

        // Taking the minimum also drops a slower first round, run before the caches and branch
        // predictors have settled.
        for (int round = 0; round < 7; ++round)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < calls; ++i)
                work();
            // The double-based nanosecond duration keeps fractions, so dividing by calls loses
            // nothing when one call takes under a nanosecond.
            const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
            best = std::min (best, elapsed.count() / calls);
        }

        return best;
    }

    // Seed 3 every time, so each run and each section works on the same values, uniform in [-0.5,
    // 0.5).
    void fillNoise (juce::AudioBuffer<float>& b)
    {
        juce::Random random (3);
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, random.nextFloat() - 0.5f);
    }

    // A clock the stream reads instead of real time: the benchmark advances now by one block per
    // pair, and at 48000 ticks a second the stream sees exactly one block of time pass per
    // callback.
    struct TickClock : AudioIODeviceSource::Clock
    {
        // clang-format off
        juce::int64 getTicks() noexcept override            { return now; }
        juce::int64 getTicksPerSecond() noexcept override   { return (juce::int64) sampleRate; }
        juce::int64 now = 0;
        // clang-format on
    };

    //==============================================================================
    void cost()
    {
        std::printf ("\n== Cost: host block + device callback, 2 channels, 48 kHz (ns per sample)\n");
        std::printf ("%8s %10s %14s %14s %8s\n", "block", "resampler", "stream", "plain copy", "ratio");

        // Four rows: blocks of 64 and 512, each with the Standard and the High resampler.
        for (const int block : { 64, 512 })
            for (const auto quality :
                 { ResamplingCircularAudioBuffer::Quality::standard, ResamplingCircularAudioBuffer::Quality::high })
            {
                juce::AudioBuffer<float> host (2, block), deviceIn (2, block), deviceOut (2, block);
                fillNoise (host);
                fillNoise (deviceIn);

                // The stream, streaming with a correction in force on both rings.
                TickClock clock;
                AudioIODeviceSource stream (AudioIODeviceSource::Supervision::manual);
                stream.setClock (&clock);
                SimulatedAudioIODevice::Options options;
                // With external pacing the benchmark drives the device side itself, calling the
                // stream's device callback directly in streamPair.
                options.pacing = SimulatedAudioIODevice::Pacing::external;
                AudioIODeviceSource::PedalSettings settings;
                settings.resampler = quality;
                stream.setPedalSettings (settings);
                stream.setAudioIODevice (new SimulatedAudioIODevice ("TVL-BE7C", "bench", options));
                stream.prepareToPlay (block, sampleRate);

                int calls = 0;
                // One device callback then one host block of the same size, after moving the clock
                // on by that block.
                auto streamPair = [&]
                {
                    clock.now += block;
                    stream.audioDeviceIOCallbackWithContext (deviceIn.getArrayOfReadPointers(), 2,
                                                             deviceOut.getArrayOfWritePointers(), 2, block, {});
                    stream.getNextAudioBlock (juce::AudioSourceChannelInfo (&host, 0, block));

                    // At a block of 64, 2000 pairs are 128000 samples, about 2.67 s of audio
                    // between two fill-control steps; at 512 about 21 s.
                    if (++calls % 2000 == 0)   // keep the fills centred as the fill control would
                        stream.timerCallback (AudioIODeviceSource::fillControlTimerId);
                };

                // 100 untimed pairs first, so that the stream has left its start-up and is
                // streaming before the check and the timing.
                for (int i = 0; i < 100; ++i)
                    streamPair();

                // Only a warning: the row is still measured and printed.
                if (stream.getStreamState() != AudioIODeviceSource::streaming)
                    std::printf ("(the stream is not streaming: %d)\n", stream.getStreamState());

                // The floor: the same audio through two plain rings.
                CircularAudioBuffer toDevice (2, 32768), fromDevice (2, 32768);
                // Each ring is primed with 2 × block samples from a null source so that every read
                // in plainPair finds data; each pair then writes and reads one block per ring,
                // keeping the fill where it started.
                toDevice.writeBuffer (nullptr, 0, 2 * block, 0, true);
                fromDevice.writeBuffer (nullptr, 0, 2 * block, 0, true);
                // The same four steps as streamPair, in the same order: device input in, device
                // output out, host output in, host input out.
                auto plainPair = [&]
                {
                    fromDevice.writeBuffer (deviceIn.getArrayOfReadPointers(), 2, block, 0, true);
                    toDevice.readBuffer (deviceOut.getArrayOfWritePointers(), 2, block, 0, true);
                    toDevice.writeBuffer (host.getArrayOfReadPointers(), 2, block, 0, true);
                    fromDevice.readBuffer (host.getArrayOfWritePointers(), 2, block, 0, true);
                };

                // About four million samples per round whatever the block: 62500 pairs at 64, 7812
                // at 512.
                const int pairs = 4000000 / block;
                const double streamNs = nanosecondsPerCall (streamPair, pairs) / block;
                const double plainNs = nanosecondsPerCall (plainPair, pairs) / block;
                std::printf ("%8d %10s %14.2f %14.2f %8s\n", block,
                             quality == ResamplingCircularAudioBuffer::Quality::high ? "High" : "Standard", streamNs,
                             plainNs, figure (ratioOf (streamNs, plainNs), 2).toRawUTF8());

                // Detaches the local clock from the stream before the two go out of scope.
                stream.setClock (nullptr);
            }
    }

    //==============================================================================
    void resampler()
    {
        constexpr int block = 512;
        // Slightly above 1, so each read of 512 output samples consumes about 512.05 input
        // samples.
        constexpr double ratio = 1.0001;   // input samples per output sample

        std::printf ("\n== Resampling read alone: 2 channels, blocks of %d, ratio %.4f (ns per output sample)\n", block,
                     ratio);

        // The input holds two blocks, so one refill of the ring covers about two reads.
        juce::AudioBuffer<float> in (2, 2 * block), out (2, block);
        fillNoise (in);

        // The refill is part of the loop: measure it alone and take it out.
        CircularAudioBuffer refillOnly (2, 32768);
        // A plain ring's write and read of one block, timed on its own to estimate what ringRead's
        // writing costs.
        auto refill = [&]
        {
            refillOnly.writeBuffer (in.getArrayOfReadPointers(), 2, block, 0, true);
            refillOnly.readBuffer (out.getArrayOfWritePointers(), 2, block, 0, true);
        };

        const int calls = 20000;
        double highNs = 0.0;

        for (const auto quality :
             { ResamplingCircularAudioBuffer::Quality::standard, ResamplingCircularAudioBuffer::Quality::high })
        {
            ResamplingCircularAudioBuffer ring (2, 32768);
            ring.setQuality (quality);
            ring.setTargetRatio (ratio);
            auto ringRead = [&]
            {
                // Writes 2 × block whenever fewer than that are readable; at this ratio that
                // happens about every other call, one block of writing per call on average.
                if (ring.numReadable() < 2 * block)
                    ring.writeBuffer (in.getArrayOfReadPointers(), 2, 2 * block, 0, true);
                ring.readBuffer (out.getArrayOfWritePointers(), 2, block, 0, true);
            };
            // One untimed call puts data in the ring before timing starts.
            ringRead();

            // Half of refill stands for its write alone, matching the one block per call ringRead
            // writes on average; what remains is the resampling read per output sample.
            const double ringNs = (nanosecondsPerCall (ringRead, calls) - 0.5 * nanosecondsPerCall (refill, calls))
                                / block;
            const bool high = quality == ResamplingCircularAudioBuffer::Quality::high;
            std::printf ("%-40s %10.2f\n",
                         high ? "resampling ring, High (48-tap sinc)" : "resampling ring, Standard (5-point Lagrange)",
                         ringNs);

            // High is the second quality of the loop, so highNs is set before the zita rows
            // compare against it.
            if (high)
                highNs = ringNs;
        }

#if THORNVALE_HAVE_ZITA
        for (const unsigned hlen : { 16u, 32u })
        {
            VResampler zita;
            // VResampler's ratio is output rate over input rate, the inverse of the ring's input
            // samples per output sample.
            zita.setup (1.0 / ratio, 2, hlen);
            // zita works on interleaved frames: inter holds 2 × block frames of both channels,
            // left at even indexes and right at odd.
            std::vector<float> inter (2 * 2 * block), outInter (2 * block);
            for (int i = 0; i < 2 * block; ++i)
            {
                inter[2 * (size_t) i] = in.getSample (0, i);
                inter[2 * (size_t) i + 1] = in.getSample (1, i);
            }

            // process() moves the counts and pointers on, so each call sets them again and feeds
            // the same 2 × block frames for one block of output.
            auto zitaRead = [&]
            {
                zita.inp_count = 2 * block;
                zita.inp_data = inter.data();
                zita.out_count = block;
                zita.out_data = outInter.data();
                zita.process();
            };

            // No refill is subtracted here: zitaRead copies nothing into a ring.
            const double zitaNs = nanosecondsPerCall (zitaRead, calls) / block;
            std::printf ("zita-resampler VResampler, hlen %-14u %10.2f   (High / zita %s)\n", hlen, zitaNs,
                         figure (ratioOf (highNs, zitaNs), 2).toRawUTF8());
        }
#else
        std::printf ("zita-resampler: not available in this build\n");
#endif
    }

    //==============================================================================
    /** Level in dB (against the tone) of what is left after removing the best-fitting tone of
        the given frequency (cycles per sample), with its DC, from the signal. */
    double residualDecibels (const float* y, int n, double cyclesPerSample)
    {
        // Least squares on sin, cos and 1.
        double a[3][3] = {}, b[3] = {};
        // Builds the normal equations of the fit: a sums the products of the basis values sin, cos
        // and 1, and b their products with the signal.
        for (int k = 0; k < n; ++k)
        {
            const double ph = juce::MathConstants<double>::twoPi * cyclesPerSample * k;
            const double v[3] = { std::sin (ph), std::cos (ph), 1.0 };
            for (int i = 0; i < 3; ++i)
            {
                b[i] += v[i] * y[k];
                for (int j = 0; j < 3; ++j)
                    a[i][j] += v[i] * v[j];
            }
        }

        // Gaussian elimination on the 3 × 3 system.
        for (int i = 0; i < 3; ++i)
            for (int r = i + 1; r < 3; ++r)
            {
                // Takes multiples of row i from the rows below it, leaving a upper triangular.
                const double f = a[r][i] / a[i][i];
                for (int c = i; c < 3; ++c)
                    a[r][c] -= f * a[i][c];
                b[r] -= f * b[i];
            }
        double x[3];
        // Back substitution from the last row gives x: the sine and cosine amplitudes and the DC.
        for (int i = 2; i >= 0; --i)
        {
            x[i] = b[i];
            for (int c = i + 1; c < 3; ++c)
                x[i] -= a[i][c] * x[c];
            x[i] /= a[i][i];
        }

        // The tone's energy counts only the fitted sine and cosine; the DC is removed from the
        // residual but not added to the tone.
        double residual = 0.0, tone = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const double ph = juce::MathConstants<double>::twoPi * cyclesPerSample * k;
            const double fit = x[0] * std::sin (ph) + x[1] * std::cos (ph);
            residual += juce::square (y[k] - fit - x[2]);
            tone += fit * fit;
        }

        // A residual of 1e-8 of the tone's energy gives -80 dB.
        return 10.0 * std::log10 (residual / tone);
    }

    void quality()
    {
        // 65536 output samples are analysed per ring, less the first 256.
        constexpr int length = 1 << 16;
        constexpr int skip = 256;

        std::printf ("\n== Quality: THD+N of a 0.5 sine through the resampler at 48 kHz (dB, lower is better)\n");
        std::printf ("%8s %10s %14s %14s", "tone", "ratio", "Standard", "High");
#if THORNVALE_HAVE_ZITA
        std::printf (" %14s %14s", "zita hlen 16", "zita hlen 32");
#endif
        std::printf ("\n");

        for (const double hz : { 1000.0, 5000.0, 10000.0, 15000.0 })
        {
            for (const double ratio : { 1.0 - 1.0e-3, 1.0 - 1.0e-4, 1.0 + 1.0e-4, 1.0 + 1.0e-3 })
            {
                const double step = hz / sampleRate;
                // 65536 × 1.01 + 64 gives 66255 input samples.
                std::vector<float> input ((size_t) (length * 1.01 + 64));
                for (size_t i = 0; i < input.size(); ++i)
                    input[i] = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * step * (double) i));

                // Each row: one tone at one ratio, then a column per resampler.
                std::printf ("%8.0f %10.4f", hz, ratio);

                for (const auto mode :
                     { ResamplingCircularAudioBuffer::Quality::standard, ResamplingCircularAudioBuffer::Quality::high })
                {
                    // The ring: write and read in blocks of 512 as the stream does.
                    ResamplingCircularAudioBuffer ring (1, 32768);
                    ring.setQuality (mode);
                    ring.setTargetRatio (ratio);
                    std::vector<float> output ((size_t) length);
                    size_t written = 0;
                    for (int pos = 0; pos < length; pos += 512)
                    {
                        // At least 2048 samples stay readable before each read of 512, written in
                        // blocks of 512 as a stream would deliver them.
                        while (ring.numReadable() < 2048)
                        {
                            const float* src = input.data() + written;
                            ring.writeBuffer (&src, 1, 512, 0, true);
                            written += 512;
                        }
                        float* dst = output.data() + pos;
                        ring.readBuffer (&dst, 1, 512, 0, true);
                    }

                    // Output sample k is the input at k × ratio: the tone's frequency in the
                    // output is step × ratio cycles per sample. The sinc's start-up (its delay)
                    // is skipped as well.
                    const double ringDb = residualDecibels (output.data() + skip, length - skip, step * ratio);
                    // One column per quality, Standard first, matching the header.
                    std::printf (" %14s", figure (ringDb, 1).toRawUTF8());
                }

#if THORNVALE_HAVE_ZITA
                for (const unsigned hlen : { 16u, 32u })
                {
                    VResampler zita;
                    zita.setup (1.0 / ratio, 1, hlen);
                    std::vector<float> zout ((size_t) length);
                    // Unlike the ring, zita takes the whole input and fills the output in one
                    // process() call.
                    zita.inp_count = (unsigned) input.size();
                    zita.inp_data = input.data();
                    zita.out_count = (unsigned) length;
                    zita.out_data = zout.data();
                    zita.process();
                    // hlen more output samples are skipped at the start as well, beside the common
                    // skip.
                    std::printf (" %14s", figure (residualDecibels (zout.data() + skip + hlen,
                                                                    length - skip - (int) hlen, step * ratio),
                                                  1)
                                              .toRawUTF8());
                }
#endif
                std::printf ("\n");
            }
        }
    }

    // Takes the named sections, rejects unknown ones, and with none named runs all three.
    int runBenchmarks (ToolCommandLine& commandLine)
    {
        const juce::StringArray sections { "cost", "resampler", "quality" };
        auto chosen = commandLine.takePositionals (sections.size());

        for (const auto& section : chosen)
            if (! sections.contains (section))
                commandLine.fail ("no section \"" + section + "\"; the sections are " + sections.joinIntoString (", "));

        // No section named means every section.
        if (chosen.isEmpty())
            chosen = sections;

        // JUCE is initialised only after the arguments have been checked.
        juce::ScopedJuceInitialiser_GUI juce;

        // clang-format off
        if (chosen.contains ("cost"))        cost();
        // The sections run in this fixed order whatever order they were named in, and a name given
        // twice still runs once.
        if (chosen.contains ("resampler"))   resampler();
        if (chosen.contains ("quality"))     quality();
        // clang-format on

        return 0;
    }
}

int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary = "Cost and quality of the audio bridge, printed as figures. Cost: nanoseconds per sample of one\n"
                   "host block plus one device callback of the stream while it streams at 48 kHz, against a plain\n"
                   "two-ring copy of the same audio. Resampler: the resampling read alone against zita-resampler's\n"
                   "VResampler at the same ratio (when the build has it). Quality: THD+N of a sine through the\n"
                   "resampling ring at ratios 1 - 1e-4 and 1 + 1e-4, beside VResampler's.";
    // The sections may be named in any number and order; the usage line lists them once each.
    help.usage = { "[cost] [resampler] [quality]" };
    help.details = "Arguments:\n"
                   "  cost, resampler, quality   the sections to run (default: all three)";
    help.examples = { "", "cost", "resampler quality" };

    // Help, argument handling and the exit code go through ToolCommandLine; runBenchmarks does the
    // work.
    return ToolCommandLine::run (argc, argv, help, runBenchmarks);
}
