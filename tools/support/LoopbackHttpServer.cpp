#include "LoopbackHttpServer.h"
#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>

namespace
{
    // Every socket wait is at most this long, which bounds how late a thread sees stopping or a
    // release.
    constexpr int pollMs = 10;
    // readRequest gives up once more than this many bytes have arrived without the blank line that
    // ends the headers.
    constexpr int maxRequestBytes = 64 * 1024;
    // Used both as the deadline for reading a request and as the final wait for the client to
    // close after the response.
    constexpr int requestTimeoutMs = 5000;

    // The three statuses get their usual phrases; any other status goes out with the word "Status"
    // as its reason phrase.
    juce::String reasonFor (int status)
    {
        switch (status)
        {
            case 200:
                return "OK";
            case 404:
                return "Not Found";
            case 500:
                return "Internal Server Error";
            default:
                return "Status";
        }
    }
}

LoopbackHttpServer::LoopbackHttpServer()
{
    // Port 0 lets the system choose a free port. If binding fails, port stays 0, no thread starts
    // and isListening() is false.
    if (listener.createListener (0, "127.0.0.1"))
        port = listener.getBoundPort();

    if (port > 0)
        acceptor = std::thread ([this] { acceptConnections(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Set before any join, because the acceptor loop and each connection's read, send and stall
    // loops return once they see it.
    stopping = true;

    if (acceptor.joinable())
        acceptor.join();

    // No new connection can start now: each of these ends within a poll interval or a send time-out.
    for (auto& t : connections)
        t.join();

    listener.close();
}

juce::String LoopbackHttpServer::getBaseURL() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

void LoopbackHttpServer::serve (const juce::String& path, const Response& response)
{
    // Copied once into an immutable shared object. A connection already answering holds its own
    // pointer, so replacing or clearing the entry cannot free the body it is sending.
    auto shared = std::make_shared<const Response> (response);
    const std::lock_guard<std::mutex> sl (lock);
    table[path] = std::move (shared);
}

void LoopbackHttpServer::serve (const juce::String& path, int status, const juce::MemoryBlock& body)
{
    serve (path, Response { status, body });   // (JUCE's copy assignment of an empty block passes null to memcpy)
}

void LoopbackHttpServer::serve (const juce::String& path, int status, const juce::String& body)
{
    serve (path, status, juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8()));
}

void LoopbackHttpServer::clear()
{
    const std::lock_guard<std::mutex> sl (lock);
    table.clear();
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::getRequests() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return requests;
}

int LoopbackHttpServer::findClosedPort()
{
    juce::StreamingSocket probe;

    if (! probe.createListener (0, "127.0.0.1"))
        return 0;

    // Port 0 again picks a free port. The bound number is kept and the socket closed; 0 comes back
    // when binding fails.
    const int free = probe.getBoundPort();
    probe.close();
    return free;
}

//==============================================================================
void LoopbackHttpServer::acceptConnections()
{
    while (! stopping)
    {
        // A bounded wait for a pending connection, so a set stopping flag ends this loop within
        // pollMs.
        if (listener.waitUntilReady (true, pollMs) != 1)
            continue;

        std::shared_ptr<juce::StreamingSocket> socket (listener.waitForNextConnection());

        if (socket == nullptr)
            continue;

        // connections is guarded by lock. The lambda's copy of the shared_ptr keeps the socket
        // alive for as long as its thread runs.
        const std::lock_guard<std::mutex> sl (lock);
        connections.emplace_back (
            [this, socket]
            {
                answer (*socket);
                socket->close();
            });
    }
}

bool LoopbackHttpServer::readRequest (juce::StreamingSocket& socket, Request& request)
{
    juce::MemoryBlock received;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) requestTimeoutMs;
    char buffer[4096];

    for (;;)
    {
        // The whole buffer is scanned again after each read, so a header block split across reads
        // is found once its blank line arrives.
        const juce::String text (static_cast<const char*> (received.getData()), received.getSize());
        const int end = text.indexOf ("\r\n\r\n");

        if (end >= 0)
        {
            const auto lines = juce::StringArray::fromLines (text.substring (0, end));
            // For example, "GET /a?b=1 HTTP/1.1" gives method "GET" and, after the query is cut,
            // path "/a".
            const auto words = juce::StringArray::fromTokens (lines[0], " ", {});
            request.method = words[0];
            request.path = words[1].upToFirstOccurrenceOf ("?", false, false);

            for (int i = 1; i < lines.size(); ++i)
                request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim(),
                                     lines[i].fromFirstOccurrenceOf (":", false, false).trim());

            // A request whose first line is empty has no method and is dropped unanswered.
            return request.method.isNotEmpty();
        }

        // Giving up on stop, on oversize input or at the deadline returns false, and answer then
        // sends nothing.
        if (stopping || received.getSize() > (size_t) maxRequestBytes || juce::Time::getMillisecondCounter() > deadline)
            return false;

        if (socket.waitUntilReady (true, pollMs) != 1)
            continue;

        const int n = socket.read (buffer, (int) sizeof (buffer), false);

        // 0 means the client closed and a negative value means an error; either one ends the
        // request.
        if (n <= 0)
            return false;

        received.append (buffer, (size_t) n);
    }
}

