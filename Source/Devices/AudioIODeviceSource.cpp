#include "AudioIODeviceSource.h"
#include "AudioLatencyDetector.h"
#include "Platform/AudioDeviceEvents.h"
#include <cmath>
#include <cstring>

namespace
{
    class HighResolutionClock : public AudioIODeviceSource::Clock
    {
    public:
        // clang-format off
        juce::int64 getTicks() noexcept override           { return juce::Time::getHighResolutionTicks(); }
        juce::int64 getTicksPerSecond() noexcept override  { return juce::Time::getHighResolutionTicksPerSecond(); }
        // clang-format on
    };

    HighResolutionClock highResolutionClock;

    // The high-resolution ticks count microseconds of the monotonic clock on Linux.
    const juce::uint64 nanosecondsPerTick = (juce::uint64) (1000000000 / juce::Time::getHighResolutionTicksPerSecond());

    /** Marks an audio callback as inside the stream for as long as it runs. The flag is raised
        before the callback reads the stream state, so a thread that stops the stream and then
        sees the flag down knows that no callback can still act on the state it replaced. */
    struct ScopedInside
    {
        // clang-format off
        explicit ScopedInside (std::atomic<bool>& f) noexcept : flag (f)   { flag.store (true); }
        ~ScopedInside() noexcept                                           { flag.store (false); }
        // clang-format on
        std::atomic<bool>& flag;
    };

    /** Two floats that cross between threads together, in one lock-free atomic. */
    struct FloatPair
    {
        float first, second;

        static juce::uint64 pack (float a, float b) noexcept
        {
            juce::uint32 x, y;
            std::memcpy (&x, &a, sizeof (x));
            std::memcpy (&y, &b, sizeof (y));
            return ((juce::uint64) x << 32) | y;
        }

        static FloatPair unpack (juce::uint64 packed) noexcept
        {
            const auto x = (juce::uint32) (packed >> 32), y = (juce::uint32) packed;
            FloatPair pair;
            std::memcpy (&pair.first, &x, sizeof (x));
            std::memcpy (&pair.second, &y, sizeof (y));
            return pair;
        }

        static juce::uint64 none() noexcept { return pack (std::numeric_limits<float>::quiet_NaN(), 0.0f); }
    };

    const char* describeError (int errorState)
    {
        switch (errorState)
        {
            // clang-format off
            case AudioIODeviceSource::hostUnderrun:          return "the host's side ran dry";
            case AudioIODeviceSource::deviceUnderrun:        return "the device's side ran dry";
            case AudioIODeviceSource::fromPedalOutOfRange:   return "the buffer from the pedal left its range";
            case AudioIODeviceSource::toPedalOutOfRange:     return "the buffer to the pedal left its range";
            case AudioIODeviceSource::deviceXrun:            return "the device lost samples (an xrun)";
            case AudioIODeviceSource::pedalSilent:           return "the pedal returned nothing for a second while the host rendered offline";
            default:                                         return "an error";
                // clang-format on
        }
    }
}

//==============================================================================
// Audio thread.
void AudioIODeviceSource::CallbackWatch::tick (juce::int64 now) noexcept
{
    if (lastTime < 0)
    {
        lastTime = now;
        return;
    }

    const auto interval = now - lastTime;
    lastTime = now;
    irregular.store (interval < minInterval || interval > maxInterval);
}

// Host audio thread.
void AudioIODeviceSource::Clock::pause (juce::int64 ticks) noexcept
{
    const auto perSecond = juce::jmax ((juce::int64) 1, getTicksPerSecond());
    std::this_thread::sleep_for (std::chrono::microseconds (juce::jmax ((juce::int64) 1, ticks * 1000000 / perSecond)));
}

//==============================================================================
AudioIODeviceSource::AudioIODeviceSource (Supervision supervision)
    : deviceSide (FloatPair::none()),
      measuredDelays (FloatPair::none())
{
    if (supervision == Supervision::ownTimers)
    {
        startTimer (fillControlTimerId, fillControlIntervalMs);
        startTimer (restartTimerId, restartIntervalMs);
    }
}

AudioIODeviceSource::~AudioIODeviceSource()
{
    stopTimer (fillControlTimerId);
    stopTimer (restartTimerId);
    stopStreaming();
    reportRestarts();

    if (audioDevice != nullptr)
        audioDevice->stop();

    audioDevice.reset();
}

AudioIODeviceSource::Clock& AudioIODeviceSource::getClock() const noexcept
{
    auto* c = clock.load();
    return c != nullptr ? *c : highResolutionClock;
}

void AudioIODeviceSource::setClock (Clock* newClock)
{
    clock.store (newClock);
    waitForCallbacksToLeave();
}

void AudioIODeviceSource::setDeviceHook (DeviceHook* newHook)
{
    deviceHook.store (newHook);
    waitForCallbacksToLeave();
}

AudioIODeviceSource::PedalSettings AudioIODeviceSource::PedalSettings::of (const DeviceSettings& settings)
{
    PedalSettings values;
    values.blockSize = settings.blockSize;
    values.outAdjust = settings.outAdjust;
    values.inAdjust = settings.inAdjust;
    values.extraLatency = settings.extraLatency;
    values.resampler = settings.resampler.get() == DeviceSettings::highQualityResampler
                         ? ResamplingCircularAudioBuffer::Quality::high
                         : ResamplingCircularAudioBuffer::Quality::standard;
    return values;
}

