/*
 * Runs a job on a background thread while the calling thread runs the message dispatch loop, which
 * the job stops once it has stored its result; the job's result is then returned.
 */
#include "ToolJob.h"

int ToolJob::run (const juce::String& name, std::function<int()> job)
{
    struct JobThread : juce::Thread
    {
        JobThread (const juce::String& threadName, std::function<int()> j) : juce::Thread (threadName), work (std::move (j)) {}

        void run() override
        {
            result = work();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }

        std::function<int()> work;
        std::atomic<int> result { 1 };
    } thread (name, std::move (job));

    thread.startThread();
    juce::MessageManager::getInstance()->runDispatchLoop();
    // The loop can return before the job thread has exited, so wait for it here before `result` is
    // read and the thread object is destroyed.
    thread.waitForThreadToExit (-1);
    return thread.result;
}
