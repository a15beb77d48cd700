#pragma once

#include <juce_core/juce_core.h>

/** A GET that another thread can cut off at any moment. The framework's read blocks until its
    buffer is full or the connection dies: a server that trickles a few bytes a second holds it
    for minutes, and a thread stopped by force takes the host's process with it. cancel() ends a
    connect or a read in progress at once (and every later one), and the request gives up on its
    own once its deadline has passed.

    Redirects are followed here, not by the framework (which follows one from https to plain
    http, or to ftp): up to maxRedirects of them, each only to an address of the same scheme that
    the address check, when there is one, allows as well.

    Worker: open(), read(). Any thread: cancel().
*/
class WebRequest final
{
public:
    /** Whether an address may be asked (the first one is the caller's business). */
    using AddressCheck = std::function<bool (const juce::URL&)>;

    static constexpr int maxRedirects = 5;

    WebRequest (const juce::URL& url, int deadlineMs, AddressCheck redirectCheck = nullptr);
    ~WebRequest();

    /** Connects and sends the request, following the redirects it may: the HTTP status, or 0
        without an answer (no connection, cancelled, past the deadline). A redirect it may not
        follow (another scheme, an address the check refuses, one too many, no Location) ends it
        with the redirect's own status. */
    int open (const juce::String& extraHeaders, int connectionTimeoutMs);

    /** Where a redirect from an address leads: Location as it stands when it names a scheme,
        else resolved against the address (a path from its root, or beside its last segment). */
    static juce::URL resolveRedirect (const juce::URL& from, const juce::String& location);
    /** Whether a redirect from one address to another keeps to the same scheme (http or https). */
    static bool keepsScheme (const juce::URL& from, const juce::URL& to);

    /** Up to maxBytes of the body: the count read, 0 at its end, -1 when the transfer failed
        (broke off, timed out, cancelled, past the deadline). */
    int read (void* destination, int maxBytes);

    /** The length the server announced (-1: none). Only after open(). */
    juce::int64 getAnnouncedLength() const;

    void cancel();
    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    bool pastDeadline() const noexcept;
    int connect (const juce::URL& address, const juce::String& extraHeaders, int connectionTimeoutMs);

    const juce::URL url;
    const AddressCheck redirectCheck;
    const juce::uint32 deadline;
    juce::CriticalSection lock;   // the stream against a cancel from another thread
    std::unique_ptr<juce::WebInputStream> stream;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebRequest)
};
