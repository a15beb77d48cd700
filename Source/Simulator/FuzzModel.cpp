/*
 * Runs each of the first two channels through a per-sample chain. Input gain and a coupling
 * high-pass come first, then a small bias and the drive into an asymmetric tanh clipper smoothed
 * by antiderivative anti-aliasing. A DC-blocking high-pass, an optional blend of a low-passed and
 * a high-passed path, and volume follow. Filter memories and the clipper's previous input and
 * antiderivative live in each Channel, so channels never mix. Parameters are read once per block
 * and ramped linearly from the previous block's values.
 */
#include "FuzzModel.h"

namespace
{
    // For negative inputs, clip gives 0.6 × tanh(u / 0.6), which approaches -0.6 rather than -1.
    constexpr double negativeLimit = 0.6;   // the negative half-wave clips lower
    constexpr double inputBias = 0.02;      // off-centre bias: the half-waves differ in width, even harmonics
    constexpr double maxDriveDecibels = 54.0;
    constexpr double outputLevel = 0.7;

    // log(cosh v) written as |v| + log1p(e^(-2|v|)) - ln 2, so that no cosh overflows for large
    // |v|. At v = 0 it gives 0 + ln 2 - ln 2 = 0.
    double logCosh (double v) noexcept
    {
        const double a = std::abs (v);
        return a + std::log1p (std::exp (-2.0 * a)) - 0.69314718055994530942;
    }
}

FuzzModel::FuzzModel (std::shared_ptr<Parameters> parametersToUse) : parameters (std::move (parametersToUse))
{
    // Coefficients for the default 48000 Hz exist before any prepare call from outside.
    prepare (sampleRate);
}

void FuzzModel::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    for (auto& c : channels)
    {
        // OnePole uses a = exp(-2π·hz / rate). At 48000 Hz, 40 Hz gives a ≈ exp(-0.005236) ≈
        // 0.99478.
        c.inputCoupling.setCutoff (40.0, sampleRate);
        c.dcBlocker.setCutoff (15.0, sampleRate);
        c.toneLow.setCutoff (650.0, sampleRate);   // the classic scooped voicing
        c.toneHigh.setCutoff (1100.0, sampleRate);
        c.latticeLow.setCutoff (1800.0, sampleRate);   // the lattice voicing keeps the mids
        c.latticeHigh.setCutoff (450.0, sampleRate);
    }

    reset();
}

void FuzzModel::reset() noexcept
{
    for (auto& c : channels)
    {
        c.inputCoupling.z = c.dcBlocker.z = c.toneLow.z = c.toneHigh.z = c.latticeLow.z = c.latticeHigh.z = 0.0;
        c.previousDrive = 0.0;
        // clipAntiderivative(0) is 0, which matches previousDrive = 0, so the first difference
        // quotient starts from a consistent point.
        c.previousF = clipAntiderivative (0.0);
    }
}

double FuzzModel::clip (double u) noexcept
{
    // The derivative of clipAntiderivative on each side: d/du [0.36 · logCosh(u / 0.6)] = 0.6 ·
    // tanh(u / 0.6). Both halves meet at 0 with value 0.
    return u >= 0.0 ? std::tanh (u) : negativeLimit * std::tanh (u / negativeLimit);
}

double FuzzModel::clipAntiderivative (double u) noexcept
{
    return u >= 0.0 ? logCosh (u) : negativeLimit * negativeLimit * logCosh (u / negativeLimit);
}

double FuzzModel::processSample (Channel& c, double x, double drive) const noexcept
{
    // The bias is added after the coupling high-pass, so that filter cannot remove it. The DC it
    // causes after clipping is left to dcBlocker.
    const double u = (c.inputCoupling.highPass (x) + inputBias) * drive;
    const double f = clipAntiderivative (u);
    // y is the mean slope of the antiderivative over [previousDrive, u]. For a step from 0 to 1 it
    // is logCosh(1) / 1 ≈ 0.4338, the mean of tanh over that step. Below a step of 1e-6 the
    // quotient would divide by nearly zero, so clip at the midpoint stands in.
    const double du = u - c.previousDrive;

    // First-order antiderivative anti-aliasing: the mean of the curve over the step.
    const double y = std::abs (du) > 1.0e-6 ? (f - c.previousF) / du : clip (0.5 * (u + c.previousDrive));
    // Kept per channel for the next sample's quotient.
    c.previousDrive = u;
    c.previousF = f;

    return c.dcBlocker.highPass (y);
}

// Audio thread.
void FuzzModel::process (juce::AudioBuffer<float>& buffer) noexcept
{
    auto& p = *parameters;

    // Both cases leave the buffer exactly as it came. The last* values are not updated either, so
    // ramps resume from the values held before.
    if (p.passThrough.load() || ! p.engaged.load())
        return;

    const int numSamples = buffer.getNumSamples();
    // Channels beyond the second are left untouched.
    const int numChannels = juce::jmin (2, buffer.getNumChannels());

    // Sustain 0..1 maps to 0..54 dB. For example, 0.5 gives 27 dB, a gain of about 22.4.
    const float drive = (float) juce::Decibels::decibelsToGain (maxDriveDecibels
                                                                * juce::jlimit (0.0f, 1.0f, p.sustain.load()));
    const float volume = juce::jlimit (0.0f, 1.0f, p.volume.load());
    const float tone = juce::jlimit (0.0f, 1.0f, p.tone.load());
    const float gains[2] { p.inputGainLeft.load(), p.inputGainRight.load() };
    const bool toneBypass = p.toneBypass.load();
    const bool lattice = p.toneLattice.load();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& c = channels[ch];
        float* samples = buffer.getWritePointer (ch);

        // t = (i + 1) / numSamples reaches exactly 1 on the last sample, so each block ends on its
        // target. With zero samples the loop never runs, so nothing divides by zero.
        for (int i = 0; i < numSamples; ++i)
        {
            // Parameters glide across the block so that knob moves do not click.
            const double t = (double) (i + 1) / (double) numSamples;
            const double g = juce::jmap (t, (double) lastGain[ch], (double) gains[ch]);
            const double d = juce::jmap (t, (double) lastDrive, (double) drive);
            const double v = juce::jmap (t, (double) lastVolume, (double) volume);
            const double k = juce::jmap (t, (double) lastTone, (double) tone);

            double y = processSample (c, (double) samples[i] * g, d);

            // k = 0 takes only the low-passed path and k = 1 only the high-passed one; the lattice
            // voicing swaps in the other pair of cutoffs.
            if (! toneBypass)
            {
                // clang-format off
                const double low  = lattice ? c.latticeLow.lowPass (y)   : c.toneLow.lowPass (y);
                const double high = lattice ? c.latticeHigh.highPass (y) : c.toneHigh.highPass (y);
                // clang-format on
                y = (1.0 - k) * low + k * high;
            }

            // The overall makeup is outputLevel × 2 = 1.4 at full volume.
            samples[i] = (float) (y * v * outputLevel * 2.0);
        }

        // Gains are per channel and stored here. Drive, volume and tone are stored only after
        // every channel, so both channels ramp from the same start.
        lastGain[ch] = gains[ch];
    }

    lastDrive = drive;
    lastVolume = volume;
    lastTone = tone;
}
