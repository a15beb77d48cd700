#include "ThreadWithProgress.h"

ThreadWithProgress::ThreadWithProgress (int stopTimeoutMs)
    : juce::Thread ("ThreadWithProgress"),
      threadStopTimeoutMs (stopTimeoutMs)
{
}

ThreadWithProgress::~ThreadWithProgress()
{
    *alive = false;
    // A task's own destructor stops its worker first, while its fields still exist; this is the
    // last line of defence for a task that does not.
    stopThread (threadStopTimeoutMs);
    listeners.clear();
    stopTimer();
}

void ThreadWithProgress::addListener (Listener* listener)
{
    jassert (listener != nullptr);

    if (listener != nullptr)
        listeners.add (listener);
}

void ThreadWithProgress::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void ThreadWithProgress::launchThread (int priority)
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());

    // The old 0..10 scale, on JUCE 7's priorities: 5 is normal.
    startThread (priority >= 8 ? Priority::high : (priority <= 2 ? Priority::low : Priority::normal));
    startTimer (tickIntervalMs);
    listeners.call ([] (Listener& l) { l.threadStarted(); });
}

void ThreadWithProgress::setProgress (double newProgress)
{
    jassert (! juce::MessageManager::getInstance()->isThisTheMessageThread());
    progress = newProgress;
}

void ThreadWithProgress::setStatusMessage (const juce::String& newStatus)
{
    jassert (! juce::MessageManager::getInstance()->isThisTheMessageThread());
    const juce::ScopedLock sl (statusLock);
    statusMessage = newStatus;
}

juce::String ThreadWithProgress::getStatusMessage() const
{
    const juce::ScopedLock sl (statusLock);
    return statusMessage;
}

void ThreadWithProgress::timerCallback()
{
    // First: whatever the worker set before it ended is delivered on this very tick.
    const bool workerRunning = isThreadRunning();

    // The listeners hear a copy, outside the lock: one that takes its time (a dialog laying
    // itself out) never holds up the worker's next status.
    const auto status = getStatusMessage();
    const auto value = progress.load();
    listeners.call ([&status] (Listener& l) { l.setStatusMessage (status); });
    listeners.call ([value] (Listener& l) { l.setProgress (value); });

    if (! workerRunning)
    {
        stopTimer();
        stopThread (threadStopTimeoutMs);

        // A listener may destroy the task when it hears of the end (a dialog that starts the next
        // one): the remaining listeners are called only while the task still exists.
        const auto stillAlive = alive;
        const auto toCall = listeners.getListeners();

        for (int i = toCall.size(); --i >= 0;)
            if (*stillAlive && listeners.contains (toCall.getUnchecked (i)))
                toCall.getUnchecked (i)->threadComplete (false);
    }
}
