/*
 * Tests CircularAudioBuffer, a multi-channel ring of float samples with separate read and write
 * indices. A ring of N slots queues at most N - 1 samples, and equal indices mean empty. In
 * all-or-nothing mode, writeBuffer and readBuffer refuse a transfer that does not fit and move
 * neither index; a refused read also clears its destination region. Without that mode a write may
 * pass the reader. ExpectedAssertions routes the JUCE logger to a counter, so the debug assertions
 * raised by oversized requests are counted rather than failing the test.
 */
#include <gtest/gtest.h>
#include "Realtime/CircularAudioBuffer.h"

namespace
{
    /** A small two-channel block whose samples count up from a start value (right = -left). */
    struct Block
    {
        // Left holds first + i and right holds its negation, so each sample shows both its channel
        // and its position.
        Block (int numSamples, float first = 1.0f) : buffer (2, numSamples)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                buffer.setSample (0, i, first + (float) i);
                buffer.setSample (1, i, -(first + (float) i));
            }
        }

        // clang-format off
        const float* const* read() const   { return buffer.getArrayOfReadPointers(); }
        // Write pointers serve as read destinations.
        float* const* write()              { return buffer.getArrayOfWritePointers(); }
        float at (int ch, int i) const     { return buffer.getSample (ch, i); }
        // clang-format on

        juce::AudioBuffer<float> buffer;
    };

    // Groups both indices so one EXPECT_EQ checks them together and prints both on failure.
    struct Indices
    {
        int read, write;
        bool operator== (const Indices& o) const { return read == o.read && write == o.write; }
    };

    /** Counts the JUCE assertions of its scope instead of failing the test on them. */
    struct ExpectedAssertions : juce::Logger
    {
        // clang-format off
        ExpectedAssertions() : previous (juce::Logger::getCurrentLogger())   { juce::Logger::setCurrentLogger (this); }
        // Restores the earlier logger so that later tests log as before. Messages received while
        // this logger is installed are not passed on to the previous one.
        ~ExpectedAssertions() override                                        { juce::Logger::setCurrentLogger (previous); }
        // clang-format on

        void logMessage (const juce::String& message) override
        {
            // Only messages containing this text are counted; all other log output is dropped.
            if (message.contains ("JUCE Assertion failure"))
                ++count;
        }

        juce::Logger* previous;
        int count = 0;
    };

    Indices indicesOf (const CircularAudioBuffer& ring)
    {
        return { ring.getReadIndex(), ring.getWriteIndex() };
    }
}

// A capacity of 32768 leaves 32767 writable. A 32768-sample write is refused without moving the
// write index, a 32767-sample write fills the ring, and after that even a single sample is
// refused.
TEST (CircularAudioBufferTest, CountsOneFreeSlotAndQueuesAtMostCapacityMinusOne)
{
    CircularAudioBuffer ring (2, 32768);
    Block block (32767);

    EXPECT_EQ (ring.numWritable(), 32767);
    EXPECT_FALSE (ring.writeBuffer (Block (32768).read(), 2, 32768, 0, true));
    EXPECT_EQ (ring.getWriteIndex(), 0);

    EXPECT_TRUE (ring.writeBuffer (block.read(), 2, 32767, 0, true));
    EXPECT_EQ (ring.numReadable(), 32767);
    EXPECT_EQ (ring.numWritable(), 0);
    EXPECT_FALSE (ring.writeBuffer (block.read(), 2, 1, 0, true));
    EXPECT_EQ (ring.numReadable(), 32767);
}

