/*
 * Checks how AudioValueTreeState carries parameter changes to its tree listeners. A host change
 * made off the message thread is reported once, on a later timer tick. A move of one parameter of
 * a linked pair is reported once, for that parameter. Setting a value already held reports
 * nothing, and a direct tree edit moves the parameter. It also checks the timer's back-off, the
 * order and kind of every parameter, and the switch texts. The fixture registers a
 * RecordingTreeListener after the base set-up and removes it before the base tear-down; each
 * report holds a parameter id, a value and a third number.
 */
#include "ProcessorTestBase.h"
#include <thread>

using Report = RecordingTreeListener::Report;

class AudioValueTreeStateTest : public ProcessorTestBase
{
protected:
    void SetUp() override
    {
        ProcessorTestBase::SetUp();
        tree().addListener (&listener);
    }

    void TearDown() override
    {
        tree().removeListener (&listener);
        ProcessorTestBase::TearDown();
    }

    RecordingTreeListener listener;
};

TEST_F (AudioValueTreeStateTest, HostChangeOnAnotherThreadReachesListenersOnceOnTheNextTick)
{
    auto& vol = param ("vol");

    std::thread host ([&vol] { hostSet (vol, 100); });
    host.join();

    EXPECT_TRUE (listener.reports.empty()) << "nothing is reported off the message thread";
    // Pumps the message loop for up to 700 ms until the report arrives, then 150 ms more, so that
    // a second report for the same change would show up.
    ASSERT_TRUE (pumpUntil ([&] { return ! listener.reports.empty(); }, 700));
    pump (150);

    EXPECT_EQ (listener.reports, (std::vector<Report> { { "vol", 100, 85 } }));
    EXPECT_EQ ((int) vol.valueTree.getProperty (ID::value), 100);
}

// One linked-pair case: the link switch and its value, the parameter moved from the editor and its
// new value, the third report field expected for that move, and the value the partner must then
// hold in both the parameter and the tree.
struct LinkCase
{
    const char* link;
    int linkValue;
    const char* moved;
    const char* partner;
    int value;
    int expectedController;
    int expectedPartner;
};

class LinkedPairTest : public AudioValueTreeStateTest,
                       public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P (LinkedPairTest, AMoveIsReportedOnceForTheParameterThatMoved)
{
    const auto c = GetParam();
    // The link is set from another source and the reports cleared, so only the editor's move is
    // counted.
    param (c.link).set (c.linkValue, GestureTracker::sourceOther);
    listener.reports.clear();

    param (c.moved).set (c.value, GestureTracker::sourceEditor);
    pump (50);

    EXPECT_EQ (listener.reports, (std::vector<Report> { { c.moved, c.value, c.expectedController } }));
    EXPECT_EQ (param (c.partner).get(), c.expectedPartner);
    EXPECT_EQ ((int) param (c.partner).valueTree.getProperty (ID::value), c.expectedPartner);
}

// With adcLink 1, moving adcL to 80 reports only adcL, with 105, and takes adcR to 80. With
// adcLink 0 the report carries 106 and adcR stays at 63. Both dac cases expect -1 in the report.
INSTANTIATE_TEST_SUITE_P (Pairs, LinkedPairTest,
                          ::testing::Values (LinkCase { "adcLink", 1, "adcL", "adcR", 80, 105, 80 },
                                             LinkCase { "adcLink", 0, "adcL", "adcR", 80, 106, 63 },
                                             LinkCase { "adcLink", 1, "adcR", "adcL", 20, 105, 20 },
                                             LinkCase { "dacLink", 1, "dacL", "dacR", 90, -1, 90 },
                                             LinkCase { "dacLink", 0, "dacR", "dacL", 90, -1, 63 }),
                          [] (const auto& info) {
                              return std::string (info.param.moved)
                                   + (info.param.linkValue != 0 ? "Linked" : "Unlinked");
                          });

TEST_F (AudioValueTreeStateTest, SettingTheValueAParameterAlreadyHasReportsNothing)
{
    param ("sus").set (63, GestureTracker::sourceOther);
    // An editor-source set of the value already held gives the tree listeners nothing, even after
    // a tick and a pump, although the gesture tracker tests show the host still sees a gesture for
    // it.
    param ("sus").set (63, GestureTracker::sourceEditor);
    tree().runTimerTick();
    pump (120);

    EXPECT_TRUE (listener.reports.empty());
}

