#pragma once

#include <juce_core/juce_core.h>

/** A GET that another thread can cut off at any moment. The framework's read blocks until its
    buffer is full or the connection dies: a server that trickles a few bytes a second holds it
    for minutes, and a thread stopped by force takes the host's process with it. cancel() ends a
    connect or a read in progress at once (and every later one), and the request gives up on its
    own once its deadline has passed.

    Worker: open(), read(). Any thread: cancel().
*/
class WebRequest final
{
public:
    WebRequest (const juce::URL& url, int deadlineMs);
    ~WebRequest();

    /** Connects and sends the request: the HTTP status, or 0 without an answer (no connection,
        cancelled, past the deadline). */
    int open (const juce::String& extraHeaders, int connectionTimeoutMs);

    /** Up to maxBytes of the body: the count read, 0 at its end, -1 when the transfer failed
        (broke off, timed out, cancelled, past the deadline). */
    int read (void* destination, int maxBytes);

    /** The length the server announced (-1: none). Only after open(). */
    juce::int64 getAnnouncedLength() const;

    void cancel();
    bool isCancelled() const noexcept   { return cancelled.load(); }

private:
    bool pastDeadline() const noexcept;

    const juce::URL url;
    const juce::uint32 deadline;
    juce::CriticalSection lock;   // the stream against a cancel from another thread
    std::unique_ptr<juce::WebInputStream> stream;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebRequest)
};
