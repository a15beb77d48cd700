#include "Realtime/ResamplingCircularAudioBuffer.h"

ResamplingCircularAudioBuffer::ResamplingCircularAudioBuffer (int numChannels, int numSamples)
    : CircularAudioBuffer (numChannels, numSamples)
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        interpolators.add (new AudioInterpolator());
        sincInterpolators.add (new SincInterpolator());
    }

    ratioRamp.reset (0);
}

ResamplingCircularAudioBuffer::~ResamplingCircularAudioBuffer() = default;

void ResamplingCircularAudioBuffer::reset()
{
    targetRatio.exchange (1.0);
    ratioRamp.setCurrentAndTargetValue (1.0);

    for (auto* interpolator : interpolators)
        interpolator->reset();

    for (auto* interpolator : sincInterpolators)
        interpolator->reset();

    CircularAudioBuffer::reset();
}

void ResamplingCircularAudioBuffer::setQuality (Quality newQuality) noexcept
{
    quality = newQuality;

    for (auto* interpolator : interpolators)
        interpolator->reset();

    for (auto* interpolator : sincInterpolators)
        interpolator->reset();
}

void ResamplingCircularAudioBuffer::setRampLength (int numSamples) noexcept
{
    ratioRamp.reset (juce::jmax (0, numSamples));
}

double ResamplingCircularAudioBuffer::getReadLag() const noexcept
{
    // The newest input sample taken is the one before the read index; the next output lies at
    // the position's fraction past the middle of the five samples the interpolator holds.
    // The same with the sinc's history of 2 × halfLength samples and its middle at node
    // halfLength - 1: both come to interpolatorDelay + 1 - position.
    if (quality == Quality::high)
    {
        const double position = sincInterpolators.isEmpty() ? 1.0 : sincInterpolators.getUnchecked (0)->getPosition();
        return (double) (SincInterpolator::delay + 1) - position;
    }

    constexpr int middle = AudioInterpolator::historySize / 2;
    const double position = interpolators.isEmpty() ? 1.0 : interpolators.getUnchecked (0)->getPosition();
    return (double) (middle + 1) - position;
}

// Real-time: reader thread.
void ResamplingCircularAudioBuffer::advanceReadPosition (double amount) noexcept
{
    jassert (amount >= 0.0 && amount < 1.0);

    for (auto* interpolator : interpolators)
        interpolator->advance (amount);

    for (auto* interpolator : sincInterpolators)
        interpolator->advance (amount);
}

// Real-time: reader thread.
bool ResamplingCircularAudioBuffer::readBuffer (float* const* dest, int numDestChannels, int numSamples,
                                                int destStartSample, bool allOrNothing) noexcept
{
    if (numSamples < 0)
        return false;

    ratioRamp.setTargetValue (targetRatio.load());

    const auto fastest = juce::jmax (ratioRamp.getTargetValue(), ratioRamp.getCurrentValue());
    const float wanted = (float) numSamples * (float) fastest + (float) readReserve;
    const int need = wanted < (float) getCapacity() ? (int) wanted : getCapacity();

    const auto r = reserveRead (need, allOrNothing);

    if (r.failed)
    {
        clearRegion (dest, numDestChannels, numSamples, destStartSample);
        return false;
    }

    int consumed = need;
    bool processedAny = false;

    for (int ch = 0; dest != nullptr && ch < numDestChannels; ++ch)
    {
        float* d = dest[ch];

        if (d == nullptr)
            continue;

        d += destStartSample;

        if (ch >= storage.getNumChannels() || ch >= interpolators.size())
        {
            juce::FloatVectorOperations::clear (d, numSamples);
            continue;
        }

        consumed = quality == Quality::high
                     ? sincInterpolators.getUnchecked (ch)->process (storage.getReadPointer (ch), r.start1, r.size1, d,
                                                                     numSamples, ratioRamp)
                     : interpolators.getUnchecked (ch)->process (storage.getReadPointer (ch), r.start1, r.size1, d,
                                                                 numSamples, ratioRamp);
        processedAny = true;
    }

    ratioRamp.skip (numSamples);

    // The channels share the ratio sequence and were reset together, so they all consumed the
    // same count; with no channel processed the whole reservation is dropped.
    consumed = processedAny ? juce::jmin (consumed, need) : need;

    if (consumed > 0)
        commitRead (consumed);

    return true;
}
