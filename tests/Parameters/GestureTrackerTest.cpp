/*
 * Checks when GestureTracker lets the host see a gesture's begin, values and end, for each source
 * of change. With the hold on, the first value comes at least 79 ms after the begin. Pedal
 * gestures end at least 299 ms after the last move, while editor gestures end only on endGesture.
 * A program load closes an open gesture before it changes the value. HostRecorder keeps the host's
 * events with their kinds and times, filtered by parameter index.
 */
#include "ProcessorTestBase.h"
#include "HostRecorder.h"

class GestureTrackerTest : public ProcessorTestBase
{
protected:
    void SetUp() override
    {
        ProcessorTestBase::SetUp();
        tree().getTracker().setHoldEnabled (true);   // as inside the plug-in wrappers
        processor->addListener (&host);
    }

    void TearDown() override
    {
        processor->removeListener (&host);
        ProcessorTestBase::TearDown();
    }

    int indexOf (const char* id) { return param (id).getParameterIndex(); }

    HostRecorder host;
};

TEST_F (GestureTrackerTest, PedalMovesMakeOneGestureThatEndsAfterTheLastMove)
{
    const int vol = indexOf ("vol");
    juce::uint32 lastMove = 0;

    // Five pedal moves 100 ms apart, each within the time-out of the one before, so they stay one
    // gesture.
    for (int i = 0; i < 5; ++i)
    {
        param ("vol").set (70 + i, GestureTracker::sourcePedal);
        lastMove = juce::Time::getMillisecondCounter();
        pump (100);
    }

    ASSERT_TRUE (pumpUntil ([&] { return host.first ('e', vol) != nullptr; }, 1500));

    const auto kinds = host.kinds (vol);
    EXPECT_EQ (kinds.front(), 'b');
    EXPECT_EQ (kinds.back(), 'e');
    EXPECT_EQ (std::count (kinds.begin(), kinds.end(), 'b'), 1);
    EXPECT_EQ (std::count (kinds.begin(), kinds.end(), 'e'), 1);
    EXPECT_GE (std::count (kinds.begin(), kinds.end(), 'v'), 4);

    EXPECT_GE (host.first ('v', vol)->time - host.first ('b', vol)->time, 79u) << "the first value waits for the hold";
    EXPECT_GE (host.first ('e', vol)->time - lastMove, 299u) << "the gesture ends a timeout after the last move";
    EXPECT_EQ (param ("vol").get(), 74);
}

TEST_F (GestureTrackerTest, AnEditorClickShowsBeginThenValueThenEnd)
{
    const int lattice = indexOf ("tonLattice");

    param ("tonLattice").set (1, GestureTracker::sourceEditor);                             // mouse down + click
    tree().getTracker().endGesture (&param ("tonLattice"), GestureTracker::sourceEditor);   // mouse up

    EXPECT_EQ (host.kinds (lattice), "b") << "value and end wait for the hold";
    ASSERT_TRUE (pumpUntil ([&] { return host.first ('e', lattice) != nullptr; }, 1000));

    EXPECT_EQ (host.kinds (lattice), "bve");
    EXPECT_GE (host.first ('v', lattice)->time - host.first ('b', lattice)->time, 79u);
    EXPECT_EQ (param ("tonLattice").get(), 1);
}

TEST_F (GestureTrackerTest, AnEditorDragLastsUntilMouseUp)
{
    const int ton = indexOf ("ton");

    // The first set begins the gesture. Once its value has arrived the hold is over, so the second
    // set goes straight to the host.
    param ("ton").set (10, GestureTracker::sourceEditor);
    ASSERT_TRUE (pumpUntil ([&] { return host.first ('v', ton) != nullptr; }, 1000)) << "the hold ends";
    param ("ton").set (20, GestureTracker::sourceEditor);
    pump (400);
    EXPECT_EQ (host.kinds (ton), "bvv") << "no time-out for editor gestures";

    tree().getTracker().endGesture (&param ("ton"), GestureTracker::sourceEditor);
    EXPECT_EQ (host.kinds (ton), "bvve");
}

TEST_F (GestureTrackerTest, AProgramLoadClosesAnOpenPedalGestureBeforeChangingTheValue)
{
    // With the hold off, each set reaches the host at once, so the sequence can be checked without
    // pumping.
    tree().getTracker().setHoldEnabled (false);
    const int ton = indexOf ("ton");

    param ("ton").set (10, GestureTracker::sourcePedal);
    ASSERT_EQ (host.kinds (ton), "bv");

    processor->getPrograms().load (11);   // "Black Tees": ton 33

    // The e closes the pedal's gesture, then the program's value follows with no begin of its own.
    EXPECT_EQ (host.kinds (ton), "bvev");
    EXPECT_EQ (param ("ton").get(), 33);
    pump (400);
    EXPECT_EQ (host.kinds (ton), "bvev") << "no second end from the time-out";
}

TEST_F (GestureTrackerTest, ParametersHiddenFromTheHostChangeWithoutGestures)
{
    // adcL is set from the pedal, yet it gets no tracked state and no begin.
    param ("adcL").set (90, GestureTracker::sourcePedal);

    EXPECT_EQ (param ("adcL").get(), 90);
    EXPECT_EQ (tree().getTracker().findState (&param ("adcL")), nullptr);
    for (auto& e : host.events)
        EXPECT_NE (e.kind, 'b');
}

TEST_F (GestureTrackerTest, RepeatedValueNotifiesOnlyForGestureSources)
{
    tree().getTracker().setHoldEnabled (false);
    const int sus = indexOf ("sus");

    // A program set of the value already held shows the host nothing, while the same value from
    // the editor still begins a gesture and sends the value.
    param ("sus").set (63, GestureTracker::sourceProgram);
    EXPECT_EQ (host.kinds (sus), "");

    param ("sus").set (63, GestureTracker::sourceEditor);
    EXPECT_EQ (host.kinds (sus), "bv");
    // Closes the editor gesture so that none is left open.
    tree().getTracker().endGesture (&param ("sus"), GestureTracker::sourceEditor);
}

TEST_F (GestureTrackerTest, APedalMoveDuringAnEditorDragHandsTheGestureToTheTimeout)
{
    tree().getTracker().setHoldEnabled (false);
    const int vol = indexOf ("vol");

    param ("vol").set (10, GestureTracker::sourceEditor);
    // A pedal move inside the editor's gesture takes the gesture over. The editor's endGesture
    // then ends nothing, and the end comes from the pedal's time-out.
    param ("vol").set (11, GestureTracker::sourcePedal);
    tree().getTracker().endGesture (&param ("vol"), GestureTracker::sourceEditor);   // no longer the editor's
    EXPECT_EQ (host.kinds (vol), "bvv");

    ASSERT_TRUE (pumpUntil ([&] { return host.first ('e', vol) != nullptr; }, 1000));
    EXPECT_EQ (host.kinds (vol), "bvve");
}
