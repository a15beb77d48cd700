#include "BlockPath.h"
#include "Devices/UsbDevice.h"

BlockPath::BlockPath (Parameter& bypass, Parameter& dacLeft, Parameter& dacRight)
    : bypassParameter (bypass), dacLeftParameter (dacLeft), dacRightParameter (dacRight)
{
}

void BlockPath::prepare (double newSampleRate, int samplesPerBlock, bool withPedal)
{
    prepared = true;
    sampleRate = newSampleRate;
    blockSize = juce::jlimit (1, maxBlockSize, samplesPerBlock);

    if (dryBlock.getNumChannels() != 2 || dryBlock.getNumSamples() != blockSize + 32)
        dryBlock.setSize (2, blockSize + 32);

    dryDelay.clear();
    plannedBlock = blockSize;
    largestBlock = 0;
    samplesProcessed = 0;
    rampBlock = blockSize;
    mute.reset (sampleRate, blockSize);
    wetLevel.reset (sampleRate, blockSize);
    wetLevel.pendingTarget = withPedal ? 1.0f : 0.0f;
}

bool BlockPath::updatePlannedBlock()
{
    const int seen = largestBlock.load();

    if (! prepared || seen <= 0)
        return false;

    const int wanted = juce::jlimit (1, maxBlockSize, seen);
    const int planned = plannedBlock.load();
    const bool settled = samplesProcessed.load() >= (juce::int64) (sampleRate / 2.0);

    if (! (wanted > planned || (settled && wanted < planned)))
        return false;

    plannedBlock = wanted;
    return true;
}

void BlockPath::setPedal (UsbDevice* newPedal)
{
    // Both sides use sequentially consistent order: a block that read the old pointer had
    // already announced itself, so the wait below sees it.
    audioDevice.store (newPedal);

    while (audioThreadInside.load())
        std::this_thread::yield();
}

bool BlockPath::isCallingFromInsideABlock() const noexcept
{
    return audioThreadInside.load() && audioThreadId.load() == juce::Thread::getCurrentThreadId();
}

//==============================================================================
// Host audio thread.
void BlockPath::process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    if (dryBlock.getNumSamples() == 0)
    {
        buffer.clear();   // not prepared: nothing sensible to give
        return;
    }

    audioThreadId.store (juce::Thread::getCurrentThreadId());
    audioThreadInside.store (true);
    auto* pedal = audioDevice.load();

    // The host's real block, for the message thread's plan; the ramps count in planned blocks.
    if (n > largestBlock.load (std::memory_order_relaxed))
        largestBlock.store (n, std::memory_order_relaxed);

    samplesProcessed.fetch_add (n, std::memory_order_relaxed);

    if (const int planned = plannedBlock.load(); planned != rampBlock)
    {
        rampBlock = planned;
        mute.reset (sampleRate, planned);
        wetLevel.reset (sampleRate, planned);
    }

    // A host may hand a longer block than it announced: process it in pieces of the prepared size,
    // exactly as if it had sent them one by one.
    for (int start = 0; start < n; start += blockSize)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        juce::jmin (blockSize, n - start));
        processPiece (piece, bypassed, pedal);
    }

    audioThreadInside.store (false);
}

// Host audio thread.
void BlockPath::processPiece (juce::AudioBuffer<float>& buffer, bool bypassed, UsbDevice* pedal) noexcept
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const float target = (! bypassed && bypassParameter.get() != 0) ? 1.0f : 0.0f;

    dryDelay.writeBuffer (buffer.getArrayOfReadPointers(), numChannels, n, 0, false);

    if (pedal != nullptr && pedal->getMode() == UsbDevice::audio)
    {
        wetLevel.pendingTarget = target;

        const float left = (float) dacLeftParameter.get() / 127.0f;
        const float right = (float) dacRightParameter.get() / 127.0f;

        for (int c = 0; c < numChannels; ++c)
            buffer.applyGain (c, 0, n, c == 0 ? left : right);

        pedal->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, n));
    }
    else
    {
        wetLevel.pendingTarget = 0.0f;
        buffer.clear();
    }

    // A latency change fades out, moves the dry delay while silent, and fades back in.
    const int wanted = juce::jlimit (0, maxDryDelay, latencySamples.load());

    if (wanted == appliedLatency)
    {
        mute.pendingTarget = 1.0f;
    }
    else if (mute.getCurrentValue() == 0.0f)
    {
        appliedLatency = wanted;
        mute.pendingTarget = 1.0f;
    }
    else
    {
        mute.pendingTarget = 0.0f;
    }

    dryDelay.setReadIndex (dryDelay.offsetIndex (dryDelay.getWriteIndex(), -(n + appliedLatency)));
    dryDelay.readBuffer (dryBlock.getArrayOfWritePointers(), 2, n, 0, true);

    wetLevel.takePendingTarget();
    mute.takePendingTarget();
    const float w0 = wetLevel.getCurrentValue(), w1 = wetLevel.getNextValue();
    const float m0 = mute.getCurrentValue(), m1 = mute.getNextValue();

    for (int c = 0; c < numChannels; ++c)
    {
        buffer.applyGainRamp (c, 0, n, w0 * m0, w1 * m1);

        const float g0 = (1.0f - w0) * m0, g1 = (1.0f - w1) * m1;

        if (g0 != 0.0f || g1 != 0.0f)
            buffer.addFromWithRamp (c, 0, dryBlock.getReadPointer (juce::jmin (c, 1)), n, g0, g1);
    }
}
