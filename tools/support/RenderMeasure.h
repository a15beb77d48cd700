#pragma once

// What the render job and the offline render benchmark measure in a render: the built-in test
// phrase they both render, the simulated pedal's circuit run on the same input without the stream
// (its exact answer, at no latency), where a render's audio lands against the reported latency,
// and the residual of one render against another.

#include <juce_audio_basics/juce_audio_basics.h>
#include "Simulator/FuzzModel.h"
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace RenderMeasure
{
    /** A short phrase of plucked notes, bass and a chord, made on the spot (2 channels). */
    inline juce::AudioBuffer<float> makeTestPhrase (double seconds, double sampleRate)
    {
        const int length = (int) (seconds * sampleRate);
        juce::AudioBuffer<float> phrase (2, length);
        phrase.clear();

        const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 246.94, 196.0 };
        const double noteLength = seconds / 10.0;

        for (int k = 0; k < 10; ++k)
        {
            const double f = notes[k % 8] * (k >= 8 ? 0.5 : 1.0);
            const int start = (int) (k * noteLength * sampleRate);

            for (int i = start; i < length; ++i)
            {
                const double t = (i - start) / sampleRate;
                const double envelope = std::exp (-t * 3.0) * 0.35;

                if (envelope < 1.0e-4)
                    break;

                double v = 0.0;
                for (int h = 1; h <= 6; ++h)
                    v += std::sin (juce::MathConstants<double>::twoPi * f * h * t) / (h * h);

                phrase.addSample (0, i, (float) (v * envelope));
                phrase.addSample (1, i, (float) (v * envelope * 0.9));
            }
        }

        return phrase;
    }

    /** What the pedal's circuit makes of the input at the processor's DAC gains, sample for
        sample, with no stream in between: the answer a render should give at the reported
        latency. The circuit runs a second of silence first, as the pedal did before the render.
        No parameters: a pedal that passes its audio through. */
    inline juce::AudioBuffer<float> circuitAnswer (const juce::AudioBuffer<float>& input,
                                                   std::shared_ptr<FuzzModel::Parameters> sound, float dacLeft,
                                                   float dacRight, double sampleRate)
    {
        const int length = input.getNumSamples();
        juce::AudioBuffer<float> answer (2, length);

        for (int c = 0; c < 2; ++c)
        {
            answer.copyFrom (c, 0, input, juce::jmin (c, input.getNumChannels() - 1), 0, length);
            answer.applyGain (c, 0, length, c == 0 ? dacLeft : dacRight);
        }

        if (sound == nullptr)
            return answer;

        FuzzModel model (std::move (sound));
        model.prepare (sampleRate);
        constexpr int block = 512;
        juce::AudioBuffer<float> silence (2, block);

        for (int i = 0; i < (int) sampleRate; i += block)
        {
            silence.clear();
            model.process (silence);
        }

        for (int start = 0; start < length; start += block)
        {
            juce::AudioBuffer<float> piece (answer.getArrayOfWritePointers(), 2, start,
                                            juce::jmin (block, length - start));
            model.process (piece);
        }

        return answer;
    }

    /** Stretches of a render to leave out of a comparison, [start, end) in samples. */
    using Ranges = std::vector<std::pair<int, int>>;

    inline bool isExcluded (const Ranges& excluded, int i) noexcept
    {
        for (const auto& r : excluded)
            if (i >= r.first && i < r.second)
                return true;

        return false;
    }

    /** The energy of (audio - reference) against the reference's, in dB, over both channels of
        [start, start + length), less the excluded stretches (-inf: identical; NaN: a silent
        reference). */
    inline double residualDb (const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& reference,
                              int start, int length, const Ranges& excluded = {})
    {
        double error = 0.0, level = 0.0;

        for (int c = 0; c < 2; ++c)
        {
            const float* a = audio.getReadPointer (c);
            const float* r = reference.getReadPointer (c);

            for (int i = start; i < start + length; ++i)
            {
                if (! excluded.empty() && isExcluded (excluded, i))
                    continue;

                const double d = (double) a[i] - (double) r[i];
                error += d * d;
                level += (double) r[i] * (double) r[i];
            }
        }

        if (level <= 0.0)
            return std::numeric_limits<double>::quiet_NaN();

        return error > 0.0 ? 10.0 * std::log10 (error / level) : -std::numeric_limits<double>::infinity();
    }

    /** The worst residual (dB against the window's own reference) of the windows of this many
        samples that tile [0, length); windows quieter than 30 dB below the whole and windows
        that touch an excluded stretch are left out. */
    inline double worstWindowDb (const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& reference,
                                 int length, int window, const Ranges& excluded = {})
    {
        const double whole = reference.getRMSLevel (0, 0, length) + reference.getRMSLevel (1, 0, length);
        double worst = -std::numeric_limits<double>::infinity();

        for (int start = 0; start + window <= length; start += window)
        {
            bool touches = false;
            for (const auto& r : excluded)
                touches |= r.first < start + window && r.second > start;

            const double here = reference.getRMSLevel (0, start, window) + reference.getRMSLevel (1, start, window);

            if (touches || here < whole * 0.0316)
                continue;

            worst = juce::jmax (worst, residualDb (audio, reference, start, window));
        }

        return worst;
    }

    /** How many samples after the latency the rendered audio lands, against the reference (the
        render's answer at no latency), over [start, start + length) of the reference; rendered
        holds the host's output from the render's first sample on, through latency + range + the
        end of that stretch at least. The whole samples come from the peak of the cross-correlation
        within ±range, the fraction from a least-squares fit of the reference's slope to what is
        left: 0 is a render that lands exactly at the latency. */
    inline double samplesOff (const juce::AudioBuffer<float>& rendered, int latency,
                              const juce::AudioBuffer<float>& reference, int start, int length, int range = 64)
    {
        const float* r = reference.getReadPointer (0);
        const float* a = rendered.getReadPointer (0);
        const int from = juce::jmax (start, range + 1);
        const int to = juce::jmin (start + length, reference.getNumSamples() - 1,
                                   rendered.getNumSamples() - latency - range);

        if (to <= from)
            return std::numeric_limits<double>::quiet_NaN();

        int best = 0;
        double bestSum = -std::numeric_limits<double>::infinity();

        for (int k = -range; k <= range; ++k)
        {
            double sum = 0.0;
            for (int i = from; i < to; ++i)
                sum += (double) a[i + latency + k] * (double) r[i];

            if (sum > bestSum)
                bestSum = sum, best = k;
        }

        // audio[i] ~ reference[i - d] ~ reference[i] - d * slope[i]
        double num = 0.0, den = 0.0;

        for (int i = from; i < to; ++i)
        {
            const double slope = 0.5 * ((double) r[i + 1] - (double) r[i - 1]);
            num += ((double) a[i + latency + best] - (double) r[i]) * slope;
            den += slope * slope;
        }

        return den > 0.0 ? (double) best - num / den : (double) best;
    }

    /** The zeroth-order modified Bessel function of the first kind (a Kaiser window's shape). */
    inline double bessel0 (double x)
    {
        double sum = 1.0, term = 1.0;

        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }

        return sum;
    }

    /** The audio through a FIR of 2 × half + 1 taps centred on the sample (taps[k] weighs
        in[n + half - k]), the ends taken as silence. */
    inline juce::AudioBuffer<float> filtered (const juce::AudioBuffer<float>& audio, const std::vector<double>& taps,
                                              int half)
    {
        const int length = audio.getNumSamples();
        juce::AudioBuffer<float> out (audio.getNumChannels(), length);

        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const float* in = audio.getReadPointer (c);
            float* o = out.getWritePointer (c);

            for (int n = 0; n < length; ++n)
            {
                double sum = 0.0;

                for (int k = juce::jmax (0, n + half - length + 1); k <= juce::jmin (2 * half, n + half); ++k)
                    sum += (double) in[n + half - k] * taps[(size_t) k];

                o[n] = (float) sum;
            }
        }

        return out;
    }

    /** The audio delayed by a fraction of a sample (-1 .. 1), by a Kaiser-windowed sinc of 128
        taps (flat to well below -80 dB up to 0.4 of the sample rate): what a path with exactly
        that delay, and no interpolation error, would give. */
    inline juce::AudioBuffer<float> delayedBy (const juce::AudioBuffer<float>& audio, double delay)
    {
        constexpr int half = 64;
        constexpr double beta = 9.0;

        // h[j] = sinc (j - delay) * window (j - delay), at taps[j + half]
        std::vector<double> taps (2 * half + 1);
        for (int j = -half; j <= half; ++j)
        {
            const double x = (double) j - delay;
            const double sinc = std::abs (x) < 1.0e-12 ? 1.0
                                                       : std::sin (juce::MathConstants<double>::pi * x)
                                                             / (juce::MathConstants<double>::pi * x);
            const double w = std::abs (x) >= (double) half
                               ? 0.0
                               : bessel0 (beta * std::sqrt (1.0 - (x / half) * (x / half))) / bessel0 (beta);
            taps[(size_t) (j + half)] = sinc * w;
        }

        return filtered (audio, taps, half);
    }

    /** The audio through a linear-phase low-pass (a Kaiser-windowed sinc of 255 taps, no delay):
        the band below the cutoff alone. */
    inline juce::AudioBuffer<float> lowPassed (const juce::AudioBuffer<float>& audio, double cutoffHz,
                                               double sampleRate)
    {
        constexpr int half = 127;
        constexpr double beta = 10.0;
        const double fc = cutoffHz / sampleRate;

        std::vector<double> taps (2 * half + 1);
        for (int j = -half; j <= half; ++j)
        {
            const double x = (double) j;
            const double sinc = j == 0 ? 2.0 * fc
                                       : std::sin (juce::MathConstants<double>::twoPi * fc * x)
                                             / (juce::MathConstants<double>::pi * x);
            taps[(size_t) (j + half)] = sinc * bessel0 (beta * std::sqrt (1.0 - (x / (half + 1)) * (x / (half + 1))))
                                      / bessel0 (beta);
        }

        return filtered (audio, taps, half);
    }
}
