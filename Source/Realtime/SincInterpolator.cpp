#include "Realtime/SincInterpolator.h"
#include <cmath>
#include <vector>

namespace
{
    // A Kaiser window of beta 12 leaves the stopband (from 28 kHz at 48 kHz, with the passband
    // up to 20 kHz) more than 110 dB down with 48 taps.
    constexpr double kaiserBeta = 12.0;

    /** The coefficient table, built once, the first time an interpolator is made (never on an
        audio thread: interpolators are made with their rings). Row p holds the taps for the
        fractional position p / numPhases, each row normalised to a gain of exactly 1 at DC. */
    const std::vector<float>& coefficientTable()
    {
        static const std::vector<float> table = []
        {
            constexpr int taps = SincInterpolator::numTaps;
            std::vector<float> t ((size_t) (SincInterpolator::numPhases + 1) * taps);

            for (int p = 0; p <= SincInterpolator::numPhases; ++p)
            {
                const double frac = (double) p / SincInterpolator::numPhases;
                double row[taps];
                double sum = 0.0;

                // Node j (0 oldest) lies j - (halfLength - 1) samples from the middle; the output
                // lies frac past it.
                for (int j = 0; j < taps; ++j)
                {
                    row[j] = SincInterpolator::kernel ((double) (j - (SincInterpolator::halfLength - 1)) - frac);
                    sum += row[j];
                }

                for (int j = 0; j < taps; ++j)
                    t[(size_t) p * taps + (size_t) j] = (float) (row[j] / sum);
            }

            return t;
        }();

        return table;
    }
}

double SincInterpolator::kernel (double x) noexcept
{
    const double ax = std::abs (x);

    if (ax >= (double) halfLength)
        return 0.0;

    if (x == std::round (x))
        return x == 0.0 ? 1.0 : 0.0;   // exactly, so that whole-sample positions pass the input unchanged

    const double pix = juce::MathConstants<double>::pi * x;
    const double sinc = std::sin (pix) / pix;
    const double r = x / (double) halfLength;
    const double window = std::cyl_bessel_i (0.0, kaiserBeta * std::sqrt (1.0 - r * r))
                        / std::cyl_bessel_i (0.0, kaiserBeta);
    return sinc * window;
}

SincInterpolator::SincInterpolator() noexcept : table (coefficientTable().data())
{
    reset();
}

void SincInterpolator::reset() noexcept
{
    std::fill (std::begin (history), std::end (history), 0.0f);
    next = 0;
    position = 1.0;
}

inline void SincInterpolator::push (float sample) noexcept
{
    history[next] = sample;
    history[next + numTaps] = sample;

    if (++next == numTaps)
        next = 0;
}

float SincInterpolator::interpolate (double pos) const noexcept
{
    const double scaled = pos * (double) numPhases;
    const int phase = juce::jlimit (0, numPhases - 1, (int) scaled);
    const float frac = (float) (scaled - (double) phase);
    const float* a = table + (size_t) phase * numTaps;
    const float* b = a + numTaps;
    const float* x = history + next;

    // Four partial sums, so that the compiler can keep them in vector lanes.
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;

    for (int j = 0; j < numTaps; j += 4)
    {
        s0 += x[j] * (a[j] + frac * (b[j] - a[j]));
        s1 += x[j + 1] * (a[j + 1] + frac * (b[j + 1] - a[j + 1]));
        s2 += x[j + 2] * (a[j + 2] + frac * (b[j + 2] - a[j + 2]));
        s3 += x[j + 3] * (a[j + 3] + frac * (b[j + 3] - a[j + 3]));
    }

    return (s0 + s1) + (s2 + s3);
}

// Real-time: reader thread.
int SincInterpolator::process (const float* storage, int start, int size1, float* dest, int numOutput,
                               Ramp ramp) noexcept
{
    return AudioInterpolator::read (
        position, storage, start, size1, dest, numOutput, ramp, [this] (float sample) { push (sample); },
        [this] (double pos) { return interpolate (pos); });
}
