/*
 * Stores multichannel audio samples in a ring whose positions come from AbstractQueue. A write
 * reserves space, copies each source channel (or silence) into the ring in up to two segments, and
 * commits once for all channels. A read does the reverse into the destination channels, and fills
 * the destination with silence when the reservation is refused.
 */
#include "Realtime/CircularAudioBuffer.h"

CircularAudioBuffer::CircularAudioBuffer (int numChannels, int numSamples)
    : AbstractQueue (numSamples),
      storage (numChannels, numSamples)
{
    // A new ring holds silence, so samples read before any write are zeros.
    storage.clear();
}

CircularAudioBuffer::~CircularAudioBuffer() = default;

void CircularAudioBuffer::reset()
{
    // Only the indices are reset. The old samples stay until clear().
    resetIndices();
}

void CircularAudioBuffer::clear()
{
    storage.clear();
}

// Real-time: writer thread.
bool CircularAudioBuffer::writeBuffer (const float* const* source, int numSourceChannels, int numSamples,
                                       int sourceStartSample, bool allOrNothing) noexcept
{
    // Without allOrNothing the whole count is reserved even when the ring holds less free space.
    const auto r = reserveWrite (numSamples, allOrNothing);

    if (r.total() > 0)
    {
        for (int ch = 0; ch < storage.getNumChannels(); ++ch)
        {
            auto* ring = storage.getWritePointer (ch);
            // Missing or null source channels are written as silence, so every ring channel
            // advances by the same count.
            const float* src = (source != nullptr && ch < numSourceChannels) ? source[ch] : nullptr;

            if (src != nullptr)
            {
                src += sourceStartSample;
                juce::FloatVectorOperations::copy (ring + r.start1, src, r.size1);

                if (r.size2 > 0)
                    juce::FloatVectorOperations::copy (ring, src + r.size1, r.size2);
            }
            else
            {
                juce::FloatVectorOperations::clear (ring + r.start1, r.size1);

                if (r.size2 > 0)
                    juce::FloatVectorOperations::clear (ring, r.size2);
            }
        }

        // One commit after all channels are written, so the reader never sees a position where
        // only some channels hold the new samples.
        commitWrite (r.total());
    }

    // A zero-length write reports success.
    return ! r.failed;
}

// Real-time: writer thread.
bool CircularAudioBuffer::writeBuffer (const juce::AudioSourceChannelInfo& info, bool allOrNothing) noexcept
{
    jassert (info.buffer != nullptr);
    return writeBuffer (info.buffer->getArrayOfReadPointers(), info.buffer->getNumChannels(), info.numSamples,
                        info.startSample, allOrNothing);
}

void CircularAudioBuffer::clearRegion (float* const* dest, int numDestChannels, int numSamples,
                                       int destStartSample) noexcept
{
    if (dest == nullptr || numSamples <= 0)
        return;

    for (int ch = 0; ch < numDestChannels; ++ch)
        if (dest[ch] != nullptr)
            juce::FloatVectorOperations::clear (dest[ch] + destStartSample, numSamples);
}

// Real-time: reader thread.
bool CircularAudioBuffer::readBuffer (float* const* dest, int numDestChannels, int numSamples, int destStartSample,
                                      bool allOrNothing) noexcept
{
    const auto r = reserveRead (numSamples, allOrNothing);

    if (r.failed)
    {
        // A refused read still leaves the requested destination region silent.
        clearRegion (dest, numDestChannels, numSamples, destStartSample);
        return false;
    }

    if (dest != nullptr)
    {
        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            float* d = dest[ch];

            if (d == nullptr)
                continue;

            d += destStartSample;

            // Destination channels beyond the ring's channel count get silence.
            if (ch < storage.getNumChannels())
            {
                const auto* ring = storage.getReadPointer (ch);
                juce::FloatVectorOperations::copy (d, ring + r.start1, r.size1);

                if (r.size2 > 0)
                    juce::FloatVectorOperations::copy (d + r.size1, ring, r.size2);
            }
            else
            {
                juce::FloatVectorOperations::clear (d, numSamples);
            }
        }
    }

    // A zero-length read leaves the read index alone.
    if (r.total() > 0)
        commitRead (r.total());

    return true;
}

// Real-time: reader thread.
bool CircularAudioBuffer::readBuffer (const juce::AudioSourceChannelInfo& info, bool allOrNothing) noexcept
{
    jassert (info.buffer != nullptr);
    // The buffer is filled through raw pointers, so it must be told it no longer holds only
    // silence.
    info.buffer->setNotClear();
    return readBuffer (info.buffer->getArrayOfWritePointers(), info.buffer->getNumChannels(), info.numSamples,
                       info.startSample, allOrNothing);
}