TEST (CircularAudioBufferTest, RefusedAllOrNothingTransfersMoveNothingAndSilenceTheDestination)
{
    CircularAudioBuffer ring (2, 8);
    Block in (5);
    ASSERT_TRUE (ring.writeBuffer (in.read(), 2, 5, 0, true));

    // 8 slots, minus the one kept free, minus the 5 queued, leaves 2.
    EXPECT_FALSE (ring.writeBuffer (in.read(), 2, 3, 0, true)) << "only 2 slots are free";
    EXPECT_EQ (indicesOf (ring), (Indices { 0, 5 }));

    Block out (8, 99.0f);
    // A 6-sample read at offset 1 is refused and clears samples 1 to 6 of the destination.
    EXPECT_FALSE (ring.readBuffer (out.write(), 2, 6, 1, true)) << "only 5 samples are readable";
    EXPECT_EQ (indicesOf (ring), (Indices { 0, 5 }));

    // Samples 0 and 7 lie outside the requested region, so they keep 99 + i, for example 106 at
    // index 7.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (out.at (0, i), (i >= 1 && i < 7) ? 0.0f : 99.0f + (float) i) << i;
}

TEST (CircularAudioBufferTest, ZeroLengthTransfersSucceedAndMoveNothing)
{
    CircularAudioBuffer ring (2, 8);
    Block b (4);

    // Zero-length transfers succeed, move no index and leave the block untouched.
    EXPECT_TRUE (ring.writeBuffer (b.read(), 2, 0, 0, true));
    EXPECT_TRUE (ring.readBuffer (b.write(), 2, 0, 0, true));
    EXPECT_EQ (indicesOf (ring), (Indices { 0, 0 }));
    EXPECT_EQ (b.at (0, 0), 1.0f);
}

TEST (CircularAudioBufferTest, BlocksAcrossTheEndOfTheStorageComeOutContiguous)
{
    CircularAudioBuffer ring (2, 8);
    Block first (5), second (6, 10.0f), out (6, 0.0f);

    ASSERT_TRUE (ring.writeBuffer (first.read(), 2, 5, 0, true));
    ASSERT_TRUE (ring.readBuffer (out.write(), 2, 5, 0, true));

    // After 5 samples are written and read, both indices sit at 5. Six samples then fill slots 5,
    // 6 and 7 and then 0, 1 and 2, so the write index becomes 3.
    ASSERT_TRUE (ring.writeBuffer (second.read(), 2, 6, 0, true));   // 3 samples at the end, 3 at the start
    EXPECT_EQ (indicesOf (ring), (Indices { 5, 3 }));
    EXPECT_EQ (ring.numReadable(), 6);

    ASSERT_TRUE (ring.readBuffer (out.write(), 2, 6, 0, true));

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (out.at (0, i), 10.0f + (float) i);
        EXPECT_EQ (out.at (1, i), -(10.0f + (float) i));
    }

    // Reading all 6 brings the read index to 3 as well, and equal indices mean empty again.
    EXPECT_EQ (indicesOf (ring), (Indices { 3, 3 }));
}

TEST (CircularAudioBufferTest, MissingChannelsAreSilentAndNullChannelsSkipped)
{
    CircularAudioBuffer ring (2, 16);
    Block in (4);

    // One source channel: the ring's second channel gets silence.
    ASSERT_TRUE (ring.writeBuffer (in.read(), 1, 4, 0, true));

    // Three destination channels, the middle one null: the third is beyond the ring and cleared.
    juce::AudioBuffer<float> out (3, 4);
    for (int ch = 0; ch < 3; ++ch)
        juce::FloatVectorOperations::fill (out.getWritePointer (ch), 7.0f, 4);

    float* dest[] = { out.getWritePointer (0), nullptr, out.getWritePointer (2) };
    // Three destination channels against a two-channel ring: channel 1 is null and is skipped, and
    // channel 2 has no ring channel behind it, so it is cleared.
    ASSERT_TRUE (ring.readBuffer (dest, 3, 4, 0, true));

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (out.getSample (0, i), 1.0f + (float) i);
        EXPECT_EQ (out.getSample (1, i), 7.0f) << "a null channel is not touched";
        EXPECT_EQ (out.getSample (2, i), 0.0f);
    }

    // A null source appends silence to every ring channel.
    Block silenceCheck (4, 5.0f);
    // A null source with zero channels still advances the ring, writing 4 samples of silence on
    // every channel.
    ASSERT_TRUE (ring.writeBuffer (nullptr, 0, 4, 0, true));
    ASSERT_TRUE (ring.readBuffer (silenceCheck.write(), 2, 4, 0, true));
    EXPECT_EQ (silenceCheck.buffer.getMagnitude (0, 4), 0.0f);
}