void AudioIODeviceSource::setLog (PluginLog* logToUse, const juce::String& streamName)
{
    reportRestarts();
    log = logToUse;
    logName = streamName;
}

void AudioIODeviceSource::writeToLog (const juce::String& text)
{
    if (log != nullptr)
        log->write ("Audio stream " + logName + ": " + text);
}

void AudioIODeviceSource::reportRestarts()
{
    for (int state = hostUnderrun; state <= pedalSilent; ++state)
        errorCounters[state - hostUnderrun].report (log, "Audio stream " + logName + ": restarted because "
                                                             + describeError (state));
}

void AudioIODeviceSource::setPedalSettings (const PedalSettings& settings)
{
    pendingSetup.deviceBlockSize = settings.blockSize;
    pendingSetup.outAdjust = settings.outAdjust;
    pendingSetup.inAdjust = settings.inAdjust;
    pendingSetup.extraLatency = settings.extraLatency;
    pendingSetup.resampler = settings.resampler;
}

//==============================================================================
void AudioIODeviceSource::stopStreaming() noexcept
{
    streamState.store (stopped);
    waitForCallbacksToLeave();
}

// Audio threads.
void AudioIODeviceSource::leaveStreaming (int errorState) noexcept
{
    // From streaming to an error state, but never over a stop from outside.
    int expected = streaming;

    if (streamState.compare_exchange_strong (expected, errorState))
        errorCounters[errorState - hostUnderrun].count();
}

void AudioIODeviceSource::waitForCallbacksToLeave() const noexcept
{
    // A callback that read the old state just before it was replaced finishes its block within
    // microseconds; the stream itself never waits on an audio thread for anything else.
    while (hostInside.load() || deviceInside.load())
        juce::Thread::yield();
}

void AudioIODeviceSource::resetStreaming()
{
    jassert (streamState.load() == stopped);
    waitForCallbacksToLeave();

    for (auto* ring : { &toPedal, &fromPedal })
    {
        ring->reset();
        ring->clear();
    }

    for (auto* control : { &out, &in })
    {
        control->correction = 0.0f;
        control->smoothedFill = 0.0f;
        control->measured = false;
        control->minFill.take();
    }

    deviceSide.store (FloatPair::none());
    measuredDelays.store (FloatPair::none());
    lastRingDelay = std::numeric_limits<double>::quiet_NaN();
    alignment = 0.0f;
    balance = feedForward + balanceIntegral;

    // The readers start at the clocks' offset learnt so far, not at 1: an offset of a few percent
    // would move the fills by hundreds of samples before the controller's next look.
    applyCorrections();

    for (auto* ring : { &toPedal, &fromPedal })
        ring->setRampLength ((int) std::floor (0.1 * activeSetup.sampleRate));

    samplesSent = 0;
    starved = false;
    firstDrop = numDrops = 0;

    hostWatch.irregular.store (false);
    deviceWatch.irregular.store (false);
}

void AudioIODeviceSource::restart()
{
    stopStreaming();
    resetStreaming();
    ++restartCount;
    streamState.store (starting);
}

//==============================================================================
void AudioIODeviceSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    if (streamState.load() == stopped)
        resetStreaming();

    pendingSetup.sampleRate = sampleRate;
    pendingSetup.hostBlockSize = samplesPerBlockExpected;
    updateAudioParameters (true);
}

void AudioIODeviceSource::releaseResources()
{
    streamState.store (stopped);
}

void AudioIODeviceSource::setTargets (FillControl& control, int adjust, int hostBlock, int deviceBlock)
{
    const int largest = juce::jmax (hostBlock, deviceBlock);
    control.targetFill = (int) ((float) adjust * (float) largest + (float) (hostBlock + deviceBlock));
    control.fillRange = juce::jmin (control.targetFill / 2, 3 * largest);

    // The restart threshold must be reached before the writer's all-or-nothing writes start to
    // fail: leave a block of each side free below the 32767 samples a ring can queue.
    const int ceiling = ringSize - 1 - (hostBlock + deviceBlock);
    control.maxFill = juce::jmin (maxFillFactor * control.targetFill, ceiling);
}

int AudioIODeviceSource::computeTotalLatency (const Setup& setup) noexcept
{
    FillControl outFill, inFill;
    const int h = setup.hostBlockSize;
    const int d = setup.getEffectiveDeviceBlockSize();
    setTargets (outFill, setup.outAdjust, h, d);
    setTargets (inFill, setup.inAdjust, h, d);
    const int resamplerDelay = 2
                             * (interpolatorDelay (setup)
                                - ResamplingCircularAudioBuffer::interpolatorDelay (
                                    ResamplingCircularAudioBuffer::Quality::standard));
    return outFill.targetFill + inFill.targetFill + setup.extraLatency + fixedLatency + resamplerDelay;
}

void AudioIODeviceSource::setWindow (CallbackWatch& watch, int blockSize, double sampleRate, juce::int64 ticksPerSecond,
                                     double slackSeconds)
{
    const double nominal = (double) blockSize / sampleRate;
    watch.minInterval = (juce::int64) (juce::jmax (0.0, 0.75 * nominal - slackSeconds) * (double) ticksPerSecond);
    watch.maxInterval = (juce::int64) ((1.25 * nominal + slackSeconds) * (double) ticksPerSecond);
}

