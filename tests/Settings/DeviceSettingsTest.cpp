/*
 * Checks DeviceSettings, a set of constrained values that reads and writes properties of a
 * juce::ValueTree. Defaults add nothing to the tree. Written values are constrained before they
 * are stored. A value already in the tree that is out of range reads as constrained but is not
 * rewritten. Several views on one tree all see every change, and each listener hears it once. The
 * last test checks the option texts of the constrainers.
 */
#include <gtest/gtest.h>
#include "Settings/DeviceSettings.h"
#include "Parameters/AudioValueTreeState.h"

namespace
{
    struct Counter : DeviceSettings::Listener
    {
        void settingsChanged() override { ++count; }
        int count = 0;
    };
}

TEST (DeviceSettings, DefaultsLeaveTheTreeEmpty)
{
    juce::ValueTree tree (ID::DEVICE);
    DeviceSettings s (tree);

    EXPECT_EQ ((int) s.blockSize, 0);
    // outAdjust is the only one of these whose default is 1 rather than 0.
    EXPECT_EQ ((int) s.outAdjust, 1);
    EXPECT_EQ ((int) s.inAdjust, 0);
    EXPECT_EQ ((int) s.extraLatency, 0);
    EXPECT_EQ ((int) s.resampler, DeviceSettings::standardResampler) << "a file without the key means \"Standard\"";
    // Reading the defaults must not create any property.
    EXPECT_EQ (tree.getNumProperties(), 0);
}

TEST (DeviceSettings, ValuesAreConstrained)
{
    struct Case
    {
        const char* property;
        int written;
        int stored;
    };
    // Each constrainer treats bad values its own way. blockSize keeps only allowed sizes such as
    // 192 and 2048, and turns 100 and 4096 into 0. extraLatency clamps to 0..9999. outAdjust,
    // inAdjust and resampler turn rejected values into 0, not into the nearest allowed value; for
    // example, outAdjust 7 becomes 0.
    const Case cases[] = { { "blockSize", 100, 0 },   { "blockSize", 192, 192 },  { "blockSize", 2048, 2048 },
                           { "blockSize", 4096, 0 },  { "outAdjust", 2, 2 },      { "outAdjust", 7, 0 },
                           { "inAdjust", 3, 0 },      { "inAdjust", -1, 0 },      { "extraLatency", 12000, 9999 },
                           { "extraLatency", -5, 0 }, { "extraLatency", 37, 37 }, { "resampler", 1, 1 },
                           { "resampler", 2, 0 },     { "resampler", -1, 0 } };

    for (auto& c : cases)
    {
        juce::ValueTree tree (ID::DEVICE);
        DeviceSettings s (tree);
        // The member is picked by the property's name; any name not listed falls through to
        // extraLatency.
        auto& value = juce::String (c.property) == "blockSize" ? s.blockSize
                    : juce::String (c.property) == "outAdjust" ? s.outAdjust
                    : juce::String (c.property) == "inAdjust"  ? s.inAdjust
                    : juce::String (c.property) == "resampler" ? s.resampler
                                                               : s.extraLatency;

        value.setValue (c.written, nullptr);
        EXPECT_EQ ((int) value, c.stored) << c.property << " " << c.written;
        // The tree stores the constrained value, not the value that was written.
        EXPECT_EQ ((int) tree.getProperty (c.property), c.stored);
    }
}

TEST (DeviceSettings, StoredValuesAreReadConstrainedButNotRewritten)
{
    juce::ValueTree tree (ID::DEVICE);
    tree.setProperty ("blockSize", 100, nullptr);
    DeviceSettings s (tree);

    EXPECT_EQ ((int) s.blockSize, 0);
    // The stored 100 stays in the tree even though the view reads it as 0.
    EXPECT_EQ ((int) tree.getProperty ("blockSize"), 100);
}

TEST (DeviceSettings, EveryViewOfATreeHearsEveryChangeOnce)
{
    juce::ValueTree tree (ID::DEVICE);
    // Two views on one tree, standing for two places that show the same settings.
    DeviceSettings pedal (tree), dialog (tree);
    Counter pedalListener, dialogListener;
    pedal.addListener (&pedalListener);
    dialog.addListener (&dialogListener);

    dialog.outAdjust.setValue (2, nullptr);
    EXPECT_EQ ((int) pedal.outAdjust, 2);
    EXPECT_EQ (pedalListener.count, 1);
    EXPECT_EQ (dialogListener.count, 1);

    dialog.outAdjust.setValue (2, nullptr);   // the same value again: no write, no news
    EXPECT_EQ (pedalListener.count, 1);
    EXPECT_EQ (dialogListener.count, 1);

    // Removing the property on the tree directly still notifies both views, and each then reads
    // the default again.
    tree.removeProperty ("outAdjust", nullptr);
    EXPECT_EQ ((int) pedal.outAdjust, 1) << "back to the default";
    EXPECT_EQ (pedalListener.count, 2);
    EXPECT_EQ (dialogListener.count, 2);

    pedal.blockSize.setValue (0, nullptr);   // the default, but written for the first time
    EXPECT_TRUE (tree.hasProperty ("blockSize"));
    EXPECT_EQ (pedalListener.count, 3);
}

TEST (DeviceSettings, DisplayTexts)
{
    // Display texts come from the constrainers themselves; blockSize's first option is the 0
    // value.
    EXPECT_EQ (AllowedValueConstrainer<BufferSizeConstrainer>::options().joinIntoString (","), "Small,Medium,Large");
    EXPECT_EQ (AllowedValueConstrainer<BlockSizeConstrainer>::options()[0], "Same As Host");
    EXPECT_EQ (AllowedValueConstrainer<ResamplerConstrainer>::options().joinIntoString (","), "Standard,High");
}
