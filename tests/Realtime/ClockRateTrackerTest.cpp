/*
 * Checks a tracker that estimates how far a device clock runs from its nominal sample rate, using
 * only the nanosecond timestamps of its callbacks. The Callbacks helper walks a time grid one
 * block at a time at 48 kHz scaled by a ppm offset. Each callback it reports comes late by a
 * random amount of up to a tenth of a block. The tests check the estimate after steady running,
 * after a pause, after a backward jump of the grid, after a reset request, and after a step in the
 * clock's rate.
 */
#include <gtest/gtest.h>
#include "Realtime/ClockRateTracker.h"
#include <random>

namespace
{
    /** Callbacks of a clock ppm fast, each up to a tenth of a block late, on a nanosecond base. */
    struct Callbacks
    {
        Callbacks (ClockRateTracker& t, double ppmToUse, int blockToUse)
            : tracker (t),
              ppm (ppmToUse),
              block (blockToUse)
        {
        }

        void run (double seconds, bool call = true)
        {
            // Samples per second of the simulated clock: at 50 ppm this is 48000 × 1.00005 =
            // 48002.4.
            const double rate = 48000.0 * (1.0 + ppm * 1.0e-6);

            // grid lives in the struct, so each run continues the timeline where the last one
            // stopped. Each step is one block period; at 64 samples and 48002.4 Hz that is about
            // 1.3333 ms. With call false, time passes with no callbacks, which is how the pause is
            // made.
            for (const double end = grid + seconds; grid < end; grid += block / rate)
                if (call)
                    tracker.callback ((long long) std::llround ((grid + 0.1 * lateness (random) * block / rate)
                                                                * 1.0e9),
                                      block);
        }

        ClockRateTracker& tracker;
        double ppm;
        int block;
        double grid = 0.0;
        // The fixed seed makes the lateness sequence, and so the estimate, the same on every run.
        std::mt19937 random { 5 };
        std::uniform_real_distribution<double> lateness { 0.0, 1.0 };
    };
}

TEST (ClockRateTrackerTest, FindsTheRateFromTheEarliestCallbacksAndKeepsItAcrossAPauseOrAJump)
{
    ClockRateTracker tracker;
    tracker.reset (48000.0, 1000000000);
    Callbacks callbacks (tracker, 50.0, 64);

    // Before any callback the offset reads as NaN rather than zero.
    EXPECT_TRUE (std::isnan (tracker.getRateOffset())) << "no estimate before two segments";
    callbacks.run (4.0);
    // The offset is a fraction, so the tolerance of 1e-6 is 1 ppm.
    EXPECT_NEAR (tracker.getRateOffset(), 50.0e-6, 1.0e-6);

    // The device stops for a second and resumes: the samples it did not move are no lateness.
    callbacks.run (1.0, false);
    callbacks.run (0.1);
    EXPECT_NEAR (tracker.getRateOffset(), 50.0e-6, 1.0e-6) << "the estimate of before stands";
    callbacks.run (4.0);
    EXPECT_NEAR (tracker.getRateOffset(), 50.0e-6, 1.0e-6);

    // The clock resynchronises half a block early: callbacks that early are no rate.
    callbacks.grid -= 0.5 * 64 / 48000.0;
    // The grid was moved back half a 64-sample block (32 / 48000 s, about 0.67 ms), so these
    // callbacks arrive earlier than the timeline so far predicts.
    callbacks.run (0.1);
    EXPECT_NEAR (tracker.getRateOffset(), 50.0e-6, 1.0e-6) << "the estimate of before stands";
    callbacks.run (4.0);
    EXPECT_NEAR (tracker.getRateOffset(), 50.0e-6, 1.0e-6);

    // The request clears both the estimate and the narrowing straight away, as the next two checks
    // show.
    tracker.requestReset (44100.0, 1000000000);
    EXPECT_TRUE (std::isnan (tracker.getRateOffset()));
    EXPECT_FALSE (tracker.isNarrowed());
}

TEST (ClockRateTrackerTest, NarrowsOnceLockedAndWidensAgainWhenTheClockSteps)
{
    ClockRateTracker tracker;
    tracker.reset (48000.0, 1000000000);
    Callbacks callbacks (tracker, -30.0, 128);
    // Runs one second past lockedSeconds so the tracker has been locked long enough to narrow.
    callbacks.run (ClockRateTracker::lockedSeconds + 1.0);
    EXPECT_TRUE (tracker.isNarrowed());
    EXPECT_NEAR (tracker.getRateOffset(), -30.0e-6, 1.0e-6);

    // A 20 ppm step, from -30 to -10; within 6 s the tracker must follow it to within 1 ppm.
    callbacks.ppm = -10.0;
    callbacks.run (6.0);
    EXPECT_NEAR (tracker.getRateOffset(), -10.0e-6, 1.0e-6) << "a narrow loop alone would still lag by several ppm";
}