juce::String AudioIODeviceSource::checkSetup() const
{
    const int h = activeSetup.hostBlockSize;
    const int d = activeSetup.getEffectiveDeviceBlockSize();

    if (h <= 0 || d <= 0 || activeSetup.sampleRate <= 0.0)
        return "no block size or sample rate";

    // Each ring needs room for its target fill, the controller's range above it, a block of each
    // side on top, and the same again below the restart threshold.
    for (const auto* control : { &out, &in })
        if (control->targetFill + control->fillRange + 2 * (h + d) > ringSize - 1)
            return "blocks of " + juce::String (h) + " (host) and " + juce::String (d)
                 + " (device) samples need more buffering than the rings hold";

    // The processor delays its dry path by the total latency in a ring of the same size.
    if (h + getTotalLatency() > maxDelayedBlock)
        return "a latency of " + juce::String (getTotalLatency()) + " samples with blocks of " + juce::String (h)
             + " samples does not fit the dry delay";

    return {};
}

void AudioIODeviceSource::updateAudioParameters (bool openDevice)
{
    if (pendingSetup.sampleRate <= 0.0 || pendingSetup.hostBlockSize <= 0)
        return;

    stopStreaming();
    resetStreaming();

    const bool rateChanged = pendingSetup.sampleRate != activeSetup.sampleRate;
    const bool blockChanged = pendingSetup.getEffectiveDeviceBlockSize() != activeSetup.getEffectiveDeviceBlockSize();

    if ((rateChanged || blockChanged) && audioDevice != nullptr && audioDevice->isOpen())
    {
        audioDevice->stop();
        audioDevice->close();
    }

    activeSetup = pendingSetup;

    const int h = activeSetup.hostBlockSize;
    const int d = activeSetup.getEffectiveDeviceBlockSize();
    const double sr = activeSetup.sampleRate;
    const auto ticksPerSecond = getClock().getTicksPerSecond();

    // The trackers follow the callbacks across restarts; they start afresh with another rate,
    // block size or clock (and with another device: setAudioIODevice).
    if (rateChanged || blockChanged || ticksPerSecond != trackedTicksPerSecond)
    {
        hostTracker.requestReset (sr, ticksPerSecond);
        deviceTracker.requestReset (sr, ticksPerSecond);
        trackedTicksPerSecond = ticksPerSecond;
    }
    // A USB device's callbacks come on its 1 ms packets: a block that is no whole number of
    // packets comes a packet early or late.
    setWindow (hostWatch, h, sr, ticksPerSecond, 0.0);
    setWindow (deviceWatch, d, sr, ticksPerSecond, usbPacketSeconds);
    setTargets (out, activeSetup.outAdjust, h, d);
    setTargets (in, activeSetup.inAdjust, h, d);

    // The device's own round trip, as calibration measures it: the pulse is looked for from the
    // device block after the one that sent it, and the result is stored less 32 samples.
    deviceRoundTrip = d + activeSetup.extraLatency + AudioLatencyDetector::resultOffset;
    ringDelayTarget = getTotalLatency() - deviceRoundTrip;

    // Offline, a host block waits until fromPedal holds what the balance gives it in real time
    // right after the device's write, (fills + H + D) / 2, so the render leaves the split where
    // real time wants it. A starved device takes the host's samples again once toPedal holds the
    // rest of the fills: as the two thresholds add up to no more than the fills, a waiting host
    // and a starved device can never both wait for the other (see readOrStitch).
    updateClockFactor();
    const int reserve = ResamplingCircularAudioBuffer::readReserve;
    const int fills = ringDelayTarget - 2 * interpolatorDelay (activeSetup);
    offlineHostNeed = juce::jmin ((fills + h + d) / 2 + reserve, fills - d - reserve - 1);
    offlineDeviceResume = juce::jmax (d + reserve, fills - offlineHostNeed);

    // A device still starved when the host plays in real time again waits for the split real
    // time wants (nobody waits for it then): toPedal as full as fromPedal is offline.
    realtimeDeviceResume = (fills + h + d) / 2 + reserve;

    const int rampLength = (int) std::floor (0.1 * sr);
    toPedal.setRampLength (rampLength);
    fromPedal.setRampLength (rampLength);
    toPedal.setQuality (activeSetup.resampler);
    fromPedal.setQuality (activeSetup.resampler);

    setupProblem = checkSetup();

    if (setupProblem != loggedSetupProblem)
    {
        writeToLog (setupProblem.isNotEmpty() ? "setup refused: " + setupProblem
                                              : juce::String ("setup accepted again"));
        loggedSetupProblem = setupProblem;
    }

    // Opened only once the host has prepared the stream: a device block of 0 is no setup.
    if (openDevice && audioDevice != nullptr && d > 0)
    {
        if (! audioDevice->isOpen())
        {
            juce::BigInteger ins, outs;
            ins.setBitRangeAsInt (0, 32, (juce::uint32) inputChannels);
            outs.setBitRangeAsInt (0, 32, (juce::uint32) outputChannels);
            const auto error = audioDevice->open (ins, outs, sr, d);
            const auto failure = error.isNotEmpty() || ! audioDevice->isOpen()
                                   ? "the device " + audioDevice->getName().quoted() + " did not open at "
                                         + juce::String (sr) + " Hz, blocks of " + juce::String (d) + ": "
                                         + (error.isNotEmpty() ? error : juce::String ("no reason given"))
                                   : juce::String();

            // Told once while the same failure lasts: the pedal tries again every second.
            if (failure.isNotEmpty() && failure != loggedOpenFailure)
                writeToLog (failure);

            loggedOpenFailure = failure;
        }

        if (audioDevice->isOpen())
            audioDevice->start (this);
    }

    if (audioDevice != nullptr && audioDevice->isOpen() && setupProblem.isEmpty())
    {
        int expected = stopped;
        streamState.compare_exchange_strong (expected, starting);
    }
}

