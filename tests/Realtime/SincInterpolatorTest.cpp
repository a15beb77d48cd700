#include <gtest/gtest.h>
#include "Realtime/ResamplingCircularAudioBuffer.h"
#include <cmath>

// The high-quality resampler ("High"): a tone through the resampling ring at a ratio near 1.0,
// fitted afterwards with the tone the ratio makes of it. What the fit leaves is the THD+N.

namespace
{
    struct Measured
    {
        double gainDb, thdnDb;
    };

    Measured throughRing (ResamplingCircularAudioBuffer::Quality quality, double sampleRate, double frequency,
                          double ratio)
    {
        constexpr int block = 256, settle = 4096, length = 16384;
        constexpr double amplitude = 0.5;
        ResamplingCircularAudioBuffer ring (1, 32768);
        ring.setQuality (quality);
        ring.setTargetRatio (ratio);

        const double step = juce::MathConstants<double>::twoPi * frequency / sampleRate;
        std::vector<float> in ((size_t) block), out;
        juce::int64 written = 0;

        while ((int) out.size() < settle + length)
        {
            while (ring.numReadable() < 4 * block)
            {
                for (int i = 0; i < block; ++i)
                    in[(size_t) i] = (float) (amplitude * std::sin (step * (double) (written + i)));
                const float* source[] = { in.data() };
                ring.writeBuffer (source, 1, block, 0, true);
                written += block;
            }

            float chunk[block];
            float* dest[] = { chunk };
            EXPECT_TRUE (ring.readBuffer (dest, 1, block, 0, true));
            out.insert (out.end(), chunk, chunk + block);
        }

        // Least squares of a sin + b cos + c at the output's frequency: ratio input samples per
        // output sample.
        const double w = step * ratio;
        double m[3][3] {}, v[3] {};

        for (int k = settle; k < settle + length; ++k)
        {
            const double basis[3] = { std::sin (w * k), std::cos (w * k), 1.0 };
            for (int i = 0; i < 3; ++i)
            {
                v[i] += basis[i] * out[(size_t) k];
                for (int j = 0; j < 3; ++j)
                    m[i][j] += basis[i] * basis[j];
            }
        }

        // Gaussian elimination of the 3 x 3 system.
        for (int i = 0; i < 3; ++i)
            for (int r = i + 1; r < 3; ++r)
            {
                const double f = m[r][i] / m[i][i];
                for (int j = i; j < 3; ++j)
                    m[r][j] -= f * m[i][j];
                v[r] -= f * v[i];
            }

        double x[3];
        for (int i = 2; i >= 0; --i)
        {
            double sum = v[i];
            for (int j = i + 1; j < 3; ++j)
                sum -= m[i][j] * x[j];
            x[i] = sum / m[i][i];
        }

        double residual = 0.0;
        for (int k = settle; k < settle + length; ++k)
        {
            const double e = out[(size_t) k] - (x[0] * std::sin (w * k) + x[1] * std::cos (w * k) + x[2]);
            residual += e * e;
        }

        const double fitted = std::hypot (x[0], x[1]);
        const double rmsResidual = std::sqrt (residual / length);
        return { 20.0 * std::log10 (fitted / amplitude), 20.0 * std::log10 (rmsResidual / (fitted / std::sqrt (2.0))) };
    }
}

TEST (SincInterpolatorTest, TonesUpTo15kHzStayBelowMinus100dBOfThdPlusNoise)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double frequency : { 1000.0, 5000.0, 10000.0, 15000.0 })
            for (const double ratio : { 1.0 - 1.0e-3, 1.0 - 1.0e-4, 1.0 + 1.0e-4, 1.0 + 1.0e-3 })
            {
                const auto m = throughRing (ResamplingCircularAudioBuffer::Quality::high, rate, frequency, ratio);
                EXPECT_LE (m.thdnDb, -100.0) << frequency << " Hz at " << rate << " Hz, ratio " << ratio;
            }
}

TEST (SincInterpolatorTest, ThePassbandIsFlatTo005dB)
{
    struct Case
    {
        double rate, top;
    };

    for (const auto c : { Case { 44100.0, 18000.0 }, Case { 48000.0, 20000.0 } })
        for (const double frequency : { 100.0, 1000.0, 5000.0, 10000.0, 15000.0, c.top * 0.95, c.top })
            for (const double ratio : { 1.0 - 1.0e-4, 1.0 + 1.0e-3 })
            {
                const auto m = throughRing (ResamplingCircularAudioBuffer::Quality::high, c.rate, frequency, ratio);
                EXPECT_NEAR (m.gainDb, 0.0, 0.05) << frequency << " Hz at " << c.rate << " Hz, ratio " << ratio;
            }
}

TEST (SincInterpolatorTest, AtRatioOneTheOutputIsTheInputDelayedExactly)
{
    // The round trip through the stream is exact only if the reader delays by whole samples
    // without touching them while the ratio is 1.0, and reports the delay it holds.
    ResamplingCircularAudioBuffer ring (1, 4096);
    ring.setQuality (ResamplingCircularAudioBuffer::Quality::high);
    EXPECT_EQ (ring.getReadLag(), (double) SincInterpolator::delay);
    EXPECT_EQ (ResamplingCircularAudioBuffer::interpolatorDelay (ring.getQuality()), SincInterpolator::delay);

    juce::Random random (5);
    std::vector<float> in (1024), out (1024);
    for (auto& x : in)
        x = random.nextFloat() * 2.0f - 1.0f;

    const float* source[] = { in.data() };
    float* dest[] = { out.data() };
    ring.writeBuffer (source, 1, 1024, 0, true);
    ASSERT_TRUE (ring.readBuffer (dest, 1, 512, 0, true));

    // The first output stands where the newest sample taken lies delay samples behind.
    for (int k = SincInterpolator::delay; k < 512; ++k)
        ASSERT_EQ (out[(size_t) k], in[(size_t) (k - SincInterpolator::delay)]) << k;
}
