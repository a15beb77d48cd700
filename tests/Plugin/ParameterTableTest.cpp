/*
 * Checks ParameterTable against itself, the preset format's value keys, the pedal face's knobs and
 * switches, and the processor's parameter tree and host list. Each check goes through the table's
 * rows in order.
 */
#include "ProcessorTestBase.h"
#include "Components/PedalComponent.h"
#include "Parameters/ParameterTable.h"
#include "Presets/PresetFormat.h"
#include <map>
#include <set>

// The parameters are described once (ParameterTable); the preset format, the pedal's face and the
// processor's parameter tree each take what they need from that table. These cross-checks catch a
// row that one of them lost, kept twice or reads differently.

TEST (ParameterTable, IdsAreUniqueAndEveryRowIsFound)
{
    std::set<std::string> ids;

    for (const auto& row : ParameterTable::rows)
    {
        // insert reports false for an id already seen, which catches a duplicate row.
        EXPECT_TRUE (ids.insert (row.id).second) << row.id << " is in the table twice";
        EXPECT_EQ (ParameterTable::find (row.id), &row) << row.id;
        EXPECT_GE (row.defaultValue, 0) << row.id;
        EXPECT_LE (row.defaultValue, row.maxValue) << row.id;
        // A row is a switch exactly when its maximum is 1; the knobs are checked below to reach
        // 127.
        EXPECT_EQ (row.isSwitch, row.maxValue == 1) << row.id;
    }

    // An id that is in no row gives nullptr.
    EXPECT_EQ (ParameterTable::find ("volume"), nullptr);
}

TEST (ParameterTable, EveryPresetKeyIsAPresetRowWithItsDefaultAndMaximum)
{
    std::set<std::string> keys;

    for (const auto& key : PresetFormat::valueKeys())
    {
        keys.insert (key.name);
        const auto* row = ParameterTable::find (key.name);
        ASSERT_NE (row, nullptr) << key.name;
        EXPECT_TRUE (row->partOfPreset) << key.name;
        EXPECT_EQ (key.defaultValue, row->defaultValue) << key.name;
        EXPECT_EQ (key.maxValue, row->maxValue) << key.name;
    }

    // Each preset row must have exactly one key, and a row outside the preset none. With the loop
    // above, the keys and the preset rows are the same set.
    for (const auto& row : ParameterTable::rows)
        EXPECT_EQ (keys.count (row.id), row.partOfPreset ? 1u : 0u) << row.id;
}

TEST (ParameterTable, EveryParameterHasOneControlOnTheFaceOfItsKind)
{
    std::map<std::string, int> controls;

    for (const auto& knob : PedalComponent::knobs())
    {
        ++controls[knob.id];
        const auto* row = ParameterTable::find (knob.id);
        ASSERT_NE (row, nullptr) << knob.id;
        EXPECT_FALSE (row->isSwitch) << knob.id << " is a switch, shown as a knob";
        EXPECT_EQ (row->maxValue, 127) << knob.id;
    }

    for (const auto& toggle : PedalComponent::switches())
    {
        ++controls[toggle.id];
        const auto* row = ParameterTable::find (toggle.id);
        ASSERT_NE (row, nullptr) << toggle.id;
        EXPECT_TRUE (row->isSwitch) << toggle.id << " is a knob, shown as a switch";
    }

    // operator[] gives 0 for a row that no control named, so a missing control fails here, as does
    // a second control for one row.
    for (const auto& row : ParameterTable::rows)
        EXPECT_EQ (controls[row.id], 1) << row.id;

    // Equal sizes leave no control whose id is outside the table.
    EXPECT_EQ (controls.size(), std::size (ParameterTable::rows));
}

class ParameterTableProcessorTest : public ProcessorTestBase
{
};

TEST_F (ParameterTableProcessorTest, TheProcessorsParametersAreTheTablesRowsInOrder)
{
    const auto& hostParameters = processor->getParameters();
    int hostIndex = 0;

    for (const auto& row : ParameterTable::rows)
    {
        auto* p = tree().getParameter (row.id);
        ASSERT_NE (p, nullptr) << row.id;
        EXPECT_EQ (p->getName (100), row.name) << row.id;
        EXPECT_EQ (p->controllerNumber, row.controller) << row.id;
        EXPECT_EQ (p->getMaxValue(), row.maxValue) << row.id;
        EXPECT_EQ (p->getDefaultIntValue(), row.defaultValue) << row.id;
        EXPECT_EQ (p->isPartOfPreset, row.partOfPreset) << row.id;
        EXPECT_EQ (p->isAutomatable(), row.host) << row.id;
        EXPECT_EQ (p->isBoolean(), row.isSwitch) << row.id;

        // Only rows the host sees are in getParameters(), in table order; hostIndex walks that
        // list alongside the rows.
        if (row.host)
        {
            ASSERT_LT (hostIndex, hostParameters.size()) << row.id;
            EXPECT_EQ (hostParameters[hostIndex++], static_cast<juce::AudioProcessorParameter*> (p)) << row.id;
        }
    }

    // Any host parameter left over after the last row is one the table does not describe.
    EXPECT_EQ (hostIndex, hostParameters.size()) << "a host parameter that is no row of the table";
    // The tree holds exactly one parameter per row, including those hidden from the host.
    EXPECT_EQ ((size_t) tree().getParameters().size(), std::size (ParameterTable::rows));
}