bool AudioIODeviceSource::setAudioIODevice (juce::AudioIODevice* newDevice)
{
    if (newDevice == audioDevice.get())
        return newDevice != nullptr && newDevice->isOpen();

    stopStreaming();

    if (audioDevice != nullptr)
    {
        audioDevice->stop();
        audioDevice.reset();
    }

    resetStreaming();
    deviceFailed = false;
    loggedDeviceFailure = false;
    balance = balanceIntegral = feedForward = 0.0f;   // a new clock: its offset is learnt afresh
    clockFactor = 0.0;
    trackedTicksPerSecond = 0;   // and the trackers start afresh
    audioDevice.reset (newDevice);

    if (newDevice == nullptr)
        return false;

    updateAudioParameters (true);
    return audioDevice->isOpen();
}

int AudioIODeviceSource::getTotalLatency() const noexcept
{
    return computeTotalLatency (activeSetup);
}

int AudioIODeviceSource::computeTotalLatency (const PedalSettings& settings, int hostBlockSize) noexcept
{
    Setup setup;
    setup.hostBlockSize = hostBlockSize;
    setup.deviceBlockSize = settings.blockSize;
    setup.outAdjust = settings.outAdjust;
    setup.inAdjust = settings.inAdjust;
    setup.extraLatency = settings.extraLatency;
    setup.resampler = settings.resampler;
    return computeTotalLatency (setup);
}

double AudioIODeviceSource::wrapRingDelay (double delay) noexcept
{
    // Both rings have the same capacity, so the sum of their index differences is known modulo it.
    const double wrapped = std::fmod (delay, (double) ringSize);
    return wrapped < 0.0 ? wrapped + (double) ringSize : wrapped;
}

//==============================================================================
// Host audio thread.
void AudioIODeviceSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const ScopedInside inside (hostInside);

    // The host's clock is followed whatever the stream's state, while its blocks come in real
    // time; offline they come at the pedal's pace (or faster), which shows nothing of its clock.
    const auto now = getClock().getTicks();
    const bool offline = hostNonRealtime.load();

    if (! offline)
        hostTracker.callback (now, info.numSamples);

    int state = streamState.load();

    if (state == deviceRunning)
    {
        // First host block after the device started: place both fills before the device can see
        // the streaming state, then publish it. In real time this block moves no audio. Offline it
        // does, so that a render has the pedal's sound from its first sample: moving it now or a
        // block later leaves the sum of the rings' delays, and so the round trip, the same.
        placeFills (now);
        const bool placed = streamState.compare_exchange_strong (state, streaming);

        if (! (offline && placed))
        {
            info.clearActiveBufferRegion();
            return;
        }

        state = streaming;
    }

    if (state != streaming)
    {
        info.clearActiveBufferRegion();
        return;
    }

    if (offline)
    {
        if (! waitForPedal (info.numSamples, now))
        {
            info.clearActiveBufferRegion();
            return;
        }
    }
    else
    {
        hostWatch.tick (now);

        // Both rings' delays at this moment: the host's side now plus the device's side after its
        // last callback (neither changes between the device's callbacks).
        const auto side = FloatPair::unpack (deviceSide.load());

        if (! std::isnan (side.first))
        {
            const double toPedalDelay = wrapRingDelay ((double) toPedal.getWriteIndex() - (double) side.first);
            const double fromPedalDelay = wrapRingDelay ((double) side.second - (double) fromPedal.getReadIndex()
                                                         + fromPedal.getReadLag());
            measuredDelays.store (FloatPair::pack ((float) (toPedalDelay + fromPedalDelay), (float) fromPedalDelay));
        }
    }

    toPedal.writeBuffer (info, true);   // an overfull ring is caught by the device side's fill check
    hostWatch.lastWrite.store (offline ? getClock().getTicks() : now);

    if (! fromPedal.readBuffer (info, true))
        leaveStreaming (hostUnderrun);

    const int fill = fromPedal.numReadable();

    if (! offline && ! hostWatch.irregular.load() && ! deviceWatch.irregular.load())
        in.minFill.update (
            estimateDelay (fromPedal, info.numSamples, activeSetup.getEffectiveDeviceBlockSize(), now, deviceWatch));

    if (fill <= 0 || fill >= in.maxFill)
        leaveStreaming (fromPedalOutOfRange);
}

// Host audio thread, rendering offline.
bool AudioIODeviceSource::waitForPedal (int numSamples, juce::int64 start) noexcept
{
    auto& c = getClock();
    const auto perSecond = c.getTicksPerSecond();
    const auto deadline = start + (juce::int64) (offlineBlockWaitSeconds * (double) perSecond);
    const auto slice = juce::jmax ((juce::int64) 1, (juce::int64) (offlineWaitSliceSeconds * (double) perSecond));
    const int need = offlineHostNeed - (activeSetup.hostBlockSize - numSamples);

    while (fromPedal.numReadable() < need || toPedal.numWritable() < numSamples)
    {
        // A stop from outside (or an error on the device's side) ends the wait at once.
        if (streamState.load() != streaming)
            return false;

        if (c.getTicks() >= deadline)
        {
            leaveStreaming (pedalSilent);
            return false;
        }

        c.pause (slice);
    }

    return true;
}

