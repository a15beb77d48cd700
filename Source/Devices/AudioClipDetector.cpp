/*
 * Passes clip bits from the audio thread to the message thread: feed ORs in one bit per channel
 * that reached clipLevel, take swaps in nothingNew, and the timer clears the bits after two idle
 * ticks.
 */
#include "AudioClipDetector.h"

AudioClipDetector::AudioClipDetector()
{
    startTimer (timerIntervalMs);
}

AudioClipDetector::~AudioClipDetector()
{
    stopTimer();
}

// Audio thread.
void AudioClipDetector::feed (const juce::AudioBuffer<float>& block) noexcept
{
    int bits = 0;
    const int numChannels = juce::jmin (block.getNumChannels(), 2);
    const int numSamples = block.getNumSamples();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* samples = block.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            if (std::abs (samples[i]) >= clipLevel)
            {
                bits |= 1 << ch;
                break;
            }
        }
    }

    // jmax turns nothingNew (-1) into 0 so that the OR below does not keep every bit set.
    const int previous = juce::jmax (0, clipBits.load());
    clipBits.exchange (previous | bits);
    idleTicks.exchange (0);
}

int AudioClipDetector::take()
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    return clipBits.exchange (nothingNew);
}

void AudioClipDetector::timerCallback()
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());

    // feed resets idleTicks to 0; the first tick moves it to 1 and the second, finding it above 0,
    // clears the bits, 200 to 400 ms after the last block. At 2 the count stops.
    if (idleTicks.load() <= 1 && idleTicks.fetch_add (1) > 0)
        clipBits.exchange (0);
}
