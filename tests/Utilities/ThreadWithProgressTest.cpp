#include "MessageThreadTest.h"
#include "Utilities/ThreadWithProgress.h"

// The ticks are called by hand (the loop is not pumped), so that each test sees exactly what one
// tick delivers.

namespace
{
    /** A task whose worker does what the test asks, then ends. */
    struct Task : public ThreadWithProgress
    {
        explicit Task (std::function<void (Task&)> work) : ThreadWithProgress (2000), worker (std::move (work)) {}
        ~Task() override { stopThread (2000); }

        void run() override
        {
            if (worker != nullptr)
                worker (*this);
        }

        /** Waits for the worker, without delivering anything. */
        bool finish() { return waitForThreadToExit (2000); }

        std::function<void (Task&)> worker;
    };

    struct Recorder : public ThreadWithProgress::Listener
    {
        // clang-format off
        void setProgress (double p) override                     { events.add ("progress " + juce::String (p)); }
        void setStatusMessage (const juce::String& s) override   { events.add ("status \"" + s + "\""); }
        void threadStarted() override                            { events.add ("started"); }
        void threadComplete (bool cancelled) override
        // clang-format on
        {
            events.add (juce::String ("complete ") + (cancelled ? "true" : "false"));

            if (onComplete != nullptr)
                onComplete();
        }

        juce::StringArray events;
        std::function<void()> onComplete;
    };
}

class ThreadWithProgressTest : public MessageThreadTest
{
};

TEST_F (ThreadWithProgressTest, TheLastStatusAndProgressComeOnTheTickThatReportsTheEnd)
{
    Task task (
        [] (Task& t)
        {
            t.setStatusMessage ("Working");
            t.setProgress (0.5);
            t.setStatusMessage ("Done");
            t.setProgress (1.0);
        });
    Recorder recorder;
    task.addListener (&recorder);

    task.launchThread();
    ASSERT_TRUE (task.finish());
    EXPECT_EQ (recorder.events.joinIntoString (", "), "started");

    task.timerCallback();
    EXPECT_EQ (recorder.events.joinIntoString (", "), "started, status \"Done\", progress 1, complete false");
    EXPECT_FALSE (task.isTicking());
}

TEST_F (ThreadWithProgressTest, ATickWhileTheWorkerRunsReportsNoEnd)
{
    juce::WaitableEvent release;
    Task task (
        [&release] (Task& t)
        {
            t.setStatusMessage ("Half way");
            t.setProgress (0.5);
            release.wait (2000);
        });
    Recorder recorder;
    task.addListener (&recorder);
    task.launchThread();

    ASSERT_TRUE (pumpUntil ([&] { return task.getStatusMessage() == "Half way"; }));
    recorder.events.clear();
    task.timerCallback();
    EXPECT_EQ (recorder.events.joinIntoString (", "), "status \"Half way\", progress 0.5");
    EXPECT_TRUE (task.isTicking());

    release.signal();
    ASSERT_TRUE (task.finish());
    task.timerCallback();
    EXPECT_EQ (recorder.events[recorder.events.size() - 1], "complete false");
}

// A listener that takes its time over a status (or waits for the worker) must not hold the
// worker's next status up: the listeners hear a copy, without the status lock held.
TEST_F (ThreadWithProgressTest, AListenerHearingAStatusNeverHoldsTheWorkerUp)
{
    juce::WaitableEvent heard, secondSet;
    Task task (
        [&] (Task& t)
        {
            t.setStatusMessage ("First");
            heard.wait (2000);
            t.setStatusMessage ("Second");   // blocked for as long as a listener holds the lock
            secondSet.signal();
        });

    struct WaitingListener : public ThreadWithProgress::Listener
    {
        void setStatusMessage (const juce::String& s) override
        {
            if (s == "First")
            {
                heard->signal();
                setInTime = secondSet->wait (1000);
            }
        }

        juce::WaitableEvent* heard = nullptr;
        juce::WaitableEvent* secondSet = nullptr;
        bool setInTime = false;
    } listener;

    listener.heard = &heard;
    listener.secondSet = &secondSet;
    task.addListener (&listener);
    task.launchThread();
    ASSERT_TRUE (pumpUntil ([&] { return task.getStatusMessage() == "First"; }));

    task.timerCallback();
    EXPECT_TRUE (listener.setInTime);
    ASSERT_TRUE (task.finish());
    EXPECT_EQ (task.getStatusMessage(), "Second");
}

TEST_F (ThreadWithProgressTest, ATaskThatSetsNoStatusDeliversTheEmptyText)
{
    Task task (nullptr);
    Recorder recorder;
    task.addListener (&recorder);

    task.launchThread();
    ASSERT_TRUE (task.finish());
    task.timerCallback();
    EXPECT_EQ (recorder.events.joinIntoString (", "), "started, status \"\", progress 0, complete false");
}

TEST_F (ThreadWithProgressTest, AListenerAddedTwiceIsCalledOnce)
{
    Task task ([] (Task& t) { t.setStatusMessage ("x"); });
    Recorder recorder;
    task.addListener (&recorder);
    task.addListener (&recorder);

    task.launchThread();
    ASSERT_TRUE (task.finish());
    task.timerCallback();
    EXPECT_EQ (recorder.events.joinIntoString (", "), "started, status \"x\", progress 0, complete false");

    // Removed once, it is gone.
    task.removeListener (&recorder);
    recorder.events.clear();
    task.timerCallback();
    EXPECT_TRUE (recorder.events.isEmpty());
}

TEST_F (ThreadWithProgressTest, AListenerMayDeleteTheTaskWhenItHearsOfTheEnd)
{
    // A dialog that closes (and deletes its task) when the task ends, next to another listener:
    // the last one added hears first; once the task is gone nothing more is called.
    auto task = std::make_unique<Task> ([] (Task& t) { t.setStatusMessage ("Done"); });
    Recorder other, deleting;
    deleting.onComplete = [&task] { task.reset(); };
    task->addListener (&other);
    task->addListener (&deleting);

    task->launchThread();
    ASSERT_TRUE (task->finish());
    task->timerCallback();

    EXPECT_EQ (task, nullptr);
    EXPECT_EQ (deleting.events.joinIntoString (", "), "started, status \"Done\", progress 0, complete false");
    EXPECT_EQ (other.events.joinIntoString (", "), "started, status \"Done\", progress 0")
        << "the task was gone before its turn";
}
