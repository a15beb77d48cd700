#pragma once

#include "Realtime/AudioInterpolator.h"
#include "Realtime/SincInterpolator.h"
#include "Realtime/CircularAudioBuffer.h"

/** A CircularAudioBuffer whose reader resamples.

    The reader consumes input samples at a ratio close to 1.0 that another thread steers through
    setTargetRatio(); ratio changes are spread over a linear ramp, and each channel's output
    samples are interpolated either from the five most recent input samples (AudioInterpolator,
    Quality::standard) or by a windowed sinc of 48 taps (SincInterpolator, Quality::high), which
    holds the output SincInterpolator::delay samples behind the newest input instead of 2.
*/
class ResamplingCircularAudioBuffer final : public CircularAudioBuffer
{
public:
    /** Input samples a read reserves beyond numSamples × ratio: the interpolators never get
        further than 2 samples ahead of that. */
    static constexpr int readReserve = 4;

    enum class Quality
    {
        standard,
        high
    };

    ResamplingCircularAudioBuffer (int numChannels = 2, int numSamples = defaultSize);
    ~ResamplingCircularAudioBuffer() override;

    /** Ratio 1.0, ramp settled at 1.0, interpolators reset, both indices 0. Only while neither
        side runs. */
    void reset() override;

    /** Reader side (real-time): produces exactly numSamples output samples per channel and
        consumes about numSamples × ratio input samples. It reserves numSamples × ratio + 4
        readable samples; with allOrNothing it fails (destination cleared, nothing consumed) when
        fewer are readable. */
    bool readBuffer (float* const* dest, int numDestChannels, int numSamples, int destStartSample,
                     bool allOrNothing) noexcept override;
    using CircularAudioBuffer::readBuffer;

    /** Any thread: input samples to consume per output sample from now on (ramped). */
    // clang-format off
    void setTargetRatio (double newRatio) noexcept   { targetRatio.exchange (newRatio); }
    double getTargetRatio() const noexcept           { return targetRatio.load(); }
    // clang-format on

    /** Length of the ratio ramp in samples; settles the ramp at its target. Only while the reader
        does not run. */
    void setRampLength (int numSamples) noexcept;

    /** The interpolator the reader uses; resets both. Only while neither side runs. */
    void setQuality (Quality newQuality) noexcept;
    Quality getQuality() const noexcept { return quality; }

    /** How far the reader's output lags behind the newest input sample it took, after a reset:
        2 (standard) or SincInterpolator::delay (high). */
    static int interpolatorDelay (Quality q) noexcept { return q == Quality::high ? SincInterpolator::delay : 2; }

    /** Reader thread, or while it does not run: how far (in input samples, fractional) the
        position of the next output sample trails the read index. interpolatorDelay() after a
        reset; it moves up to a sample either way as the ratio wanders. */
    double getReadLag() const noexcept;

    /** Reader thread: moves the reader on by a fraction of an input sample (0 <= amount < 1);
        whole samples are skipped with the read index. */
    void advanceReadPosition (double amount) noexcept;

    /** The ratio the reader applies now (reader thread, or while it does not run). */
    double getCurrentRatio() const noexcept { return ratioRamp.getCurrentValue(); }

private:
    std::atomic<double> targetRatio { 1.0 };
    AudioInterpolator::Ramp ratioRamp { 1.0 };
    juce::OwnedArray<AudioInterpolator> interpolators;
    juce::OwnedArray<SincInterpolator> sincInterpolators;
    Quality quality = Quality::standard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResamplingCircularAudioBuffer)
};
