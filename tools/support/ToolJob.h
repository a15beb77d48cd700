#pragma once

#include <juce_events/juce_events.h>
#include <exception>
#include <functional>
#include <optional>

/** How the tools run their work against the plug-in's classes without a host: the main thread
    becomes JUCE's message thread and dispatches (timers, the pedals' MIDI, asynchronous calls),
    while the job runs on a thread of its own and hands every step that touches the processor or
    a pedal to the message thread, as a DAW's GUI thread would make them. Works in builds without
    JUCE's modal loops (the shipped Release build).
*/
namespace ToolJob
{
    /** Runs job on its own thread while this (the main) thread dispatches messages; returns the
        job's exit code. A job that throws (on its thread, or in a step it handed to the message
        thread) ends with its message on stderr and exit code 1. Call from main(), after the
        JUCE GUI initialiser. */
    int run (const juce::String& name, std::function<int()> job);

    /** Job thread: runs fn on the message thread and waits for its result. What fn throws is
        thrown again here, on the job's thread (the message thread's loop would swallow it). */
    template <typename Fn>
    auto onMessageThread (Fn&& fn)
    {
        using Result = decltype (fn());
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
        std::exception_ptr thrown;
        std::function<void()> call = [&]
        {
            try
            {
                if constexpr (std::is_void_v<Result>)
                    fn(), result = true;
                else
                    result = fn();
            }
            catch (...)
            {
                thrown = std::current_exception();
            }
        };

        juce::MessageManager::getInstance()->callFunctionOnMessageThread (
            [] (void* f) -> void*
            {
                (*static_cast<std::function<void()>*> (f))();
                return nullptr;
            },
            &call);

        if (thrown != nullptr)
            std::rethrow_exception (thrown);

        if constexpr (! std::is_void_v<Result>)
            return std::move (*result);
    }

    /** Job thread: waits until condition (asked on the message thread) holds; false after timeoutMs. */
    template <typename Condition>
    bool waitUntil (Condition&& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! onMessageThread (condition))
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (10);
        }

        return true;
    }
}