// Any thread (the controller on the message thread, the host's thread when it changes mode).
void AudioIODeviceSource::setRatios (double toPedalRatio, double fromPedalRatio) noexcept
{
    realtimeToPedalRatio.store (toPedalRatio);
    realtimeFromPedalRatio.store (fromPedalRatio);
    const bool offline = hostNonRealtime.load();
    toPedal.setTargetRatio (offline ? 1.0 : toPedalRatio);
    fromPedal.setTargetRatio (offline ? 1.0 : fromPedalRatio);

    // The host may have gone offline meanwhile, and set 1 before the ratios above landed: its
    // flag is already up, so looking again sees it.
    if (! offline && hostNonRealtime.load())
    {
        toPedal.setTargetRatio (1.0);
        fromPedal.setTargetRatio (1.0);
    }
}

// Host audio thread.
void AudioIODeviceSource::setHostNonRealtime (bool nonRealtime) noexcept
{
    if (hostNonRealtime.exchange (nonRealtime) == nonRealtime)
        return;

    // In real time the round trip holds the device's samples (its own round trip and what
    // fromPedal holds) at the device's clock, 1 + offset times the host's; offline the host runs
    // on that clock, and the same samples last as many of its samples: the latency stays exact
    // only if fromPedal's reader skips what they would add (or goes back over it on the way back).
    // (Offline, the readers' ratios reach 1 through their ramp, which itself takes out
    // offset × c × ramp / 2 more: c = offset / (1 + offset). Back in real time the ramp costs the
    // round trip nothing.)
    if (streamState.load() == streaming)
    {
        const double c = clockFactor.load();
        const double deviceSamples = (double) (deviceRoundTrip + fromPedal.numReadable()) + fromPedal.getReadLag();
        const double rampLoss = nonRealtime ? c / (1.0 - c) * c * std::floor (0.1 * activeSetup.sampleRate) / 2.0 : 0.0;
        const double skip = nonRealtime ? c * deviceSamples - rampLoss : -(c * deviceSamples);
        const double whole = std::floor (skip);

        if (std::abs (whole) < (double) fromPedal.numReadable())
        {
            fromPedal.setReadIndex (fromPedal.offsetIndex (fromPedal.getReadIndex(), (int) whole));
            fromPedal.advanceReadPosition (skip - whole);   // to the fraction of a sample
        }
    }

    if (nonRealtime)
    {
        // Paced by the pedal, the host runs on the device's clock: any ratio but 1 would move
        // delay from one ring to the other for as long as the render lasts.
        toPedal.setTargetRatio (1.0);
        fromPedal.setTargetRatio (1.0);
    }
    else
    {
        toPedal.setTargetRatio (realtimeToPedalRatio.load());
        fromPedal.setTargetRatio (realtimeFromPedalRatio.load());
        hostTracker.requestNewLine();   // its blocks' count against time starts again
        hostWatch.lastTime = -1;
    }
}

// Host audio thread, before the stream streams.
void AudioIODeviceSource::placeFills (juce::int64 now) noexcept
{
    // This block moves no audio; the host's next block, H samples on, is the first to. Where the
    // device's last callback lies before now decides how the delays the fills give are split:
    // with p samples since that callback, toPedal's delay is its fill + D - H - p and
    // fromPedal's is its fill - D + H + p.
    const int h = activeSetup.hostBlockSize;
    const int d = activeSetup.getEffectiveDeviceBlockSize();
    const auto lastDevice = deviceWatch.lastWrite.load();
    const double since = lastDevice >= 0 ? (double) (now - lastDevice) * activeSetup.sampleRate
                                               / (double) getClock().getTicksPerSecond()
                                         : 0.0;
    const int p = (int) std::lround (juce::jlimit (0.0, (double) d, since));

    // Equal margins: toPedal's delay - (D + reserve) = fromPedal's delay - (H + reserve). With the
    // device's clock fast by an offset, the samples it counts (fromPedal's and its own round
    // trip's) last less, and the rings hold c = offset / (1 + offset) of them more, as the
    // alignment's target has it: fills = base + c × (inFill + lag + device round trip), where
    // inFill = (fills - H + D - 2p) / 2.
    const double c = clockFactor.load();
    const int lag = interpolatorDelay (activeSetup);
    const double base = (double) (ringDelayTarget - 2 * lag);
    const int fills = (int) std::lround (
        (base + c * (0.5 * (double) (d - h - 2 * p) + (double) (lag + deviceRoundTrip))) / (1.0 - 0.5 * c));
    const int outFill = juce::jlimit (0, fills, (fills + h - d + 2 * p) / 2);

    fromPedal.setReadIndex (fromPedal.offsetIndex (fromPedal.getWriteIndex(), -(fills - outFill)));
    toPedal.setWriteIndex (toPedal.offsetIndex (toPedal.getReadIndex(), outFill));
}

