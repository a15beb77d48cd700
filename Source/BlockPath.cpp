#include "BlockPath.h"
#include "Devices/UsbDevice.h"
#include <chrono>
#include <thread>

BlockPath::BlockPath (Parameter& bypass, Parameter& dacLeft, Parameter& dacRight)
    : bypassParameter (bypass),
      dacLeftParameter (dacLeft),
      dacRightParameter (dacRight)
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

void BlockPath::release()
{
    prepared = false;
    endRender();   // no block runs now: the host released the plug-in
}

// Host audio thread, or the message thread while no block runs.
void BlockPath::endRender() noexcept
{
    if (rendering.exchange (false))
        finishedRenderDrySamples.store (renderDrySamples.exchange (0));
}

double BlockPath::takeFinishedRenderDrySeconds() noexcept
{
    const auto samples = finishedRenderDrySamples.exchange (-1);
    return samples < 0 ? -1.0 : (double) samples / sampleRate;
}

bool BlockPath::updatePlannedBlock()
{
    const int seen = largestBlock.load();

    if (! prepared || seen <= 0)
        return false;

    // A render that waits for the pedal to stream sends no more blocks until it does: what its
    // first block showed is all there is to plan for.
    const int wanted = juce::jlimit (1, maxBlockSize, seen);
    const int planned = plannedBlock.load();
    const bool settled = samplesProcessed.load() >= (juce::int64) (sampleRate / 2.0) || waitingForPedal.load();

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
void BlockPath::process (juce::AudioBuffer<float>& buffer, bool bypassed, bool nonRealtime) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    if (dryBlock.getNumSamples() == 0)
    {
        buffer.clear();   // not prepared: nothing sensible to give
        return;
    }

    // The host's real block, for the message thread's plan; the ramps count in planned blocks.
    if (n > largestBlock.load (std::memory_order_relaxed))
        largestBlock.store (n, std::memory_order_relaxed);

    if (nonRealtime && ! rendering.load())
    {
        rendering = true;
        streamedInRender = false;
        waitLeft = startWait;
    }
    else if (! nonRealtime)
    {
        endRender();
    }

    if (nonRealtime)
        waitForPedalToStream();

    audioThreadId.store (juce::Thread::getCurrentThreadId());
    audioThreadInside.store (true);
    auto* pedal = audioDevice.load();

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
        processPiece (piece, bypassed, nonRealtime, pedal);
    }

    audioThreadInside.store (false);
}

// Host audio thread, rendering offline, outside the block: the message thread may take the pedal
// meanwhile (and wait for no block to be inside while it does).
void BlockPath::waitForPedalToStream() noexcept
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();

    for (;;)
    {
        audioThreadInside.store (true);
        auto* pedal = audioDevice.load();
        const bool inAudioMode = pedal != nullptr && pedal->getMode() == UsbDevice::audio;
        const bool ready = inAudioMode && pedal->getAudioStream().isReadyToStream();
        audioThreadInside.store (false);

        const double waited = std::chrono::duration<double> (Clock::now() - start).count();

        if (ready || ! pedalExpected.load() || waited >= waitLeft)
        {
            waitingForPedal.store (false);
            waitLeft = juce::jmax (0.0, waitLeft - waited);
            return;
        }

        waitingForPedal.store (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

// Host audio thread.
void BlockPath::processPiece (juce::AudioBuffer<float>& buffer, bool bypassed, bool nonRealtime,
                              UsbDevice* pedal) noexcept
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const float target = (! bypassed && bypassParameter.get() != 0) ? 1.0f : 0.0f;

    dryDelay.writeBuffer (buffer.getArrayOfReadPointers(), numChannels, n, 0, false);
    bool dryInstead = false;

    if (pedal != nullptr && pedal->getMode() == UsbDevice::audio)
    {
        auto& stream = pedal->getAudioStream();
        stream.setHostNonRealtime (nonRealtime);
        wetLevel.pendingTarget = target;

        // Offline, a pedal path that is silent anyway (bypassed, the footswitch off) is not
        // worth waiting for: the pedal meanwhile hears silence, as when the host stalls.
        const bool silent = target == 0.0f && wetLevel.getCurrentValue() == 0.0f && ! wetLevel.isSmoothing();

        if (nonRealtime && silent)
        {
            buffer.clear();
        }
        else
        {
            const float left = (float) dacLeftParameter.get() / 127.0f;
            const float right = (float) dacRightParameter.get() / 127.0f;

            for (int c = 0; c < numChannels; ++c)
                buffer.applyGain (c, 0, n, c == 0 ? left : right);

            pedal->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, n));

            if (nonRealtime)
            {
                // A render goes on with the dry signal while the pedal does not stream.
                streamedInRender |= stream.isStreaming();

                if (! stream.isStreaming())
                {
                    dryInstead = true;
                    wetLevel.pendingTarget = 0.0f;   // and the pedal fades in when it is back
                    renderDrySamples.fetch_add (n);

                    if (streamedInRender)
                    {
                        // It streamed in this render: a restart may bring it back in moments.
                        waitLeft = resumeWait;
                        streamedInRender = false;
                    }
                }
            }
        }
    }
    else
    {
        wetLevel.pendingTarget = 0.0f;
        buffer.clear();

        if (nonRealtime && pedalExpected.load())
            renderDrySamples.fetch_add (n);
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

    if (dryInstead)
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, dryBlock, juce::jmin (c, 1), 0, n);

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
