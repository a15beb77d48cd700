/*
 * Checks FuzzModel by feeding it stereo sines in 480-sample blocks and measuring the harmonics of
 * a 100 Hz tone. Each harmonic is found with a single-frequency Fourier sum over the last 4800
 * samples. The tests check that bypass and pass-through give the input back bit for bit, that
 * sustain clips with both odd and even harmonics, and that the tone switches change the balance of
 * the harmonics.
 */
#include <gtest/gtest.h>
#include "Simulator/FuzzModel.h"

namespace
{
    constexpr double sampleRate = 48000.0;

    // 4800 samples is 0.1 s at 48 kHz; the same sine is written to both channels.
    juce::AudioBuffer<float> sine (double hz, float amplitude, int numSamples = 4800)
    {
        juce::AudioBuffer<float> b (2, numSamples);
        for (int i = 0; i < numSamples; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i,
                             amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate));
        return b;
    }

    /** Amplitude of the given harmonic of a 100 Hz tone in the last 4800 samples (10 whole periods). */
    double harmonic (const juce::AudioBuffer<float>& b, int n)
    {
        double re = 0, im = 0;
        // Only the last 4800 samples are measured; with 19200 in total, the first 14400 let the
        // model settle.
        const int start = b.getNumSamples() - 4800;
        for (int i = 0; i < 4800; ++i)
        {
            const double phase = juce::MathConstants<double>::twoPi * 100.0 * n * i / sampleRate;
            re += b.getSample (0, start + i) * std::cos (phase);
            im += b.getSample (0, start + i) * std::sin (phase);
        }
        // 4800 samples hold exactly 10 periods of 100 Hz, so each harmonic is measured with no
        // leakage from the others. A component of amplitude A gives a magnitude of A × 4800 / 2,
        // so the factor 2 / 4800 returns A.
        return 2.0 * std::sqrt (re * re + im * im) / 4800.0;
    }

    juce::AudioBuffer<float> processed (FuzzModel& model, juce::AudioBuffer<float> b)
    {
        // Each block refers to b's own samples from start onward, so the model works in place. The
        // buffers used are 4800 or 19200 samples long, both multiples of 480.
        for (int start = 0; start < b.getNumSamples(); start += 480)
        {
            juce::AudioBuffer<float> block (b.getArrayOfWritePointers(), 2, start, 480);
            model.process (block);
        }
        return b;
    }
}

TEST (FuzzModelTest, BypassAndPassThroughReturnTheInputUnchanged)
{
    for (const bool viaPassThrough : { false, true })
    {
        FuzzModel model;
        model.prepare (sampleRate);
        (viaPassThrough ? model.getParameters().passThrough : model.getParameters().engaged).store (viaPassThrough);

        const auto in = sine (440.0, 0.5f);
        const auto out = processed (model, in);

        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (0, i), in.getSample (0, i)) << i;
    }
}

TEST (FuzzModelTest, SustainSquaresUpTheToneWithEvenAndOddHarmonics)
{
    FuzzModel model;
    model.prepare (sampleRate);
    model.getParameters().toneBypass = true;
    model.getParameters().sustain = 0.9f;

    const auto out = processed (model, sine (100.0, 0.3f, 19200));

    const double fundamental = harmonic (out, 1);
    EXPECT_GT (fundamental, 0.05);
    // The third harmonic above 15% of the fundamental shows hard clipping. A second harmonic above
    // 2% can only come from asymmetric clipping, because symmetric clipping makes odd harmonics
    // only.
    EXPECT_GT (harmonic (out, 3), 0.15 * fundamental) << "hard clipping";
    EXPECT_GT (harmonic (out, 2), 0.02 * fundamental) << "the clipper is asymmetric";
    EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 2.0f);

    // Little sustain: much cleaner.
    FuzzModel gentle;
    gentle.prepare (sampleRate);
    gentle.getParameters().toneBypass = true;
    gentle.getParameters().sustain = 0.0f;
    // A quieter input of 0.05 together with zero sustain keeps the model out of heavy clipping.
    const auto clean = processed (gentle, sine (100.0, 0.05f, 19200));
    EXPECT_LT (harmonic (clean, 3), 0.05 * harmonic (clean, 1));
}

TEST (FuzzModelTest, ToneSwitchesChangeTheVoicing)
{
    const auto in = sine (100.0, 0.3f, 19200);
    // Level of the n-th harmonic against the fundamental.
    auto levelOfHarmonic = [&] (bool toneBypass, bool lattice, float tone, int n)
    {
        FuzzModel model;
        model.prepare (sampleRate);
        model.getParameters().toneBypass = toneBypass;
        model.getParameters().toneLattice = lattice;
        model.getParameters().tone = tone;
        model.getParameters().sustain = 0.8f;
        const auto out = processed (model, in);
        // Dividing by the fundamental cancels out overall level differences between settings.
        return harmonic (out, n) / harmonic (out, 1);
    };

    // The 15th harmonic is 1500 Hz, so full tone must raise it more than fourfold against zero
    // tone.
    EXPECT_GT (levelOfHarmonic (false, false, 1.0f, 15), 4.0 * levelOfHarmonic (false, false, 0.0f, 15))
        << "Tone brightens";
    EXPECT_NE (levelOfHarmonic (false, true, 0.5f, 9), levelOfHarmonic (false, false, 0.5f, 9))
        << "the lattice is another voicing";
    EXPECT_NE (levelOfHarmonic (true, false, 0.0f, 15), levelOfHarmonic (false, false, 0.0f, 15))
        << "tone bypass skips the stack";
}
