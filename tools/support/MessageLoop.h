#pragma once

#include <juce_events/juce_events.h>

/** Runs JUCE's message loop from the thread that is the message thread (a tool's, a benchmark's
    or a test's main thread). Needs JUCE_MODAL_LOOPS_PERMITTED=1 on the JUCE library. */
struct MessageLoop
{
    /** Runs the loop for the given time. */
    static void pump (int milliseconds);

    /** Runs the loop until the condition holds or the time-out passes; returns the condition's
        last value. */
    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);
};