bool LoopbackHttpServer::sendAll (juce::StreamingSocket& socket, const void* data, size_t size)
{
#ifdef MSG_NOSIGNAL
    constexpr int flags = MSG_NOSIGNAL;   // a client that has left is an error, not a signal
#else
    constexpr int flags = 0;
#endif

    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        if (stopping)
            return false;

        // A raw send, so that the flags above can be passed. A failure caused by the send time-out
        // comes back here as EAGAIN or EWOULDBLOCK.
        const auto sent = ::send (socket.getRawSocketHandle(), bytes, size, flags);

        if (sent < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;   // the send time-out: look at `stopping` again

            return false;
        }

        // Partial sends move the pointer forward and the loop sends the rest.
        bytes += sent;
        size -= (size_t) sent;
    }

    return true;
}

// Returns true when the stall ends by release or time-out, and false when stopping or when the
// client has closed. A negative maxMs is clamped to 0, which means no wait at all.
bool LoopbackHttpServer::stall (juce::StreamingSocket& socket, int maxMs)
{
    // Snapshot of the counter: any releaseStalls() call after this point makes it differ and ends
    // the wait.
    const int releaseAtStart = releases.load();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, maxMs);

    while (! stopping && releases.load() == releaseAtStart && juce::Time::getMillisecondCounter() < end)
    {
        // A client that has closed its end shows as readable with nothing to read.
        if (socket.waitUntilReady (true, pollMs) == 1)
        {
            char peek;

            // A one-byte, non-blocking peek that consumes nothing: 0 means an orderly close, while
            // data or errors keep the wait going.
            if (::recv (socket.getRawSocketHandle(), &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                return false;
        }
    }

    return ! stopping;
}

void LoopbackHttpServer::answer (juce::StreamingSocket& socket)
{
    // Sends give up now and then, so that a client that stops reading cannot hold the server.
    timeval sendTimeout { 0, 100 * 1000 };
    setsockopt (socket.getRawSocketHandle(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof (sendTimeout));

    Request request;

    if (! readRequest (socket, request))
        return;

    std::shared_ptr<const Response> found;
    {
        const std::lock_guard<std::mutex> sl (lock);
        // Logged before the lookup, so a request for an unknown path is recorded too.
        requests.push_back (request);

        if (const auto entry = table.find (request.path); entry != table.end())
            found = entry->second;
    }

    // An empty-bodied 404, built once on first use and shared by every connection.
    static const Response notFound = []
    {
        Response r;
        r.status = 404;
        return r;
    }();
    const auto& response = found != nullptr ? *found : notFound;

    if (response.stallBeforeHeaders && ! stall (socket, response.stallMs))
        return;

    const auto length = response.getLength();
    juce::String headers;
    headers << "HTTP/1.1 " << response.status << " " << reasonFor (response.status) << "\r\n"
            << "Content-Type: application/octet-stream\r\n"
            << "Connection: close\r\n";

    if (response.announceLength)
        headers << "Content-Length: " << length << "\r\n";

    if (response.location.isNotEmpty())
        headers << "Location: " << response.location << "\r\n";

    headers << "\r\n";

    if (! sendAll (socket, headers.toRawUTF8(), headers.getNumBytesAsUTF8()))
        return;

    const auto* body = static_cast<const char*> (response.body.getData());
    const auto bodySize = (juce::int64) response.body.getSize();
    juce::int64 sent = 0;

    // The bodySize > 0 test keeps an empty body out of the modulo below. When length exceeds the
    // body, the bytes wrap around and repeat.
    while (sent < length && bodySize > 0)
    {
        if (sent == response.dropAtBodyByte)
            return;

        if (sent == response.stallAtBodyByte && ! stall (socket, response.stallMs))
            return;

        // For example, with a body of 1000, length 2500 and sent 1800: min(700, 1000 - 800, 65536)
        // = 200, so a piece never runs past the end of one copy of the body.
        auto piece = juce::jmin (length - sent, bodySize - sent % bodySize, (juce::int64) 65536);

        // Pieces stop at the marks, so a later pass starts exactly on stallAtBodyByte or
        // dropAtBodyByte and the equality checks above fire. For example, stallAtBodyByte 300 with
        // sent 0 gives a piece of 300.
        for (const auto mark : { response.stallAtBodyByte, response.dropAtBodyByte })
            if (mark > sent)
                piece = juce::jmin (piece, mark - sent);

        if (response.trickleBytesPerSecond > 0)
        {
            // A tenth of a second's worth at a time, unless the client has gone meanwhile.
            piece = juce::jmin (piece, (juce::int64) juce::jmax (1, response.trickleBytesPerSecond / 10));

            if (stopping || ! stall (socket, 100))
                return;
        }

        if (! sendAll (socket, body + sent % bodySize, (size_t) piece))
            return;

        sent += piece;
    }

    // The end of the response; then the client closes first, so that nothing it has not read yet
    // is lost to a reset.
    ::shutdown (socket.getRawSocketHandle(), SHUT_WR);
    // Waits up to requestTimeoutMs for the client to close; the result is not needed here.
    stall (socket, requestTimeoutMs);
}
