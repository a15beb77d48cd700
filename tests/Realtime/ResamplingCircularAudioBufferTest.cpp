/*
 * Checks a stereo resampling ring buffer through a Fixture that writes f(n) to channel 0 and -f(n)
 * to channel 1, reads, and records how many input samples each read consumed. The tests cover a
 * two-sample delay at ratio 1 across the storage wrap, exact interpolation of quartics at several
 * ratios, the four-sample reserve of all-or-nothing reads, a linear ramp of the ratio, consumption
 * that does not drift over a million samples, and what reset and clear restore.
 */
#include <gtest/gtest.h>
#include "Realtime/ResamplingCircularAudioBuffer.h"

namespace
{
    /** A resampling ring with a writer and reader helper that track how much was consumed. */
    struct Fixture
    {
        explicit Fixture (int capacity = 32768) : ring (2, capacity) {}

        /** Appends samples whose values come from f(n) for a running input index n. */
        template <typename F>
        void write (int numSamples, F&& f)
        {
            juce::AudioBuffer<float> block (2, numSamples);
            // written carries over between calls, so the running index n keeps counting across
            // blocks.
            for (int i = 0; i < numSamples; ++i, ++written)
            {
                block.setSample (0, i, (float) f (written));
                // The negated second channel shows whether the two channels stay apart.
                block.setSample (1, i, (float) -f (written));
            }
            ASSERT_TRUE (ring.writeBuffer (block.getArrayOfReadPointers(), 2, numSamples, 0, true));
        }

        bool read (int numSamples, bool allOrNothing = true)
        {
            // The buffer keeps its memory when it is already large enough, and it is not cleared,
            // so every sample checked must have been written by the read.
            out.setSize (2, numSamples, false, false, true);
            const int before = ring.numReadable();
            const bool ok = ring.readBuffer (out.getArrayOfWritePointers(), 2, numSamples, 0, allOrNothing);
            // Consumption is the drop in readable samples. This holds only because nothing is
            // written between the two counts.
            lastConsumed = before - ring.numReadable();
            return ok;
        }

        ResamplingCircularAudioBuffer ring;
        juce::AudioBuffer<float> out;
        int written = 0;
        int lastConsumed = 0;
    };

    double rampValue (int n)
    {
        // The ramp starts at 1, so a zero in the output can only come from the cleared history,
        // never from the input.
        return (double) (n + 1);
    }
}

TEST (ResamplingCircularAudioBufferTest, RatioOneDelaysByExactlyTwoSamplesAcrossTheWrap)
{
    Fixture f (64);
    int produced = 0;

    for (int block = 0; block < 20; ++block)   // 20 × 7 samples go round the 64-sample storage twice
    {
        f.write (7, rampValue);
        // allOrNothing is false because only 7 samples are readable, fewer than the 7 + 4 an
        // all-or-nothing read reserves.
        ASSERT_TRUE (f.read (7, false));
        EXPECT_EQ (f.lastConsumed, 7);

        for (int i = 0; i < 7; ++i, ++produced)
        {
            // The first two outputs are history zeros; after that output k is input k - 2. For
            // example, output 5 is rampValue (3) = 4.
            const float expected = produced < 2 ? 0.0f : (float) rampValue (produced - 2);
            ASSERT_EQ (f.out.getSample (0, i), expected) << "output " << produced;
            ASSERT_EQ (f.out.getSample (1, i), -expected) << "output " << produced;
        }
    }
}

TEST (ResamplingCircularAudioBufferTest, InterpolationIsExactForPolynomialsUpToTheFourthDegree)
{
    // Output k sits at input position k × ratio - 2; a quartic through five samples is reproduced.
    const auto p = [] (double x) { return 1.0 + 0.5 * x - 0.02 * x * x + 0.001 * x * x * x - 1.0e-5 * x * x * x * x; };

    for (const double ratio : { 0.37, 1.0001, 1.9 })
    {
        Fixture f;
        f.ring.setTargetRatio (ratio);
        // 400 inputs cover the furthest reach: 100 outputs at ratio 1.9 end near input position
        // 188, plus the lookahead.
        f.write (400, p);
        ASSERT_TRUE (f.read (100));

        for (int k = 0; k < 100; ++k)
        {
            const double x = k * ratio - 2.0;
            if (x < 4.0)
                continue;   // the history still holds the zeros of the reset
            // The tolerance of 2e-4 relative plus 1e-4 absolute covers the rounding of samples
            // that are stored as float.
            EXPECT_NEAR (f.out.getSample (0, k), p (x), 2.0e-4 * std::abs (p (x)) + 1.0e-4)
                << "ratio " << ratio << ", output " << k;
        }
    }
}