TEST (CircularAudioBufferTest, WithoutAllOrNothingAWriteOverrunsTheReader)
{
    CircularAudioBuffer ring (2, 8);
    Block in (6);

    // Six of 8 slots are used, so only 1 is free for the next write.
    ASSERT_TRUE (ring.writeBuffer (in.read(), 2, 6, 0, false));
    // Without all-or-nothing all 6 samples are written anyway: the write index becomes (6 + 6) % 8
    // = 4 while the read index stays at 0.
    ASSERT_TRUE (ring.writeBuffer (in.read(), 2, 6, 0, false));   // only 1 slot was free

    EXPECT_EQ (indicesOf (ring), (Indices { 0, 4 })) << "the write index passed the read index";
    // The readable count comes from the indices, so the 12 samples written show up as only 4.
    EXPECT_EQ (ring.numReadable(), 4);
}

TEST (CircularAudioBufferTest, RequestsLargerThanTheStorageAreRefusedInEveryMode)
{
    // A caller error, asserted in debug builds; release builds must still stay inside the storage.
    ExpectedAssertions assertions;
    CircularAudioBuffer ring (2, 8);
    Block big (12, 3.0f);

    for (bool allOrNothing : { false, true })
    {
        // Requests larger than the storage are refused even when all-or-nothing is off; 9 samples
        // do not fit in 8 slots.
        EXPECT_FALSE (ring.writeBuffer (big.read(), 2, 9, 0, allOrNothing));
        EXPECT_FALSE (ring.readBuffer (big.write(), 2, 12, 0, allOrNothing));
        EXPECT_EQ (indicesOf (ring), (Indices { 0, 0 }));
        // The refused 12-sample read has cleared the whole destination.
        EXPECT_EQ (big.buffer.getMagnitude (0, 12), 0.0f) << "a refused read leaves silence";
    }

    EXPECT_GT (assertions.count, 0);
}

TEST (CircularAudioBufferTest, OffsetIndexWrapsBothWays)
{
    CircularAudioBuffer ring (2, 32768);

    struct Case
    {
        int index, offset, expected;
    };
    // Worked wraps: 0 - 1024 + 32768 = 31744, and 32000 + 1536 - 32768 = 768.
    const Case cases[] = {
        { 0, -1024, 31744 }, { 100, -100, 0 },    { 32767, 1, 0 },  { 32000, 1536, 768 },
        { 5, 0, 5 },         { 0, 32767, 32767 }, { 0, -32767, 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ring.offsetIndex (c.index, c.offset), c.expected) << c.index << " + " << c.offset;
}

TEST (CircularAudioBufferTest, InfoFormsUseTheRegionOfTheBuffer)
{
    CircularAudioBuffer ring (2, 64);
    Block in (10), out (10, 50.0f);

    // The channel info's start (2) and length (5) select the region, so samples 3 to 7 are
    // written.
    ASSERT_TRUE (ring.writeBuffer (juce::AudioSourceChannelInfo (&in.buffer, 2, 5), true));
    ASSERT_TRUE (ring.readBuffer (juce::AudioSourceChannelInfo (&out.buffer, 4, 5), true));

    // The five samples land at destination indices 4 to 8 as 3 + (i - 4); every other index keeps
    // 50 + i.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (out.at (0, i), (i >= 4 && i < 9) ? 3.0f + (float) (i - 4) : 50.0f + (float) i) << i;
}
