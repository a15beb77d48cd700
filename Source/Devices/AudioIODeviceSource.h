#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include "Settings/DeviceSettings.h"
#include "Realtime/AtomicMinimum.h"
#include "Realtime/ClockRateTracker.h"
#include "Realtime/ResamplingCircularAudioBuffer.h"
#include "Utilities/PluginLog.h"

/** The audio stream between the host and the pedal's USB audio device.

    It is an AudioSource whose getNextAudioBlock runs on the host's audio thread and an
    AudioIODeviceCallback run by the pedal device's own audio thread. Because the two run on
    independent clocks, audio crosses between them through two resampling rings: toPedal (host
    writes, device reads) and fromPedal (device writes, host reads). Underruns and fills out of
    range make the stream restart itself; timers on the message thread supervise it.

    The round trip is exactly the latency the stream reports. The audio spends the device's own
    round trip (one device block, plus what calibration measured: "extraLatency" + 32 samples) in
    the device, and the rest in the two rings and their interpolators. Because every sample one
    ring's reader takes is written to the other ring by the device (or was written by the host),
    the sum of both rings' delays changes only when a reader's ratio differs from 1.0, however the
    two clocks drift or the callbacks interleave. So a start places both rings so that they hold
    the rest exactly, and once a second the controller sets the readers' ratios (each within
    1e-4 of the clocks' offset, which goes in whole up to maxClockOffset) from two measurements:
    - alignment: the host measures the sum of both rings' delays at the start of its blocks; a
      common ratio change on both readers steers it back to the rings' share of the latency;
    - balance: each reader estimates its ring's delay from the fill it leaves and the time since
      the writer's last write (a fill alone rises and falls by up to a block as the two clocks'
      phases slide past each other). The smallest estimate of the last second, smoothed, shows
      how the delay is split between the rings; opposite ratio changes (proportional and
      integral, so that a clock offset leaves no lasting error) shift delay from one ring to the
      other without touching the sum, so that both rings keep the same margin above the least
      delay a reader of their blocks needs.
    Ahead of both, the clocks' offset is fed forward: each side's callbacks go to a
    ClockRateTracker, which fits the lower envelope of the callback times against the sample
    count over a memory that grows at first and then slides; the ratio of the two rates is
    the offset both readers' ratios take (opposite), so the balance's integral only trims what
    the estimate leaves. The trackers follow their callbacks across restarts; the estimate and the
    integral are kept across them.

    States: stopped (0) -> starting (1, device open and started) -> deviceRunning (2, first device
    callback) -> streaming (3, first host block, which places both fills); from
    streaming, hostUnderrun (4), deviceUnderrun (5), fromPedalOutOfRange (6), toPedalOutOfRange
    (7), deviceXrun (8, the device lost samples and started again) or pedalSilent (9, see
    "Rendering offline" below), which the next timer tick
    turns back into stopped, a reset, and starting. A device that reports itself gone
    (AudioDeviceEvents::gone) stops the stream; hasDeviceFailed() tells the pedal, which closes
    the device and looks for it again.

    Where the device stamps its callbacks with the time it captured them (the context's
    hostTimeNs, on the monotonic clock the high-resolution ticks count), the device's clock
    tracker learns from those times instead of the callback's wake-up time.

    What a user or support wants to know goes to the log, when one is given: a device that fails
    to open (with the device's own error), a refused setup (with its reason), and the restarts,
    counted by reason on the audio threads and written once a second by the fill-control tick.

    Rendering offline: a host that exports or bounces calls the blocks as fast as it can and says
    so (setHostNonRealtime, before each block). The pedal cannot go faster than its own clock, so
    while the host renders offline and the stream streams:
    - each host block waits (Clock::pause, in short slices, at most offlineBlockWaitSeconds) until
      fromPedal holds the block, a reserve and the margin the balance would leave it; the host
      then runs at the pedal's pace. Both readers' ratios are exactly 1 (the host's clock is the
      device's now), the host's clock tracker learns nothing, and the controller leaves the ratios
      alone; so the sum of the rings' delays, and with it the round trip, stays what it was;
    - when the host is slower than the pedal (a heavy session, a stalled disk) the device cannot
      wait: for a block the host has not given yet it sends silence and takes nothing from toPedal,
      and the stretch of returned audio that answers that silence (one device round trip later,
      "extraLatency" + 32 + a device block) is dropped instead of written to fromPedal. Every
      sample fromPedal holds is then still the pedal's answer to the host's own samples, in order,
      at the reported latency; the circuit only hears a short silence at such a stitch (counted:
      getStitchCount). Once starved, the device takes the host's samples again only when toPedal
      holds the rest of the fills, which keeps the stitches few.
    A block that waits in vain (the pedal stopped answering) leaves streaming, which restarts the
    stream as in real time. A stop from outside (releaseResources, another device, the stream's
    end) ends a wait at once: the wait looks at the state in every slice.

    Large blocks: a ring queues at most 32767 samples, and the processor delays its dry path by
    the total latency in a ring of the same size. A setup is refused (the stream stays stopped
    and getSetupProblem() says why) unless, for each ring, targetFill + fillRange + 2 × (H + D)
    <= 32767, and H + total latency <= 32767 (H, D: host and device block sizes). The restart
    threshold maxFill is 8 × targetFill, but never more than 32767 - (H + D), so that it is met
    before the writer's all-or-nothing writes would fail. With D = H, every setting fits up to
    H = 2521, the default settings up to 3855, and no extra buffering or latency up to 4681.
*/
class AudioIODeviceSource final : public juce::AudioSource,
                                  public juce::AudioIODeviceCallback,
                                  public juce::MultiTimer
{
public:
    enum StreamState
    {
        // clang-format off
        stopped             = 0,
        starting            = 1,
        deviceRunning       = 2,
        streaming           = 3,
        hostUnderrun        = 4,
        deviceUnderrun      = 5,
        fromPedalOutOfRange = 6,
        toPedalOutOfRange   = 7,
        deviceXrun          = 8,
        pedalSilent         = 9    ///< rendering offline, a host block waited in vain for the pedal
        // clang-format on
    };

    enum TimerIds
    {
        fillControlTimerId = 0,   ///< every second: fill control, and restart after an error
        restartTimerId = 1        ///< every 100 ms: restart after an error
    };

    static constexpr int fillControlIntervalMs = 1000;
    static constexpr int restartIntervalMs = 100;
    static constexpr int ringSize = 32768;
    static constexpr int fixedLatency = 71;   ///< converter and USB frame latency not measured by the rings
    static constexpr float maxCorrection = 1.0e-4f;
    static constexpr float fillSmoothing = 0.3f;
    static constexpr int maxFillFactor = 8;
    /** The largest offset of the two clocks the stream follows (5 %): the trackers' estimate is
        fed forward up to it; beyond, it is refused and logged. */
    static constexpr double maxClockOffset = 0.05;
    /** Rendering offline: the longest a host block waits for the pedal, and the slices it waits in. */
    static constexpr double offlineBlockWaitSeconds = 1.0;
    static constexpr double offlineWaitSliceSeconds = 0.0005;
    /** A USB audio device moves its samples in packets of this length: its callbacks come on them. */
    static constexpr double usbPacketSeconds = 0.001;

    /** The setup the stream runs with. */
    struct Setup final
    {
        double sampleRate = 44100.0;
        int hostBlockSize = 0;
        int deviceBlockSize = 0;   ///< 0: the same as the host block size
        int inAdjust = 0;          ///< extra blocks of buffering in fromPedal
        int outAdjust = 1;         ///< extra blocks of buffering in toPedal
        int extraLatency = 0;      ///< measured round trip of the device, in samples
        ResamplingCircularAudioBuffer::Quality resampler = ResamplingCircularAudioBuffer::Quality::standard;

        int getEffectiveDeviceBlockSize() const noexcept
        {
            return deviceBlockSize != 0 ? deviceBlockSize : hostBlockSize;
        }
    };

    /** The per-pedal settings the stream uses ("blockSize", "outAdjust", "inAdjust", "extraLatency",
        "resampler"). */
    struct PedalSettings
    {
        int blockSize = 0;
        int outAdjust = 1;
        int inAdjust = 0;
        int extraLatency = 0;
        ResamplingCircularAudioBuffer::Quality resampler = ResamplingCircularAudioBuffer::Quality::standard;

        /** The stream's part of a pedal's settings. */
        static PedalSettings of (const DeviceSettings& settings);
    };

    /** Control of one ring's fill. The targets are set while the stream is stopped; correction and
        smoothedFill belong to the message thread; minFill is the audio thread's hand-over. */
    struct FillControl final
    {
        AtomicMinimum minFill;   ///< smallest delay estimate of the reader since the last look
        float correction =
            0.0f;   ///< this reader's ratio is about 1 - correction (the clocks' offset goes in exactly: applyCorrections)
        float smoothedFill = 0.0f;
        bool measured = false;   ///< whether smoothedFill holds a measurement since the reset
        float smoothing = fillSmoothing;
        int targetFill = 0;   ///< the buffering this ring is set up for (it enters the latency)
        int fillRange = 0;
        int maxFill = 0;
    };

    /** The latency of a setup: both target fills, "extraLatency", 71, and what the "High"
        resampler's interpolators delay beyond the standard ones (twice, once per ring). */
    static int computeTotalLatency (const Setup& setup) noexcept;
    /** The total latency a pedal with these settings gives with host blocks of that size. */
    static int computeTotalLatency (const PedalSettings& settings, int hostBlockSize) noexcept;

    /** Samples the resampling reader of a ring lags behind its read index (its interpolator):
        2 with the standard resampler, SincInterpolator::delay with the high-quality one. */
    static int interpolatorDelay (const Setup& setup) noexcept
    {
        return ResamplingCircularAudioBuffer::interpolatorDelay (setup.resampler);
    }

    /** Seconds in which the alignment takes out a round-trip error, and the balance an error of
        the split between the rings. */
    static constexpr double alignmentSeconds = 2.0;
    static constexpr double balanceSeconds = 10.0;

    /** Timing of one side's callbacks, in clock ticks. */
    struct CallbackWatch final
    {
        /** Audio thread: records a callback and flags it irregular when the interval since the
            previous one lies outside the window. */
        void tick (juce::int64 now) noexcept;

        juce::int64 lastTime = -1;
        juce::int64 minInterval = 0;
        juce::int64 maxInterval = 0;
        std::atomic<bool> irregular { false };

        /** The time of the last callback whose write into its outgoing ring has landed (-1: none);
            the other side's reader uses it to tell where between two writes it reads. */
        std::atomic<juce::int64> lastWrite { -1 };
    };

    /** The time source of the callback watches: high-resolution ticks by default; tests and the
        virtual-time driver give their own. */
    class Clock
    {
    public:
        virtual ~Clock() = default;
        virtual juce::int64 getTicks() noexcept = 0;
        virtual juce::int64 getTicksPerSecond() noexcept = 0;

        /** Host audio thread, rendering offline: lets that many ticks pass while the pedal catches
            up (by default the thread sleeps; the virtual-time driver runs the device meanwhile). */
        virtual void pause (juce::int64 ticks) noexcept;
    };

    /** Work that runs inside the device callback (the latency detector). */
    class DeviceHook
    {
    public:
        virtual ~DeviceHook() = default;

        /** Device thread, at the start of a callback: true while the device's input must be
            replaced by silence on its way to the host. */
        virtual bool isMeasuring() const noexcept = 0;

        /** Device thread, at the end of every callback, after the stream's own work. */
        virtual void deviceCallbackFinished (const float* const* inputs, int numInputs,
                                             juce::AudioBuffer<float>& outputs) noexcept = 0;
    };

    /** Whether the stream starts its own supervision timers, or a test runs timerCallback itself. */
    enum class Supervision
    {
        ownTimers,
        manual
    };

    explicit AudioIODeviceSource (Supervision supervision = Supervision::ownTimers);
    ~AudioIODeviceSource() override;

    //==============================================================================
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;

    /** Host audio thread: replaces the region with the pedal's audio and queues the host's.
        Rendering offline, it first waits (bounded) until the pedal has returned this block. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) noexcept override;

    /** Host audio thread, before each block: whether the host renders ahead of real time (an
        export or a bounce: JUCE's isNonRealtime()). A change takes effect at once: offline, both
        readers' ratios go to exactly 1; back in real time, to what the controller last set. */
    void setHostNonRealtime (bool nonRealtime) noexcept;
    bool isHostNonRealtime() const noexcept { return hostNonRealtime.load(); }

    /** Any thread: whether the last host block carried the pedal's audio (the stream streams). */
    bool isStreaming() const noexcept { return streamState.load() == streaming; }

    /** Any thread: whether the next host block streams (the device runs, or the stream streams). */
    bool isReadyToStream() const noexcept
    {
        const int s = streamState.load();
        return s == deviceRunning || s == streaming;
    }

    /** Device audio thread. */
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) noexcept override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override {}
    /** Device thread: AudioDeviceEvents::xrun restarts the stream, AudioDeviceEvents::gone stops
        it, AudioDeviceEvents::notRealtime goes to the log; other texts are ignored. */
    void audioDeviceError (const juce::String& message) override;

    /** Message thread: fill control (timer 0) and restart after errors (timers 0 and 1). */
    void timerCallback (int timerId) override;

    //==============================================================================
    /** Back to the initial streaming state: ratios 1.0, empty rings with cleared storage, fresh
        fill controls. Only with the stream stopped; waits until no audio callback is inside the
        stream any more. */
    void resetStreaming();

    /** Applies the pending setup, recomputes the targets and, when asked, opens and starts the
        device. A setup whose fills do not fit the rings is refused: the stream stays stopped
        and getSetupProblem() says why. */
    void updateAudioParameters (bool openDevice);

    /** Hands the stream a new device (or none) and takes ownership of it; returns whether the
        device is open afterwards. */
    bool setAudioIODevice (juce::AudioIODevice* newDevice);
    juce::AudioIODevice* getAudioIODevice() const noexcept { return audioDevice.get(); }

    /** Message thread: the log the stream reports to (nullptr: none), and the name its lines
        carry. The log must outlive the stream or be replaced before it goes. */
    void setLog (PluginLog* logToUse, const juce::String& streamName);

    /** Stores the pedal's settings in the pending setup; updateAudioParameters applies them. */
    void setPedalSettings (const PedalSettings& settings);

    /** Message thread: the clock of the watches (nullptr: high-resolution ticks; its tick rate
        is taken by the next updateAudioParameters) and the device hook (nullptr: none). Both wait
        until no callback is inside. */
    void setClock (Clock* newClock);
    void setDeviceHook (DeviceHook* newHook);

    //==============================================================================
    /** The stream's latency in samples: both target fills, the measured extra latency, 71 and
        the high-quality resampler's extra delay when it is chosen.
        The round trip through the pedal matches it exactly once "extraLatency" is calibrated. */
    int getTotalLatency() const noexcept;

    /** Message thread: the sum of both rings' delays, including their interpolators, that the
        stream holds (the total latency less the device's round trip). */
    int getRingDelayTarget() const noexcept { return ringDelayTarget; }

    /** Message thread: the sum of both rings' delays the host measured last (NaN: none since the
        start), and the ratio corrections of alignment (both readers) and balance (toPedal's reader
        +, fromPedal's reader -; before it yields to the alignment). */
    // clang-format off
    double getMeasuredRingDelay() const noexcept   { return lastRingDelay; }
    float getAlignmentCorrection() const noexcept  { return alignment; }
    float getBalanceCorrection() const noexcept    { return balance; }
    // clang-format on
    /** Message thread: the clocks' offset the stream has learnt: the feed-forward estimate of the
        clock trackers plus the balance's integral, which trims what the estimate leaves.
        toPedal's reader runs 1 - this, fromPedal's 1 + this, apart from the corrections of the
        moment. */
    float getLearntClockOffset() const noexcept { return feedForward + balanceIntegral; }

    /** Message thread: the clocks' offset (the device's rate over the host's, less 1) the clock
        trackers estimate, fed forward into both readers' ratios. */
    float getFeedForward() const noexcept { return feedForward; }

    /** The trackers of the host's and the device's callbacks (their rates against the clock of
        the callback watches). */
    // clang-format off
    const ClockRateTracker& getHostTracker() const noexcept     { return hostTracker; }
    const ClockRateTracker& getDeviceTracker() const noexcept   { return deviceTracker; }
    // clang-format on

    /** Empty when the active setup fits the rings and the processor's dry delay; otherwise why
        it was refused. */
    const juce::String& getSetupProblem() const noexcept { return setupProblem; }

    /** The longest host block plus total latency the processor's dry delay can hold. */
    static constexpr int maxDelayedBlock = ringSize - 1;

    // clang-format off
    int getStreamState() const noexcept                    { return streamState.load(); }
    const Setup& getActiveSetup() const noexcept           { return activeSetup; }
    const Setup& getPendingSetup() const noexcept          { return pendingSetup; }
    const FillControl& getOutControl() const noexcept      { return out; }
    const FillControl& getInControl() const noexcept       { return in; }
    const ResamplingCircularAudioBuffer& getToPedal() const noexcept     { return toPedal; }
    const ResamplingCircularAudioBuffer& getFromPedal() const noexcept   { return fromPedal; }
    bool isHostIrregular() const noexcept     { return hostWatch.irregular.load(); }
    bool isDeviceIrregular() const noexcept   { return deviceWatch.irregular.load(); }
    // clang-format on

    /** Any thread: whether the device reported itself gone since it was handed to the stream. */
    bool hasDeviceFailed() const noexcept { return deviceFailed.load(); }

    /** Message thread: how many times the stream restarted itself after an error. */
    int getRestartCount() const noexcept { return restartCount; }

    /** Any thread: how often, and for how many samples in all, the device sent silence for lack
        of the host's samples while the host rendered offline (since the device was handed over). */
    // clang-format off
    int getStitchCount() const noexcept               { return stitchCount.load(); }
    juce::int64 getStitchedSamples() const noexcept   { return stitchedSamples.load(); }
    // clang-format on

    int inputChannels = 3;
    int outputChannels = 3;

