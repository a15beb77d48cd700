#include <gtest/gtest.h>
#include "StreamTestSupport.h"

// The feed-forward estimate of the clocks' offset, in virtual time with 10 % jitter on both
// clocks: how soon the learnt offset settles within 2 ppm of the true one and stays there, and
// that the round trip stays exact meanwhile.

namespace
{
    constexpr double band = 2.0e-6;

    /** Follows a rig's learnt offset and the rings' summed delay once a second. */
    struct LockWatch
    {
        explicit LockWatch (StreamRig& r) : rig (r)
        {
            rig.driver.afterTimer = [this] (int id)
            {
                if (id != AudioIODeviceSource::fillControlTimerId)
                    return;

                const double error = std::abs ((double) rig.stream.getLearntClockOffset() - truePpm * 1.0e-6);
                const double time = rig.driver.getTime();

                if (error > band)
                    lockTime = -1.0;
                else if (lockTime < 0.0)
                    lockTime = time;

                if (time >= checkFrom)
                {
                    worstError = std::max (worstError, error);

                    // The rings hold what the latency leaves them, give or take what the device's
                    // clock offset makes of the samples the device side counts.
                    const auto& in = rig.stream.getInControl();
                    const double deviceSamples = (double) in.smoothedFill
                                               + (double) (rig.stream.getActiveSetup().getEffectiveDeviceBlockSize()
                                                           + 32);
                    const double delayError = rig.stream.getMeasuredRingDelay() - rig.stream.getRingDelayTarget()
                                            - truePpm * 1.0e-6 * deviceSamples;
                    worstDelayError = std::max (worstDelayError, std::abs (delayError));
                }
            };
        }

        StreamRig& rig;
        double truePpm = 0.0;
        double checkFrom = 0.0;
        double lockTime = -1.0, worstError = 0.0, worstDelayError = 0.0;
    };

    StreamRig::Config jittered (int host, int device, double ppm)
    {
        StreamRig::Config config;
        config.hostBlock = host;
        config.deviceBlock = device;
        config.ppm = ppm;
        config.deviceJitter = 0.1;
        config.hostJitter = 0.1;
        return config;
    }
}

TEST (ClockLockTest, TheLearntOffsetLocksAtEveryCornerAndTheRoundTripStaysExact)
{
    // With 64-sample blocks 4 s of callbacks pin the rates well within 2 ppm. Callbacks of 512
    // samples come 8 times less often with 8 times the jitter: the lower envelope of their times
    // is 64 times less sharp, and takes some seconds more.
    struct Case
    {
        int block;
        double ppm, lockWithin;
    };

    for (const auto c : { Case { 64, -90.0, 4.0 }, Case { 64, 0.0, 4.0 }, Case { 64, 90.0, 4.0 },
                          Case { 512, -90.0, 8.0 }, Case { 512, 0.0, 8.0 }, Case { 512, 90.0, 8.0 } })
    {
        StreamRig rig (jittered (c.block, 0, c.ppm));
        LockWatch watch (rig);
        watch.truePpm = c.ppm;
        watch.checkFrom = c.lockWithin;
        rig.driver.run (c.lockWithin + 60.0);

        const auto what = juce::String (c.block) + "/" + juce::String (c.block) + " at " + juce::String (c.ppm)
                        + " ppm";
        EXPECT_EQ (rig.stream.getRestartCount(), 0) << what;
        ASSERT_GE (watch.lockTime, 0.0) << what;
        EXPECT_LE (watch.lockTime, c.lockWithin) << what;
        EXPECT_LE (watch.worstError, band) << what << ": the offset left the band after the lock";
        EXPECT_LT (watch.worstDelayError, 1.0) << what << ": the rings' delay left the latency's share";
    }
}

TEST (ClockLockTest, AStepOfTheDeviceClockIsRelearntWithoutARestart)
{
    StreamRig rig (jittered (64, 0, 40.0));
    LockWatch watch (rig);
    watch.truePpm = 40.0;
    rig.driver.run (20.0);
    ASSERT_GE (watch.lockTime, 0.0);

    // The device's clock jumps by 20 ppm: the loop, narrowed by now, follows it.
    rig.device->setPpmOffset (60.0);
    watch.truePpm = 60.0;
    watch.lockTime = -1.0;
    rig.driver.run (60.0);

    EXPECT_EQ (rig.stream.getRestartCount(), 0);
    ASSERT_GE (watch.lockTime, 0.0) << "the new offset was never learnt";
    EXPECT_LE (watch.lockTime, 20.0 + 8.0) << "relearnt within 8 s";
}

TEST (ClockLockTest, TheLearntOffsetOutlivesARestart)
{
    StreamRig rig (jittered (64, 0, -70.0));
    LockWatch watch (rig);
    watch.truePpm = -70.0;
    rig.driver.run (15.0);
    const float learnt = rig.stream.getLearntClockOffset();
    ASSERT_NEAR (learnt, -70.0e-6, band);

    // A changed buffering setting restarts the rings; the same clocks drift the same way.
    auto settings = AudioIODeviceSource::PedalSettings { 0, 2, 0, 0 };
    rig.stream.setPedalSettings (settings);
    rig.stream.updateAudioParameters (true);
    EXPECT_FLOAT_EQ (rig.stream.getLearntClockOffset(), learnt);
    EXPECT_FLOAT_EQ (rig.stream.getOutControl().correction, learnt) << "the readers start again at the learnt offset";
    EXPECT_FLOAT_EQ (rig.stream.getInControl().correction, -learnt);

    rig.driver.run (0.5);
    EXPECT_NEAR (rig.stream.getLearntClockOffset(), -70.0e-6, band) << "kept until the trackers estimate again";
}
