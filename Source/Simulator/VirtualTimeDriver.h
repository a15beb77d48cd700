#pragma once

#include "Devices/AudioIODeviceSource.h"
#include "SimulatedAudioIODevice.h"

/** Runs a stream with a simulated device in virtual time, deterministically.

    It advances a host clock (the nominal rate, optionally jittered) and the device's own clock
    (nominal rate × (1 + ppm), optionally jittered) in simulated time, calls the host side
    (getNextAudioBlock) and the device side (the device's renderNextBlock, which must use
    Pacing::external) in the order their clocks dictate, serves the stream's callback watches
    with the virtual time, and runs the stream's timers every simulated 100 ms and second.
    Hours of drift run in seconds, the same way every time.

    A host that renders offline (setNonRealtime) calls its blocks at a multiple of real time
    (setHostSpeed) and may stall (stallHost). When a block waits for the
    pedal, the stream pauses its clock: the driver then runs the device's callbacks up to the end
    of the pause, as the device's own thread would while the host's thread sleeps (the timers,
    which would run on the message thread, wait until the block returns).
*/
class VirtualTimeDriver final : public AudioIODeviceSource::Clock
{
public:
    struct Options final
    {
        double hostJitter = 0.0;   ///< each host block comes up to this fraction of a period late
        bool runTimers = true;     ///< run the stream's timers 0 and 1 in virtual time
        juce::int64 seed = 7;
    };

    /** Called with the host block before it goes to the stream (to fill it) and after (to look). */
    using BlockFunction = std::function<void (juce::AudioBuffer<float>&, juce::int64 firstSample)>;

    VirtualTimeDriver (AudioIODeviceSource& streamToDrive, const Options& options);
    ~VirtualTimeDriver() override;

    // clang-format off
    juce::int64 getTicks() noexcept override            { return now; }
    juce::int64 getTicksPerSecond() noexcept override   { return ticksPerSecond; }
    // clang-format on
    void pause (juce::int64 ticks) noexcept override;

    /** The host's setup: prepares the stream with it. */
    void prepare (double sampleRate, int hostBlockSize);

    /** Advances virtual time by the given number of seconds. */
    void run (double seconds);

    /** A host that stops calling leaves its slot empty: time goes on without host blocks. */
    void setHostCalling (bool shouldCall) noexcept { hostCalling = shouldCall; }

    /** The host renders offline (an export): its blocks tell the stream so, and come at the speed
        set below. Without hostProcess the driver tells the stream itself. */
    // clang-format off
    void setNonRealtime (bool shouldBeNonRealtime) noexcept   { nonRealtime = shouldBeNonRealtime; }
    bool isNonRealtime() const noexcept                       { return nonRealtime; }
    // clang-format on

    /** Offline, the host's blocks come this many times faster than real time (above 0; a block
        that waits for the pedal delays the ones after it). */
    void setHostSpeed (double timesRealtime) noexcept { hostSpeed = timesRealtime; }

    /** The host's next block comes that many seconds late (a stalled render), and so do the
        ones after it. */
    void stallHost (double seconds);

    // clang-format off
    double getTime() const noexcept   { return (double) now / (double) ticksPerSecond; }
    juce::int64 getHostBlocks() const noexcept     { return hostBlocks; }
    juce::int64 getDeviceBlocks() const noexcept   { return deviceBlocks; }
    // clang-format on

    BlockFunction beforeHostBlock, afterHostBlock;

    /** When set, the host's block goes here instead of straight to the stream (a processor that
        owns the stream, prepared by its owner: prepare() then leaves the stream alone). */
    std::function<void (juce::AudioBuffer<float>&)> hostProcess;

    /** Called after every timer run, with the timer's id. */
    std::function<void (int)> afterTimer;

    static constexpr juce::int64 ticksPerSecond = 1000000000;   // nanoseconds

private:
    juce::int64 secondsToTicks (double seconds) const noexcept
    {
        return (juce::int64) std::llround (seconds * (double) ticksPerSecond);
    }
    void scheduleDevice (SimulatedAudioIODevice* device);
    SimulatedAudioIODevice* checkDevice();
    void runDevice (SimulatedAudioIODevice* device);

    AudioIODeviceSource& stream;
    Options options;
    juce::Random random;
    juce::AudioBuffer<float> hostBlock;
    double sampleRate = 48000.0;
    int hostBlockSize = 512;
    bool hostCalling = true;
    bool nonRealtime = false;
    double hostSpeed = 1.0;

    juce::int64 now = 0;
    double hostGrid = 0.0, deviceGrid = 0.0;   // in seconds, without jitter
    juce::int64 nextHost = 0, nextDevice = -1, nextFast = 0, nextSlow = 0;
    juce::int64 hostBlocks = 0, deviceBlocks = 0, hostSamples = 0;
    SimulatedAudioIODevice* scheduledDevice = nullptr;
    int scheduledBlockSize = 0;
    double scheduledRate = 0.0;
};