TEST (ResamplingCircularAudioBufferTest, ReadsReserveFourSamplesBeyondTheRatio)
{
    {
        Fixture f;
        f.write (3, rampValue);
        // Only 3 samples are readable against the 4 reserved, so the read fails and consumes
        // nothing.
        EXPECT_FALSE (f.read (0)) << "a zero-length read still reserves 4 samples";
        EXPECT_EQ (f.ring.numReadable(), 3);
    }
    {
        Fixture f;
        f.write (4, rampValue);
        EXPECT_TRUE (f.read (0));
        EXPECT_EQ (f.lastConsumed, 0) << "channels were processed: only what they took is consumed";

        // With no channels to process, the whole four-sample reservation is dropped.
        EXPECT_TRUE (f.ring.readBuffer (nullptr, 0, 0, 0, true));
        EXPECT_EQ (f.ring.numReadable(), 0) << "no channel processed: the whole reservation is dropped";
    }
    {
        Fixture f;
        f.write (103, rampValue);
        f.out.setSize (2, 100);
        f.out.clear();
        juce::FloatVectorOperations::fill (f.out.getWritePointer (0), 5.0f, 100);
        EXPECT_FALSE (f.ring.readBuffer (f.out.getArrayOfWritePointers(), 2, 100, 0, true))
            << "100 samples are readable, but 100 × 1.0 + 4 are needed";
        EXPECT_EQ (f.ring.numReadable(), 103);
        EXPECT_EQ (f.out.getMagnitude (0, 100), 0.0f);
    }
    {
        Fixture f;
        f.ring.setTargetRatio (1.25);
        f.write (128, rampValue);
        EXPECT_FALSE (f.read (100)) << "100 × 1.25 + 4 = 129 are needed";
        // This one more sample brings the total to the 129 needed.
        f.write (1, rampValue);
        EXPECT_TRUE (f.read (100));
    }
}

TEST (ResamplingCircularAudioBufferTest, RatioChangesRampLinearlyAndAccumulateWithoutDrift)
{
    Fixture f;
    f.ring.setRampLength (100);
    f.ring.setTargetRatio (1.5);
    f.write (2000, rampValue);

    ASSERT_TRUE (f.read (50));
    // Halfway through the 100-sample ramp from 1.0 to 1.5, the ratio is 1.25.
    EXPECT_NEAR (f.ring.getCurrentRatio(), 1.25, 1.0e-12);
    ASSERT_TRUE (f.read (50));
    EXPECT_DOUBLE_EQ (f.ring.getCurrentRatio(), 1.5);

    // Consumption follows the ramp: about the sum of the ratios, 100 × 1.25 plus the reset's position.
    EXPECT_NEAR (2000 - f.ring.numReadable(), 125, 2);

    // No ramp: a new ratio applies at once.
    Fixture g;
    g.ring.setRampLength (0);
    g.ring.setTargetRatio (0.5);
    g.write (10, rampValue);
    ASSERT_TRUE (g.read (4));
    EXPECT_EQ (g.ring.getCurrentRatio(), 0.5);

    // A ratio 1e-4 off unity, a million output samples: the input consumed is exact to a sample.
    Fixture h (8192);
    h.ring.setTargetRatio (1.0001);
    // Zeros are written because only the count matters here. The 1000-sample lead covers the
    // shortfall: each block writes 500 and consumes about 500.05, so 2000 blocks use up about 100
    // samples of the lead.
    h.write (1000, [] (int) { return 0.0; });
    for (int block = 0; block < 2000; ++block)
    {
        h.write (500, [] (int) { return 0.0; });
        ASSERT_TRUE (h.read (500));
    }
    // 2000 × 500 = 1e6 outputs at 1.0001 consume 1000100 inputs; the check allows two samples
    // either way.
    EXPECT_NEAR ((double) (h.written - h.ring.numReadable()), 1.0e6 * 1.0001, 2.0);
}

TEST (ResamplingCircularAudioBufferTest, ResetRestoresRatioPositionAndIndices)
{
    Fixture f;
    f.ring.setRampLength (10);
    f.ring.setTargetRatio (1.2);
    f.write (50, rampValue);
    ASSERT_TRUE (f.read (20));

    f.ring.reset();
    EXPECT_EQ (f.ring.getTargetRatio(), 1.0);
    EXPECT_EQ (f.ring.getCurrentRatio(), 1.0);
    EXPECT_EQ (f.ring.getReadIndex(), 0);
    EXPECT_EQ (f.ring.getWriteIndex(), 0);

    // clear() and resetting written together bring the ramp back to 1, so output 2 = 1.0 again
    // shows the two-sample delay.
    f.ring.clear();
    f.written = 0;
    f.write (10, rampValue);
    ASSERT_TRUE (f.read (5));
    EXPECT_EQ (f.out.getSample (0, 1), 0.0f);
    EXPECT_EQ (f.out.getSample (0, 2), 1.0f) << "the history was cleared: two-sample delay again";
}
