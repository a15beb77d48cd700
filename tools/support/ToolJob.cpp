#include "ToolJob.h"
#include <iostream>

int ToolJob::run (const juce::String& name, std::function<int()> job)
{
    struct JobThread : juce::Thread
    {
        JobThread (const juce::String& threadName, std::function<int()> j)
            : juce::Thread (threadName),
              work (std::move (j))
        {
        }

        void run() override
        {
            // Whatever happens, the main thread's loop is told to end: a job that died inside
            // the framework's catch would leave the tool waiting for ever.
            try
            {
                result = work();
            }
            catch (const std::exception& e)
            {
                std::cerr << getThreadName() << " failed: " << e.what() << std::endl;
                result = 1;
            }
            catch (...)
            {
                std::cerr << getThreadName() << " failed (an unknown exception)" << std::endl;
                result = 1;
            }

            juce::MessageManager::getInstance()->stopDispatchLoop();
        }

        std::function<int()> work;
        std::atomic<int> result { 1 };
    } thread (name, std::move (job));

    thread.startThread();
    juce::MessageManager::getInstance()->runDispatchLoop();
    thread.waitForThreadToExit (-1);
    return thread.result;
}
