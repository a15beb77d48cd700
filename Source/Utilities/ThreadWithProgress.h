#pragma once

#include <juce_events/juce_events.h>

/** A background task with a progress value and a status text: run() works on a thread of its
    own, and a message-thread timer hands both to the listeners every 100 ms, then tells them
    once that the worker has ended. The worker never calls into the user interface.

    Worker: run(), setProgress(), setStatusMessage(). Message thread: everything else.
*/
class ThreadWithProgress : public juce::Thread,
                           private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void setProgress (double /*progress*/) {}
        virtual void setStatusMessage (const juce::String&) {}
        virtual void threadStarted() {}
        /** The worker has ended; the argument is always false: the task itself tells the outcome. */
        virtual void threadComplete (bool /*userPressedCancel*/) {}
    };

    static constexpr int tickIntervalMs = 100;
    static constexpr int defaultPriority = 5;

    explicit ThreadWithProgress (int threadStopTimeoutMs);
    ~ThreadWithProgress() override;

    /** A listener is added once at most; the last one added is called first. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Starts the worker and the ticks, then calls threadStarted() on every listener. */
    void launchThread (int priority = defaultPriority);

    /** Worker: 0..1, or -1 for indeterminate. */
    void setProgress (double newProgress);
    /** Worker: the current status text. */
    void setStatusMessage (const juce::String& newStatus);

    // clang-format off
    double getProgress() const noexcept    { return progress.load(); }
    juce::String getStatusMessage() const;
    int getThreadStopTimeoutMs() const noexcept   { return threadStopTimeoutMs; }
    // clang-format on

    /** The 100 ms tick (tests may call it): the status and the progress to every listener, then,
        when the worker had already ended at its start, the end. */
    void timerCallback() override;

    bool isTicking() const noexcept { return isTimerRunning(); }

private:
    std::atomic<double> progress { 0.0 };
    juce::String statusMessage;
    juce::CriticalSection statusLock;
    juce::ListenerList<Listener> listeners;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    const int threadStopTimeoutMs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThreadWithProgress)
};