// Audio threads.
int AudioIODeviceSource::estimateDelay (const AbstractQueue& ring, int readBlock, int writeBlock, juce::int64 now,
                                        const CallbackWatch& writer) const noexcept
{
    // Right after the writer's write a reader leaves fill = delay + writeBlock - readBlock; the
    // fill then stays while the delay grows with time until the next write. The writer stores
    // its time after its write lands, so the time is read first: a fill read after it holds at
    // least that write (a later one as well only overstates the delay, which the minimum skips).
    const auto written = writer.lastWrite.load();
    const int fill = ring.numReadable();
    const double since = written >= 0
                           ? (double) (now - written) * activeSetup.sampleRate / (double) getClock().getTicksPerSecond()
                           : 0.0;
    return fill + readBlock - writeBlock + (int) std::lround (juce::jlimit (0.0, (double) writeBlock, since));
}

// Device audio thread.
void AudioIODeviceSource::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                            float* const* outputs, int numOutputs, int numSamples,
                                                            const juce::AudioIODeviceCallbackContext& context) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const ScopedInside inside (deviceInside);

    // A device without outputs may pass no channel array at all.
    static float* const noChannels[1] = { nullptr };
    juce::AudioBuffer<float> output (outputs != nullptr ? outputs : noChannels, outputs != nullptr ? numOutputs : 0,
                                     numSamples);
    auto* hook = deviceHook.load();

    // The device's clock is followed whatever the stream's state, for as long as it runs: by the
    // device's own time stamps where it gives them on the clock the ticks count.
    const auto now = getClock().getTicks();
    const bool stamped = context.hostTimeNs != nullptr && clock.load() == nullptr;
    deviceTracker.callback (stamped ? (juce::int64) (*context.hostTimeNs / nanosecondsPerTick) : now, numSamples);

    const int state = streamState.load();

    if (state == stopped)
    {
        output.clear();
    }
    else
    {
        deviceWatch.tick (now);

        const bool measuring = hook != nullptr && hook->isMeasuring();
        writeReturns (measuring ? nullptr : inputs, measuring ? 0 : numInputs, numSamples, state == streaming);
        deviceWatch.lastWrite.store (now);
        const bool offline = hostNonRealtime.load();

        if (streamState.load() == streaming)
        {
            // Offline, and until a starved device has its margin again, a block the host has not
            // given yet goes out as silence.
            const bool read = offline || starved
                                ? readOrStitch (outputs, numOutputs, numSamples)
                                : toPedal.readBuffer (outputs, numOutputs, numSamples, 0, state == streaming);
            if (! read)
                leaveStreaming (deviceUnderrun);
            else if (state == streaming)
                deviceSide.store (FloatPair::pack ((float) ((double) toPedal.getReadIndex() - toPedal.getReadLag()),
                                                   (float) fromPedal.getWriteIndex()));
        }
        else
        {
            output.clear();
        }

        samplesSent += numSamples;
        int expected = starting;
        streamState.compare_exchange_strong (expected, deviceRunning);

        if (streamState.load() == streaming)
        {
            const int fill = toPedal.numReadable();

            if (! offline && ! hostWatch.irregular.load() && ! deviceWatch.irregular.load())
                out.minFill.update (estimateDelay (toPedal, numSamples, activeSetup.hostBlockSize, now, hostWatch));

            if ((fill <= 0 && ! offline && ! starved) || fill >= out.maxFill)
                leaveStreaming (toPedalOutOfRange);
        }
    }

    if (hook != nullptr)
        hook->deviceCallbackFinished (inputs, numInputs, output);
}

// Device audio thread.
void AudioIODeviceSource::writeReturns (const float* const* inputs, int numInputs, int numSamples,
                                        bool allOrNothing) noexcept
{
    // This callback's input answers the output of deviceRoundTrip samples before: its samples
    // are numbered like the output's, from samplesSent on. Stretches that answer silence sent
    // for lack of the host's samples are left out.
    const auto first = samplesSent;
    int done = 0;

    while (done < numSamples)
    {
        const auto position = first + done;

        while (numDrops > 0 && drops[firstDrop].end <= position)
        {
            firstDrop = (firstDrop + 1) % maxStretches;
            --numDrops;
        }

        const auto* drop = numDrops > 0 ? &drops[firstDrop] : nullptr;
        const auto end = first + numSamples;

        if (drop != nullptr && drop->start <= position)
        {
            done += (int) (juce::jmin (drop->end, end) - position);
            continue;
        }

        const int length = (int) ((drop != nullptr ? juce::jmin (drop->start, end) : end) - position);
        fromPedal.writeBuffer (inputs, numInputs, length, done, allOrNothing);
        done += length;
    }
}

// Device audio thread.
bool AudioIODeviceSource::readOrStitch (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    if (starved && toPedal.numReadable() >= (hostNonRealtime.load() ? offlineDeviceResume : realtimeDeviceResume))
        starved = false;

    if (! starved && toPedal.readBuffer (outputs, numOutputs, numSamples, 0, true))
        return true;

    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs != nullptr && outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);

    // The answer to this silence comes back one round trip later: drop it there.
    const auto start = samplesSent + deviceRoundTrip;
    const auto end = start + numSamples;

    if (numDrops > 0 && drops[(firstDrop + numDrops - 1) % maxStretches].end == start)
    {
        drops[(firstDrop + numDrops - 1) % maxStretches].end = end;
    }
    else
    {
        if (numDrops == maxStretches)
            return false;

        drops[(firstDrop + numDrops) % maxStretches] = { start, end };
        ++numDrops;
    }

    if (! starved)
        stitchCount.fetch_add (1);

    starved = true;
    stitchedSamples.fetch_add (numSamples);
    return true;
}