private:
    void stopStreaming() noexcept;
    void leaveStreaming (int errorState) noexcept;
    void reportRestarts();
    void writeToLog (const juce::String& text);
    void waitForCallbacksToLeave() const noexcept;
    void restart();
    static bool updateSmoothedFill (FillControl& control);
    void updateAlignment();
    void updateBalance (bool bothMeasured);
    bool updateFeedForward();
    void applyCorrections();
    void updateClockFactor();
    bool resynchronise();
    static void setTargets (FillControl& control, int adjust, int hostBlock, int deviceBlock);
    void placeFills (juce::int64 now) noexcept;
    static double wrapRingDelay (double delay) noexcept;
    void setWindow (CallbackWatch& watch, int blockSize, double sampleRate, juce::int64 ticksPerSecond,
                    double slackSeconds);
    int estimateDelay (const AbstractQueue& ring, int readBlock, int writeBlock, juce::int64 now,
                       const CallbackWatch& writer) const noexcept;
    juce::String checkSetup() const;
    Clock& getClock() const noexcept;
    bool waitForPedal (int numSamples, juce::int64 start) noexcept;
    void writeReturns (const float* const* inputs, int numInputs, int numSamples, bool allOrNothing) noexcept;
    bool readOrStitch (float* const* outputs, int numOutputs, int numSamples) noexcept;
    void setRatios (double toPedalRatio, double fromPedalRatio) noexcept;

    Setup activeSetup;
    Setup pendingSetup;
    std::unique_ptr<juce::AudioIODevice> audioDevice;
    std::atomic<int> streamState { stopped };
    ResamplingCircularAudioBuffer fromPedal { 2, ringSize };
    ResamplingCircularAudioBuffer toPedal { 2, ringSize };
    FillControl out;
    FillControl in;
    CallbackWatch hostWatch;
    CallbackWatch deviceWatch;

    // The rings' delays, as pairs of floats in one atomic (FloatPair). The device publishes its
    // side (toPedal's read position less its reader's lag, fromPedal's write position) after each
    // streaming callback; the host makes of them, at the start of a block, the sum of both delays
    // and fromPedal's share (counted in the device's samples), for the controller. NaN: nothing
    // measured since the reset.
    std::atomic<juce::uint64> deviceSide;
    std::atomic<juce::uint64> measuredDelays;
    int ringDelayTarget = 0;
    double lastRingDelay = 0.0;
    float alignment = 0.0f;
    float balance = 0.0f;
    float balanceIntegral = 0.0f;
    float feedForward = 0.0f;
    double resyncOffset = 0.0;                 // a far offset just learnt, which restarts the stream (0: none)
    std::atomic<double> clockFactor { 0.0 };   // learnt offset / (1 + learnt offset), for the placement
    ClockRateTracker hostTracker;
    ClockRateTracker deviceTracker;
    juce::int64 trackedTicksPerSecond = 0;   // the clock rate the trackers were last reset for (0: none)

    // Rendering offline. The host's side: its flag, and the ratios of real time to go back to.
    // The device's side (device thread only; reset while no callback is inside): the samples it
    // sent since the reset, whether it is starved, and the stretches of returned audio
    // to drop ([start, end) in input samples), oldest first.
    struct Stretch final
    {
        juce::int64 start = 0, end = 0;
    };
    static constexpr int maxStretches = 64;
    std::atomic<bool> hostNonRealtime { false };
    std::atomic<double> realtimeToPedalRatio { 1.0 }, realtimeFromPedalRatio { 1.0 };
    int offlineHostNeed = 0;        // offline: what fromPedal holds before a host block of H reads
    int offlineDeviceResume = 0;    // offline: what toPedal holds before a starved device reads again
    int realtimeDeviceResume = 0;   // the same, once the host plays in real time again
    int deviceRoundTrip = 0;        // samples from the device's output to its input, as calibrated
    juce::int64 samplesSent = 0;
    bool starved = false;
    Stretch drops[maxStretches];
    int firstDrop = 0, numDrops = 0;
    std::atomic<int> stitchCount { 0 };
    std::atomic<juce::int64> stitchedSamples { 0 };
    juce::String loggedClockOffset;

    std::atomic<Clock*> clock { nullptr };
    std::atomic<DeviceHook*> deviceHook { nullptr };
    std::atomic<bool> hostInside { false };
    std::atomic<bool> deviceInside { false };
    juce::String setupProblem;
    int restartCount = 0;

    PluginLog* log = nullptr;
    juce::String logName;
    juce::String loggedSetupProblem;
    juce::String loggedOpenFailure;
    std::atomic<bool> deviceFailed { false };
    std::atomic<bool> deviceNotRealtime { false };
    bool loggedDeviceFailure = false;
    PluginLog::EventCounter errorCounters[pedalSilent - hostUnderrun + 1];   // by error state

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioIODeviceSource)
};
