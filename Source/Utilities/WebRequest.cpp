#include "WebRequest.h"

WebRequest::WebRequest (const juce::URL& urlToGet, int deadlineMs)
    : url (urlToGet),
      deadline (juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, deadlineMs))
{
}

WebRequest::~WebRequest() = default;

bool WebRequest::pastDeadline() const noexcept
{
    return (juce::int32) (juce::Time::getMillisecondCounter() - deadline) >= 0;
}

int WebRequest::open (const juce::String& extraHeaders, int connectionTimeoutMs)
{
    juce::WebInputStream* connecting = nullptr;
    {
        const juce::ScopedLock sl (lock);

        if (cancelled.load() || pastDeadline())
            return 0;

        stream = std::make_unique<juce::WebInputStream> (url, false);
        stream->withExtraHeaders (extraHeaders).withConnectionTimeout (connectionTimeoutMs);
        connecting = stream.get();
    }

    // Outside the lock: a cancel meanwhile reaches the stream and ends the connect.
    if (! connecting->connect (nullptr) || cancelled.load())
        return 0;

    return connecting->getStatusCode();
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
