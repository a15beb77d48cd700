/*
 * Drives JUCE's dispatch loop on the calling thread: pump runs it for a fixed time, while
 * pumpUntil runs it in 5 ms slices and re-checks the condition at the deadline.
 */
#include "MessageLoop.h"

void MessageLoop::pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool MessageLoop::pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        pump (5);
    }

    return true;
}
