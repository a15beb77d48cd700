/*
 * Checks that neither of the stream's two audio-thread entry points allocates or locks.
 * AudioThreadGuard counts allocations and lock acquisitions only while a guard object is alive.
 * The first test confirms that it counts only then. The second drives a stream by hand, one device
 * callback and one host block per step, with a clock advanced in samples, through streaming, a
 * latency measurement, an underrun and a restart. Only the two calls into the stream are guarded.
 */
#include <gtest/gtest.h>
#include <mutex>
#include "StreamTestSupport.h"
#include "AudioThreadGuard.h"

namespace
{
    using State = AudioIODeviceSource::StreamState;

    // One tick per sample at 48 kHz, so adding 256 to now matches one 256-sample block.
    struct SampleClock : AudioIODeviceSource::Clock
    {
        // clang-format off
        juce::int64 getTicks() noexcept override            { return now; }
        juce::int64 getTicksPerSecond() noexcept override   { return 48000; }
        juce::int64 now = 0;
        // clang-format on
    };

    /** Keeps the compiler from eliding an allocation it can see through. */
    void escape (void* p)
    {
        // The empty asm takes p as an input and clobbers memory, so the compiler must treat the
        // pointer as used and keep the allocation.
        asm volatile("" : : "g"(p) : "memory");
    }

    struct SilencingHook : AudioIODeviceSource::DeviceHook
    {
        bool isMeasuring() const noexcept override { return measuring; }
        // Clears the device's outputs while measuring is set, so part of the run goes through the
        // hook's measuring branch.
        void deviceCallbackFinished (const float* const*, int, juce::AudioBuffer<float>& outputs) noexcept override
        {
            if (measuring)
                outputs.clear();
        }
        bool measuring = false;
    };
}

TEST (AudioIODeviceSourceRealtimeTest, TheGuardCountsWhatItShould)
{
    // Without the counting hooks every count stays 0 and the test would prove nothing, so it is
    // skipped.
    if (! AudioThreadGuard::hooksInstalled.load())
        GTEST_SKIP() << "a ThreadSanitizer build: the counting hooks are not installed";
    // The counts are global, so they are reset before the test counts anything.
    AudioThreadGuard::resetCounts();

    {
        escape (std::make_unique<int[]> (16).get());
        std::mutex m;
        std::lock_guard<std::mutex> lock (m);
    }
    EXPECT_EQ (AudioThreadGuard::getAllocationCount(), 0);
    EXPECT_EQ (AudioThreadGuard::getLockCount(), 0);

    {
        // Only inside this guard's scope are the allocation and the lock counted, one each.
        const AudioThreadGuard audioThread;
        escape (std::make_unique<int[]> (16).get());
        std::mutex m;
        std::lock_guard<std::mutex> lock (m);
    }
    EXPECT_EQ (AudioThreadGuard::getAllocationCount(), 1);
    EXPECT_EQ (AudioThreadGuard::getLockCount(), 1);
}

// Both audio-thread entry points, through every state they pass: start, streaming, a latency
// measurement, an underrun and the restart after it.
TEST (AudioIODeviceSourceRealtimeTest, NeitherSideAllocatesNorLocks)
{
    if (! AudioThreadGuard::hooksInstalled.load())
        GTEST_SKIP() << "a ThreadSanitizer build: the counting hooks are not installed";

    SampleClock clock;
    SilencingHook hook;
    AudioIODeviceSource stream (AudioIODeviceSource::Supervision::manual);
    stream.setClock (&clock);
    stream.setDeviceHook (&hook);

    SimulatedAudioIODevice::Options options;
    options.pacing = SimulatedAudioIODevice::Pacing::external;
    stream.setAudioIODevice (new SimulatedAudioIODevice ("TVL-1A2B", "Thornvale Simulator", options));
    stream.prepareToPlay (256, 48000.0);

    juce::AudioBuffer<float> host (2, 256), deviceIn (2, 256), deviceOut (2, 256);
    deviceIn.clear();

    auto deviceSide = [&]
    {
        // The clock step here and the sine fill in hostSide happen before the guard, so only the
        // stream's own work is counted.
        clock.now += 256;
        const AudioThreadGuard audioThread;
        stream.audioDeviceIOCallbackWithContext (deviceIn.getArrayOfReadPointers(), 2,
                                                 deviceOut.getArrayOfWritePointers(), 2, 256, {});
    };
    auto hostSide = [&]
    {
        fillWithSine (host, clock.now);
        const AudioThreadGuard audioThread;
        stream.getNextAudioBlock (juce::AudioSourceChannelInfo (&host, 0, 256));
    };

    // Reset after setup, so the allocations of prepareToPlay and of the buffers do not count.
    AudioThreadGuard::resetCounts();

    for (int i = 0; i < 400; ++i)
    {
        deviceSide();
        hostSide();

        // The hook measures during iterations 101 to 150. The fill controller's timer is called by
        // hand at iterations 0, 94, 188, 282 and 376.
        if (i == 100)
            hook.measuring = true;
        if (i == 150)
            hook.measuring = false;
        if (i % 94 == 0)
            stream.timerCallback (AudioIODeviceSource::fillControlTimerId);
    }
    EXPECT_EQ (stream.getStreamState(), State::streaming);

    for (int i = 0; i < 10; ++i)
        deviceSide();   // the host stops: the device underruns
    EXPECT_EQ (stream.getStreamState(), State::deviceUnderrun);

    // Supervision is manual, so the restart is driven by calling its timer directly. The 50 paired
    // steps after it bring the stream back to streaming.
    stream.timerCallback (AudioIODeviceSource::restartTimerId);
    for (int i = 0; i < 50; ++i)
    {
        deviceSide();
        hostSide();
    }
    EXPECT_EQ (stream.getStreamState(), State::streaming);
    EXPECT_EQ (stream.getRestartCount(), 1);

    EXPECT_EQ (AudioThreadGuard::getAllocationCount(), 0);
    EXPECT_EQ (AudioThreadGuard::getLockCount(), 0);

    stream.setDeviceHook (nullptr);
    stream.setClock (nullptr);
}
