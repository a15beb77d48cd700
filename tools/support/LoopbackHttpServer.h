#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <thread>

/** A small HTTP/1.1 server on 127.0.0.1, on a free port, for the tests and benchmarks of the
    online check and the firmware download: it answers each request from a table of paths (an
    unknown path gets 404), one request per connection ("Connection: close"), and writes down
    the requests it got. A response may stall, before its headers or after some of its body,
    until releaseStalls() or its stall time has passed, or break off in its body, so that a
    client's time-outs, its cancelling and its handling of a broken transfer can be shown.

    Threads: its own (one accepting, one per connection); its methods from any thread.
*/
class LoopbackHttpServer
{
public:
    struct Response
    {
        int status = 200;
        juce::MemoryBlock body;
        /** How many bytes the body has: the body repeated up to this length (-1: the body once).
            A large body need not be held in memory. */
        juce::int64 length = -1;
        /** Content-Length is sent; without it the body ends when the connection closes. */
        bool announceLength = true;
        bool stallBeforeHeaders = false;
        /** The body stalls after this many bytes (-1: it does not). */
        juce::int64 stallAtBodyByte = -1;
        /** A stall ends after this time, when releaseStalls() is called, or when the client leaves. */
        int stallMs = 10000;
        /** The connection is closed after this many bytes of the body (-1: it is not). */
        juce::int64 dropAtBodyByte = -1;
        /** The body trickles at this many bytes a second, a few at a time (0: as fast as it goes):
            slow enough to block a reader's read for long, fast enough for any low-speed limit. */
        int trickleBytesPerSecond = 0;
        /** A Location header (a redirect's target) when not empty. */
        juce::String location = {};

        juce::int64 getLength() const { return length >= 0 ? length : (juce::int64) body.getSize(); }
    };

    struct Request
    {
        juce::String method, path;
        juce::StringPairArray headers;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();

    // clang-format off
    bool isListening() const noexcept   { return port > 0; }
    int getPort() const noexcept         { return port; }
    // clang-format on
    /** "http://127.0.0.1:<port>" */
    // clang-format off
    juce::String getBaseURL() const;
    juce::URL getURL (const juce::String& path) const   { return juce::URL (getBaseURL() + path); }
    // clang-format on

    /** What the path answers from now on (a path is matched exactly, without its query). */
    void serve (const juce::String& path, const Response& response);
    void serve (const juce::String& path, int status, const juce::MemoryBlock& body);
    void serve (const juce::String& path, int status, const juce::String& body);
    void clear();

    /** Ends every stall in progress. */
    void releaseStalls() noexcept { ++releases; }

    /** The requests answered or being answered, in order. */
    std::vector<Request> getRequests() const;

    /** A port on 127.0.0.1 where nothing listens (bound, then closed again). */
    static int findClosedPort();

private:
    void acceptConnections();
    void answer (juce::StreamingSocket& socket);
    bool readRequest (juce::StreamingSocket& socket, Request& request);
    bool sendAll (juce::StreamingSocket& socket, const void* data, size_t size);
    bool stall (juce::StreamingSocket& socket, int maxMs);

    juce::StreamingSocket listener;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> releases { 0 };

    mutable std::mutex lock;   // the table, the requests and the connection threads
    std::map<juce::String, std::shared_ptr<const Response>> table;   // shared: a body is never copied to be sent
    std::vector<Request> requests;
    std::list<std::thread> connections;
    std::thread acceptor;

    JUCE_DECLARE_NON_COPYABLE (LoopbackHttpServer)
};