//==============================================================================
bool AudioIODeviceSource::updateSmoothedFill (FillControl& control)
{
    const int minimum = control.minFill.take();

    if (minimum < 0 || control.fillRange <= 0)
        return false;   // no regular callback since the last look

    // The first minimum after a reset is taken as it is: smoothing it up from 0 would show the
    // balance a difference between the rings that is not there.
    if (! control.measured)
        control.smoothedFill = (float) minimum;
    else
        control.smoothedFill = (float) ((double) ((float) minimum * control.smoothing)
                                        + (1.0 - (double) control.smoothing) * (double) control.smoothedFill);

    control.measured = true;
    return true;
}

void AudioIODeviceSource::updateAlignment()
{
    const auto delays = FloatPair::unpack (measuredDelays.exchange (FloatPair::none()));

    if (std::isnan (delays.first))
        return;   // no host block since the last look: the alignment stays

    const double measured = delays.first;
    lastRingDelay = measured;

    // fromPedal and the device count the device's samples, toPedal the host's: with the device's
    // clock fast by an offset (learnt), the device's samples of the round trip (its own round trip
    // and fromPedal's delay, measured with the sum) last 1 / (1 + offset) of the host's, and the
    // same round trip needs offset / (1 + offset) more of them.
    const double offset = (double) feedForward + (double) balanceIntegral;
    const double deviceSamples = (double) delays.second + (double) deviceRoundTrip;
    const double target = (double) ringDelayTarget + offset / (1.0 + offset) * deviceSamples;

    // Both readers' corrections add up to the sum's rate of change: per second,
    // sampleRate × (out.correction + in.correction) samples.
    auto error = measured - target;
    error -= (double) ringSize * std::round (error / (double) ringSize);
    const double wanted = -error / (2.0 * activeSetup.sampleRate * alignmentSeconds);
    // Clocks far apart turn every shift of delay between the rings into an error of the round
    // trip (the rings count different clocks' samples): the alignment then gets a range in
    // proportion, a tenth of the offset.
    const double range = juce::jmax ((double) maxCorrection, 0.1 * std::abs ((double) feedForward));
    alignment = (float) juce::jlimit (-range, range, wanted);
}

void AudioIODeviceSource::updateBalance (bool bothMeasured)
{
    if (! bothMeasured)
        return;   // a ring without a regular callback since the last look: the balance stays

    // Equal margins: toPedal's reader needs a device block, fromPedal's a host block, so the
    // delays should differ by the difference of the blocks.
    const double wanted = (double) (activeSetup.getEffectiveDeviceBlockSize() - activeSetup.hostBlockSize);
    const double error = wanted - ((double) out.smoothedFill - (double) in.smoothedFill);

    // Opposite corrections of b move the difference of the delays by 2 × sampleRate × b per
    // second. Proportional part: an error is taken out in balanceSeconds; the integral (time
    // constant twice that, which damps the loop well) learns the clocks' offset and is kept
    // across restarts, since the same two clocks drift the same way after one.
    // The integral only trims what the feed-forward estimate leaves, which shows as a lasting
    // error of a sample or two. It learns only once both trackers have narrowed and the error is
    // that small: before, what it would integrate is the settling of the estimate and of the
    // split the start left, and it would keep that as a wrong offset for tens of seconds.
    const double gain = 1.0 / (2.0 * activeSetup.sampleRate * balanceSeconds);
    const double step = (double) fillControlIntervalMs / 1000.0 / (2.0 * balanceSeconds);
    constexpr double trimRange = 2.0;   // samples

    // Ten times slower than the integral alone would learn: the estimate is unbiased, and what
    // the fills show of a small remainder is mostly their own jitter.
    constexpr double trimSlowdown = 10.0;

    if (hostTracker.isNarrowed() && deviceTracker.isNarrowed() && std::abs (error) <= trimRange)
        balanceIntegral = (float) juce::jlimit (-(double) maxCorrection, (double) maxCorrection,
                                                (double) balanceIntegral + gain * error * step / trimSlowdown);

    // The clocks' offset goes in whole (up to maxClockOffset); what the balance adds to it stays
    // within maxCorrection.
    balance = feedForward
            + (float) juce::jlimit (-(double) maxCorrection, (double) maxCorrection,
                                    gain * error + (double) balanceIntegral);
}

