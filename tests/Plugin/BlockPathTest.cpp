/*
 * Prepares a BlockPath at 48 kHz for one block size, sends blocks of another size, then checks
 * what updatePlannedBlock() decides. Shorter blocks are adopted only once half a second of them
 * has come: 40 × 512 = 20480 samples is not enough, but 48 × 512 = 24576 is. A longer block is
 * adopted after one block, and the plan never goes beyond maxBlockSize.
 */
#include <gtest/gtest.h>
#include "BlockPath.h"

// The plan of the host block the pedal's stream is set up for, on the block path alone.

TEST (BlockPathTest, ThePlanFollowsTheBlocksTheHostReallySends)
{
    struct Case
    {
        const char* what;
        int prepared, sent, blocksSent;
        int planned;
    };
    const Case cases[] = { // clang-format off
        { "shorter blocks, not yet half a second of them", 8192, 512, 40, 8192 },
        { "shorter blocks for half a second",              8192, 512, 48, 512 },
        { "a longer block, at once",                        256, 1024, 1, 1024 },
        { "the announced block",                            512, 512, 200, 512 },
        { "longer than the block path takes in one piece",  512, 20000, 1, BlockPath::maxBlockSize } };
    // clang-format on

    using Parameter = AudioValueTreeState::Parameter;
    Parameter bypass ("bypass", "Bypass", -1, 1, 1, false), dacL ("dacL", "DAC L", -1, 127, 63, true),
        dacR ("dacR", "DAC R", -1, 127, 63, true);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BlockPath path (bypass, dacL, dacR);
        // Before prepare there is no plan to change, so the call reports false.
        EXPECT_FALSE (path.updatePlannedBlock()) << "nothing to plan before it is prepared";

        path.prepare (48000.0, c.prepared, false);
        // prepare plans the announced size, capped at maxBlockSize.
        EXPECT_EQ (path.getPlannedBlockSize(), juce::jmin (c.prepared, BlockPath::maxBlockSize));

        juce::AudioBuffer<float> block (2, c.sent);
        block.clear();

        for (int i = 0; i < c.blocksSent; ++i)
            path.process (block, false);

        // True only when the plan moved away from the prepared size.
        EXPECT_EQ (path.updatePlannedBlock(), c.planned != c.prepared);
        EXPECT_EQ (path.getPlannedBlockSize(), c.planned);
    }
}