TEST_F (AudioValueTreeStateTest, ATreeEditMovesTheParameter)
{
    tree().getParameter ("ton")->valueTree.setProperty (ID::value, 17, nullptr);

    // No pump before checking: a tree edit made on the message thread reaches the parameter and
    // the listener at once.
    EXPECT_EQ (param ("ton").get(), 17);
    EXPECT_EQ (listener.reports, (std::vector<Report> { { "ton", 17, 88 } }));
}

TEST_F (AudioValueTreeStateTest, TimerRunsFastWhileChangesFlowAndBacksOffWhenIdle)
{
    tree().runTimerTick();   // settle whatever construction left pending

    std::vector<int> intervals;
    for (int i = 0; i < 28; ++i)
    {
        tree().runTimerTick();
        intervals.push_back (tree().getTimerIntervalMs());
    }

    // Each idle tick adds 20 ms up to a cap of 500 ms, e.g. 20, 40, 60 and so on until 500, which
    // then holds on every later tick.
    EXPECT_EQ (intervals[0] % 20, 0);
    EXPECT_EQ (intervals.back(), 500);
    for (size_t i = 1; i < intervals.size(); ++i)
        EXPECT_EQ (intervals[i], juce::jmin (500, intervals[i - 1] + 20));

    // After a host change from another thread, the tick that picks it up drops the interval to 20
    // ms, and the next tick gives 50 ms.
    std::thread ([this] { hostSet (param ("vol"), 3); }).join();
    tree().runTimerTick();
    EXPECT_EQ (tree().getTimerIntervalMs(), 20);
    tree().runTimerTick();
    EXPECT_EQ (tree().getTimerIntervalMs(), 50);
}

TEST_F (AudioValueTreeStateTest, ParametersAndTreeMatchTheirDefinitions)
{
    // Order counts: the parameter list and the tree's children both follow this list index by
    // index. A count of 128 steps is a 0 to 127 range, and only the two-step parameters are
    // boolean.
    const std::vector<std::pair<const char*, int>> expected { { "vol", 128 },     { "ton", 128 },      { "sus", 128 },
                                                              { "adcLink", 2 },   { "adcL", 128 },     { "adcR", 128 },
                                                              { "dacLink", 2 },   { "dacL", 128 },     { "dacR", 128 },
                                                              { "tonBypass", 2 }, { "tonLattice", 2 }, { "bypass", 2 },
                                                              { "preset", 2 } };

    const auto& parameters = tree().getParameters();
    ASSERT_EQ (parameters.size(), (int) expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        auto* p = parameters[(int) i];
        SCOPED_TRACE (p->paramID);
        EXPECT_EQ (p->paramID, expected[i].first);
        EXPECT_EQ (p->getNumSteps(), expected[i].second);
        EXPECT_TRUE (p->isMetaParameter());
        EXPECT_EQ (p->isBoolean(), expected[i].second == 2);
        EXPECT_EQ (tree().state.getChild ((int) i).getProperty (ID::id).toString(), p->paramID);
    }

    const auto lattice = tree().state.getChild (10);
    EXPECT_EQ (lattice.getProperty (ID::id).toString(), "tonLattice");
    EXPECT_EQ ((int) lattice.getProperty (ID::value), 0);
    EXPECT_EQ (tree().state.getProperty (ID::version).toString(), THORNVALE_VERSION_STRING);
}

TEST (ParameterText, SwitchTextsAndTheirValues)
{
    using P = AudioValueTreeState::Parameter;
    // The second argument limits the text length: 1 cuts "On" to "O" and 0 leaves nothing; 0.4
    // already reads "Off". textToValue matches case exactly, so "on" gives 0.
    EXPECT_EQ (P::valueToText (0.4f, 10), "Off");
    EXPECT_EQ (P::valueToText (1.0f, 10), "On");
    EXPECT_EQ (P::valueToText (1.0f, 1), "O");
    EXPECT_EQ (P::valueToText (1.0f, 0), "");
    EXPECT_EQ (P::textToValue ("On"), 1);
    EXPECT_EQ (P::textToValue ("on"), 0);
    EXPECT_EQ (P::textToValue ("Off"), 0);
}
