#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include "TemporaryHome.h"
#include "MessageLoop.h"

/** A fixture for code that runs on JUCE's message thread: the test's own thread is the message
    thread, pump() runs its loop for a while, and each test has its own temporary home folder. */
class MessageThreadTest : public ::testing::Test
{
protected:
    /** Runs the message loop for the given time. */
    static void pump (int milliseconds) { MessageLoop::pump (milliseconds); }

    /** Runs the message loop until the condition holds or the time-out passes; returns the
        condition's last value. */
    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 2000)
    {
        return MessageLoop::pumpUntil (condition, timeoutMs);
    }

    TemporaryHome home;
};
