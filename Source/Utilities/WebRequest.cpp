/*
 * Runs a GET whose connect and reads end early on cancel() from any thread, or once a deadline
 * fixed at construction has passed. open() calls connect() once per hop, each making a fresh
 * WebInputStream with the framework's own redirects off, and checks each redirect's target with
 * resolveRedirect, keepsScheme and the optional check. The lock keeps cancel() from racing the
 * replacement of the stream.
 */
#include "WebRequest.h"
#include <optional>

WebRequest::WebRequest (const juce::URL& urlToGet, int deadlineMs, AddressCheck check)
    : url (urlToGet),
      redirectCheck (std::move (check)),
      deadline (juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, deadlineMs))
{
}

WebRequest::~WebRequest() = default;

bool WebRequest::pastDeadline() const noexcept
{
    // The signed difference stays right across the 32-bit counter's wrap: with deadline 0xFFFFFFF0
    // and a counter of 0x10 the difference is 0x20, so the deadline has passed.
    return (juce::int32) (juce::Time::getMillisecondCounter() - deadline) >= 0;
}

namespace
{
    juce::String schemeOf (const juce::URL& address)
    {
        const auto text = address.toString (false);
        return text.contains ("://") ? text.upToFirstOccurrenceOf ("://", false, false).toLowerCase() : juce::String();
    }
}

bool WebRequest::keepsScheme (const juce::URL& from, const juce::URL& to)
{
    const auto scheme = schemeOf (from);
    return (scheme == "https" || scheme == "http") && schemeOf (to) == scheme && to.getDomain().isNotEmpty();
}

juce::URL WebRequest::resolveRedirect (const juce::URL& from, const juce::String& location)
{
    const auto target = location.trim();

    if (target.isEmpty())
        return {};

    // A colon before the first slash marks a target with its own scheme; "/a:b" has nothing before
    // its slash and is resolved as a path.
    if (target.upToFirstOccurrenceOf ("/", false, false).contains (":"))
        return juce::URL (target);   // names its scheme

    // scheme://host[:port] of the address, then the path from its root or beside its last segment.
    const auto text = from.toString (false);
    const auto afterScheme = text.fromFirstOccurrenceOf ("://", false, false);
    const auto root = text.upToFirstOccurrenceOf ("://", true, false)
                    + afterScheme.upToFirstOccurrenceOf ("/", false, false);

    if (target.startsWith ("//"))
        return juce::URL (text.upToFirstOccurrenceOf ("://", false, false) + ":" + target);

    if (target.startsWithChar ('/'))
        return juce::URL (root + target);

    const auto path = afterScheme.fromFirstOccurrenceOf ("/", true, false);
    // A relative target replaces the last segment: from a path "/dir/page" the target "x" gives
    // "/dir/x" after the root; with no path at all a "/" goes in before the target.
    return juce::URL (root + path.upToLastOccurrenceOf ("/", true, false) + (path.isEmpty() ? "/" : "") + target);
}

int WebRequest::connect (const juce::URL& address, const juce::String& extraHeaders, int connectionTimeoutMs)
{
    juce::WebInputStream* connecting = nullptr;
    {
        const juce::ScopedLock sl (lock);

        if (cancelled.load() || pastDeadline())
            return 0;

        stream = std::make_unique<juce::WebInputStream> (address, false);
        stream->withExtraHeaders (extraHeaders)
            .withConnectionTimeout (connectionTimeoutMs)
            .withNumRedirectsToFollow (0);
        connecting = stream.get();
    }

    // Outside the lock: a cancel meanwhile reaches the stream and ends the connect.
    if (! connecting->connect (nullptr) || cancelled.load())
        return 0;

    return connecting->getStatusCode();
}

int WebRequest::open (const juce::String& extraHeaders, int connectionTimeoutMs)
{
    // Each hop's address is made anew, never assigned: JUCE 7.0.5's URL assignment copies its empty
    // post data with a null memcpy.
    std::optional<juce::URL> redirected;

    for (int redirects = 0;; ++redirects)
    {
        const auto& address = redirected.has_value() ? *redirected : url;
        const int status = connect (address, extraHeaders, connectionTimeoutMs);
        const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;

        if (! isRedirect)
            return status;

        // stream is the one connect() just made for this hop: a redirect status only comes from a
        // completed connect.
        const auto headers = stream->getResponseHeaders();
        const auto next = resolveRedirect (address, headers.getValue ("Location", {}));

        // After maxRedirects followed hops the next redirect status is returned as it stands; an
        // empty Location resolves to an empty URL, whose empty scheme fails keepsScheme.
        if (redirects == maxRedirects || ! keepsScheme (address, next)
            || (redirectCheck != nullptr && ! redirectCheck (next)))
            return status;

        redirected.emplace (next);
    }
}

int WebRequest::read (void* destination, int maxBytes)
{
    if (stream == nullptr || cancelled.load() || pastDeadline())
        return -1;

    const int n = stream->read (destination, maxBytes);

    // A transfer that broke off, stalled or was cancelled ends like a complete one for a reader.
    if (cancelled.load() || stream->isError())
        return -1;

    return juce::jmax (0, n);
}

juce::int64 WebRequest::getAnnouncedLength() const
{
    return stream != nullptr ? stream->getTotalLength() : -1;
}

void WebRequest::cancel()
{
    const juce::ScopedLock sl (lock);
    cancelled = true;

    if (stream != nullptr)
        stream->cancel();
}