bool AudioIODeviceSource::updateFeedForward()
{
    bool changed = false;

    const double host = hostTracker.getRateOffset();
    const double device = deviceTracker.getRateOffset();

    if (std::isnan (host) || std::isnan (device))
        return changed;   // no estimate since the reset: the offset learnt before holds

    // The device's rate over the host's: toPedal's reader must take that much less of the host's
    // samples per device sample, fromPedal's that much more of the device's per host sample.
    auto offset = (1.0 + device) / (1.0 + host) - 1.0;

    // Beyond what the correction covers, an offset is followed only once the trackers are sure
    // of it: the first estimates of jittery callbacks can be off by a percent.
    const double uncertainty = hostTracker.getRateUncertainty() + deviceTracker.getRateUncertainty();

    if (std::abs (offset) > maxCorrection && std::abs (offset) < 4.0 * uncertainty)
    {
        // A far offset already followed stays until the trackers are sure again (after a pause
        // in the callbacks their lines start afresh): dropping it would cost a resynchronisation
        // now and another once they are.
        if (std::abs (feedForward) > maxCorrection)
            return changed;

        offset = juce::jlimit (-(double) maxCorrection, (double) maxCorrection, offset);
    }

    // Clocks this far apart are no sound card's: the stream keeps what it had, and says so once.
    if (std::abs (offset) > maxClockOffset)
    {
        const auto text = "the host's and the device's clocks differ by " + juce::String (offset * 100.0, 2)
                        + " %, more than the " + juce::String (maxClockOffset * 100.0, 0) + " % the stream follows";
        if (loggedClockOffset.isEmpty())
            writeToLog (text);

        loggedClockOffset = text;

        if (feedForward == 0.0f)
            return changed;

        // Refused: not followed at all (an early estimate within the correction may have been).
        balance -= feedForward;
        feedForward = 0.0f;
        updateClockFactor();
        return true;
    }

    loggedClockOffset = {};
    const float change = (float) offset - feedForward;

    if (change == 0.0f)
        return changed;

    // While the readers ran at the old offset, the fills drifted apart by the change times that
    // time, and the round trip by what the fills' shares of the two clocks make of it. A jump far
    // beyond what the controller corrects in a moment (the first estimate of clocks far apart)
    // starts the stream again from the new offset: one short gap, then the exact round trip. Later
    // estimates only refine it: the alignment's range grows with the offset.
    if (std::abs (change) > 10.0f * maxCorrection && std::abs (feedForward) <= maxCorrection
        && streamState.load() == streaming)
        resyncOffset = offset;

    feedForward = (float) offset;
    updateClockFactor();
    balance += change;   // the balance's own part stays
    return true;
}

void AudioIODeviceSource::audioDeviceAboutToStart (juce::AudioIODevice*)
{
    deviceTracker.requestNewLine();
}

// Device thread.
void AudioIODeviceSource::audioDeviceError (const juce::String& message)
{
    if (message == AudioDeviceEvents::xrun)
    {
        // The device started again: its callbacks' count against time starts again too.
        deviceTracker.requestNewLine();
        leaveStreaming (deviceXrun);
    }
    else if (message == AudioDeviceEvents::gone)
    {
        deviceFailed = true;
        streamState.store (stopped);
    }
    else if (message == AudioDeviceEvents::notRealtime)
    {
        deviceNotRealtime = true;
    }
}

void AudioIODeviceSource::timerCallback (int timerId)
{
    if (deviceFailed.load() && ! loggedDeviceFailure)
    {
        loggedDeviceFailure = true;
        writeToLog ("the device " + (audioDevice != nullptr ? audioDevice->getName().quoted() : juce::String())
                    + " stopped answering");
    }

    if (deviceNotRealtime.exchange (false))
        writeToLog ("the device's audio thread runs without a realtime priority (the system's limits forbid it): "
                    "it may drop out under load");

    if (timerId == fillControlTimerId)
        reportRestarts();

    if (timerId == restartTimerId && streamState.load() <= streaming)
    {
        // Clocks far apart drift a sample every few milliseconds: their offset is followed as
        // soon as the trackers know it, not at the controller's next look.
        if (updateFeedForward() && ! resynchronise() && ! hostNonRealtime.load())
            applyCorrections();

        return;
    }

    const bool outMeasured = updateSmoothedFill (out);
    const bool inMeasured = updateSmoothedFill (in);

    if (streamState.load() > streaming)
    {
        restart();
        return;
    }

    // Offline the ratios stay at 1 and nothing the host's side measured means anything for real
    // time: the control goes on where it stood once the host plays again.
    if (hostNonRealtime.load())
    {
        measuredDelays.store (FloatPair::none());
        return;
    }

    updateAlignment();
    updateFeedForward();

    if (resynchronise())
        return;

    updateBalance (outMeasured && inMeasured);

    applyCorrections();
}

bool AudioIODeviceSource::resynchronise()
{
    const double offset = std::exchange (resyncOffset, 0.0);

    if (offset == 0.0 || hostNonRealtime.load())
        return false;   // offline a render goes on: its ratios are 1 whatever the clocks do

    writeToLog ("the host's and the device's clocks differ by " + juce::String (offset * 100.0, 2)
                + " %: the stream starts again at that offset");
    restart();
    return true;
}

void AudioIODeviceSource::updateClockFactor()
{
    // As the alignment's target has it: the device's samples of a round trip (its own round trip
    // and what fromPedal holds) last 1 / (1 + offset) of the host's.
    const double offset = (double) feedForward + (double) balanceIntegral;
    clockFactor.store (offset / (1.0 + offset));
}

void AudioIODeviceSource::applyCorrections()
{
    // The alignment goes first: the balance gets what is left of each reader's range, beyond the
    // clocks' offset.
    const float room = juce::jmax (0.0f, maxCorrection - std::abs (alignment));
    const float trim = juce::jlimit (-room, room, balance - feedForward);
    const float offset = feedForward;
    out.correction = alignment + offset + trim;
    in.correction = alignment - offset - trim;

    // The clocks' offset exactly (a first-order 1 - offset would leave its square, 400 ppm at
    // 2 %): toPedal's reader takes 1 / (1 + offset) host samples per device sample, fromPedal's
    // 1 + offset device samples per host sample; the corrections of the moment on top.
    setRatios ((1.0 - (double) alignment - (double) trim) / (1.0 + (double) offset),
               (1.0 - (double) alignment + (double) trim) * (1.0 + (double) offset));
}
