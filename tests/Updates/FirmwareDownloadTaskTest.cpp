#include "MessageThreadTest.h"
#include "LoopbackHttpServer.h"
#include "Updates/FirmwareDownloadTask.h"

// The firmware download from a server on the loopback: the archive's firmware on success, and
// for every way it can go wrong, the status that says so, no firmware and a failed outcome.

namespace
{
    using Controller = FirmwareDownloadTask;

    struct Entry
    {
        juce::String name;
        juce::MemoryBlock content;
        int compression = 9;
    };

    juce::MemoryBlock makeArchive (const std::vector<Entry>& entries)
    {
        juce::ZipFile::Builder builder;
        const juce::Time time (2024, 0, 1, 12, 0);   // a ZIP file's dates start in 1980

        for (const auto& e : entries)
            builder.addEntry (new juce::MemoryInputStream (e.content.getData(), e.content.getSize(), true),
                              e.compression, e.name, time);   // (not from the block: an empty one trips JUCE's copy)

        juce::MemoryOutputStream out;
        builder.writeToStream (out, nullptr);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
    {
        juce::Random random (seed);
        juce::MemoryBlock bytes (size);

        for (size_t i = 0; i < size; ++i)
            bytes[i] = (char) random.nextInt (256);

        return bytes;
    }

    juce::MemoryBlock textBytes (const char* text)
    {
        return { text, strlen (text) };
    }

    /** The archive with the size its directory gives for each entry overwritten: what a ZIP bomb
        does, claiming little and expanding to much. */
    juce::MemoryBlock withClaimedSize (juce::MemoryBlock archive, juce::uint32 claimed)
    {
        auto* bytes = static_cast<juce::uint8*> (archive.getData());

        for (size_t i = 0; i + 28 <= archive.getSize(); ++i)
            if (juce::ByteOrder::littleEndianInt (bytes + i) == 0x02014b50)   // a directory entry
            {
                const auto littleEndian = juce::ByteOrder::swapIfBigEndian (claimed);
                memcpy (bytes + i + 24, &littleEndian, 4);
            }

        return archive;
    }

    const auto firmwareBytes = randomBytes (52467, 1);   // the size of a real firmware.syx
    constexpr auto limit = Controller::maxDownloadBytes;

    struct Outcome
    {
        juce::String status;
        TaskOutcome result = TaskOutcome::running;
        juce::MemoryBlock firmware;
    };

    struct EndRecorder : public ThreadWithProgress::Listener
    {
        void threadComplete (bool) override { complete = true; }
        bool complete = false;
    };
}

class FirmwareDownloadTest : public MessageThreadTest
{
protected:
    /** Downloads as the firmware dialog does: the task launched, its end awaited. */
    Outcome download (const juce::URL& url, int timeoutMs = 8000)
    {
        Controller controller (url);
        return download (controller, timeoutMs);
    }

    Outcome download (Controller& controller, int timeoutMs = 8000)
    {
        EndRecorder recorder;
        controller.addListener (&recorder);
        controller.launchThread();
        EXPECT_TRUE (pumpUntil ([&] { return recorder.complete; }, timeoutMs));
        controller.removeListener (&recorder);
        return { controller.getStatusMessage(), controller.getOutcome(), controller.firmware };
    }

    Outcome downloadServed (const LoopbackHttpServer::Response& response)
    {
        server.serve ("/firmware.zip", response);
        return download (server.getURL ("/firmware.zip"));
    }

    static LoopbackHttpServer::Response ok (const juce::MemoryBlock& body) { return { 200, body }; }

    LoopbackHttpServer server;
};

TEST_F (FirmwareDownloadTest, TheArchivesFirmwareIsKept)
{
    ASSERT_TRUE (server.isListening());

    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        juce::MemoryBlock expected;
    };

    const auto big = randomBytes (3 * 1000 * 1000, 2);
    const Case cases[] = { { "compressed, alone", { { "firmware.syx", firmwareBytes } }, firmwareBytes },
                           { "stored, after other files",
                             { { "README.txt", textBytes ("Thornvale firmware") },
                               { "firmware.syx", firmwareBytes, 0 } },
                             firmwareBytes },
                           { "a 3 MB archive", { { "firmware.syx", big, 0 } }, big } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = downloadServed (ok (makeArchive (c.entries)));
        EXPECT_EQ (outcome.status, "Download complete");
        EXPECT_EQ (outcome.result, TaskOutcome::complete);
        EXPECT_TRUE (outcome.firmware == c.expected);
    }

    const auto requests = server.getRequests();
    ASSERT_FALSE (requests.empty());
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].path, "/firmware.zip");
    EXPECT_EQ (requests[0].headers.getValue ("User-Agent", {}), "mfp-plugin");
}

TEST_F (FirmwareDownloadTest, EveryFailureEndsWithItsStatusAndNoFirmware)
{
    const auto archive = makeArchive ({ { "firmware.syx", firmwareBytes } });
    const auto bomb = makeArchive ({ { "firmware.syx", juce::MemoryBlock (limit + 1, true) } });   // zeros
    ASSERT_LT (bomb.getSize(), 64u * 1024u) << "the bomb must be small";

    const auto status = [] (int code, const juce::MemoryBlock& body)
    {
        auto r = ok (body);
        r.status = code;
        return r;
    };

    const auto oversized = [] (bool announced)
    {
        auto r = ok (randomBytes (65536, 3));
        r.length = (juce::int64) limit + 1;
        r.announceLength = announced;
        return r;
    };

    // Half an archive, then the connection closes: no archive, and no mere invalid file either.
    auto brokenOff = ok (makeArchive ({ { "firmware.syx", firmwareBytes, 0 } }));
    brokenOff.dropAtBodyByte = (juce::int64) brokenOff.body.getSize() / 2;

    const auto only = [] (const char* name) { return ok (makeArchive ({ { name, firmwareBytes } })); };
    const auto claiming = [] (const juce::MemoryBlock& a, size_t size)
    { return ok (withClaimedSize (a, (juce::uint32) size)); };

    struct Case
    {
        const char* name;
        LoopbackHttpServer::Response response;
        const char* status;
    };

    const char* const failed = "Download failed";
    const char* const notValid = "Downloaded file is not valid";
    const char* const badContent = "File content is not valid";

    const Case cases[] = {
        // clang-format off
        { "404",                                    status (404, archive),                         failed },
        { "500",                                    status (500, archive),                         failed },
        { "an empty body",                          ok ({}),                                       failed },
        { "a body beyond the limit, announced",     oversized (true),                              failed },
        { "a body beyond the limit, not announced", oversized (false),                             failed },
        { "a connection broken off in the body",    brokenOff,                                     failed },
        { "a body that is no archive",              ok (textBytes ("<html>Not here</html>")),      notValid },
        { "a damaged archive",                      ok ({ archive.getData(), archive.getSize() - 30 }), notValid },
        { "an archive without firmware.syx",        only ("firmware.bin"),                         notValid },
        { "an archive with FIRMWARE.SYX",           only ("FIRMWARE.SYX"),                         notValid },
        { "an empty firmware.syx",                  ok (makeArchive ({ { "README.txt", textBytes ("x") },
                             // clang-format on
                             { "firmware.syx", {} } })),
          badContent },
        { "a firmware.syx shorter than it claims", claiming (archive, firmwareBytes.getSize() + 1), badContent },
        // A ZIP bomb, honest about its size and not.
        // clang-format off
        { "a firmware.syx claiming more than the limit", ok (bomb),                                failed },
        { "a firmware.syx claiming 1000 bytes",     claiming (bomb, 1000),                         failed } };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = downloadServed (c.response);
        EXPECT_EQ (outcome.status, c.status);
        EXPECT_EQ (outcome.result, TaskOutcome::failed);
        EXPECT_TRUE (outcome.firmware.isEmpty());
    }

    // Nobody listening at all.
    const auto port = LoopbackHttpServer::findClosedPort();
    const auto refused = download (juce::URL ("http://127.0.0.1:" + juce::String (port) + "/firmware.zip"));
    EXPECT_EQ (refused.status, failed);
    EXPECT_EQ (refused.result, TaskOutcome::failed);
}

TEST_F (FirmwareDownloadTest, ASecondDownloadStartsFromNothing)
{
    server.serve ("/firmware.zip", ok (makeArchive ({ { "firmware.syx", firmwareBytes } })));
    Controller controller (server.getURL ("/firmware.zip"));
    ASSERT_EQ (download (controller).result, TaskOutcome::complete);

    server.serve ("/firmware.zip", 404, juce::String ("gone"));
    const auto again = download (controller);
    EXPECT_EQ (again.status, "Download failed");
    EXPECT_EQ (again.result, TaskOutcome::failed);
    EXPECT_TRUE (again.firmware.isEmpty()) << "the earlier firmware is not left behind";
}

TEST_F (FirmwareDownloadTest, TheSizeSoFarIsInTheStatus)
{
    const std::pair<juce::int64, const char*> cases[] = { // clang-format off
        { 1, "Downloading... 1 byte" },       { 2, "Downloading... 2 bytes" },
        { 1023, "Downloading... 1023 bytes" }, { 1024, "Downloading... 1.0 KB" },
        { 2048, "Downloading... 2.0 KB" },     { 52467, "Downloading... 51.2 KB" },
        { 3 * 1024 * 1024 + 104858, "Downloading... 3.1 MB" } };
    // clang-format on

    for (auto [bytes, text] : cases)
        EXPECT_EQ (Controller::progressText (bytes), text);
}

TEST_F (FirmwareDownloadTest, AStopRequestEndsTheDownloadBeforeTheNextChunk)
{
    // The archive stalls after two chunks; the task is asked to stop meanwhile. Had it gone on,
    // the archive would have given its firmware.
    auto response = ok (makeArchive ({ { "firmware.syx", firmwareBytes, 0 } }));
    response.stallAtBodyByte = 2 * Controller::chunkBytes;
    server.serve ("/firmware.zip", response);

    Controller controller (server.getURL ("/firmware.zip"));
    EndRecorder recorder;
    controller.addListener (&recorder);
    controller.launchThread();

    ASSERT_TRUE (pumpUntil ([&] { return controller.getStatusMessage() == "Downloading... 16.0 KB"; }, 4000))
        << controller.getStatusMessage();
    controller.signalThreadShouldExit();
    server.releaseStalls();

    ASSERT_TRUE (pumpUntil ([&] { return recorder.complete; }, 4000));
    EXPECT_EQ (controller.getStatusMessage(), "Download failed");
    EXPECT_EQ (controller.getOutcome(), TaskOutcome::failed);
    EXPECT_TRUE (controller.firmware.isEmpty());
    controller.removeListener (&recorder);
}

// A server that trickles the archive a few hundred bytes a second keeps every read blocked for
// many seconds, above any low-speed limit. Cancel (the dialog closing, the window, the instance)
// destroys the task: its transfer is cut off and it ends at once, never stopped by force.
TEST_F (FirmwareDownloadTest, DestroyingTheTaskWhileAServerTricklesEndsItAtOnce)
{
    auto response = ok (makeArchive ({ { "firmware.syx", firmwareBytes, 0 } }));
    response.trickleBytesPerSecond = 300;
    server.serve ("/firmware.zip", response);

    auto controller = std::make_unique<Controller> (server.getURL ("/firmware.zip"));
    controller->launchThread();
    ASSERT_TRUE (pumpUntil ([&] { return ! server.getRequests().empty(); }, 4000));
    pump (500);   // inside a read that needs about 27 s to fill

    const auto before = juce::Time::getMillisecondCounter();
    controller.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 1000u) << "the stop waited for the read";
}

// The address comes from the update server: a gopher address made the plug-in send bytes of the
// server's choosing to a local port. Only https goes out, and plain http only to this machine.
TEST_F (FirmwareDownloadTest, OnlyHttpsOrAServerOnThisMachineIsAskedForFirmware)
{
    const std::pair<const char*, bool> cases[] = { { "https://updates.example.com/fw.zip", true },
                                                   { "HTTPS://updates.example.com/fw.zip", true },
                                                   { "http://127.0.0.1:8080/fw.zip", true },
                                                   { "http://localhost/fw.zip", true },
                                                   { "http://updates.example.com/fw.zip", false },
                                                   { "gopher://127.0.0.1:25/_HELO", false },
                                                   { "file:///etc/passwd", false },
                                                   { "ftp://127.0.0.1/fw.zip", false },
                                                   { "", false } };

    for (auto [address, allowed] : cases)
        EXPECT_EQ (Controller::isAllowedSource (juce::URL (address)), allowed) << address;

    // Refused before any connection: the local server hears nothing.
    const auto gopher = juce::URL ("gopher://127.0.0.1:" + juce::String (server.getPort()) + "/_x");
    EXPECT_EQ (download (gopher).status, "Download failed");
    EXPECT_TRUE (server.getRequests().empty());
}

// The framework followed any redirect curl speaks: an https address could send the download on
// to plain http or to ftp. A redirect is followed only to the same scheme and an address the
// download may ask; anything else ends it without a request there.
TEST_F (FirmwareDownloadTest, ARedirectIsFollowedOnlyToTheSameSchemeAndAnAllowedAddress)
{
    const auto archive = makeArchive ({ { "firmware.syx", firmwareBytes } });
    server.serve ("/firmware.zip", ok (archive));
    const auto base = server.getBaseURL();
    const auto otherPort = juce::String (LoopbackHttpServer::findClosedPort());

    auto redirectTo = [] (const juce::String& location)
    {
        LoopbackHttpServer::Response r;
        r.status = 302;
        r.location = location;
        return r;
    };

    struct Case
    {
        const char* what;
        juce::String location;
        bool followed;
    };
    const Case cases[] = {
        // clang-format off
        { "a path on the same server",          "/firmware.zip",                                true },
        { "the same server in full",            base + "/firmware.zip",                         true },
        { "beside the address",                 "firmware.zip",                                 true },
        { "ftp",                                "ftp://127.0.0.1:" + otherPort + "/fw.zip",     false },
        { "gopher",                             "gopher://127.0.0.1:" + otherPort + "/_x",      false },
        { "plain http to another machine",      "http://updates.example.com/firmware.zip",      false },
        { "no Location",                        "",                                             false },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server.serve ("/moved/fw", redirectTo (c.location));
        server.serve ("/moved/firmware.zip", ok (archive));
        const auto before = server.getRequests().size();

        const auto outcome = download (server.getURL ("/moved/fw"));
        EXPECT_EQ (outcome.result, c.followed ? TaskOutcome::complete : TaskOutcome::failed) << outcome.status;
        EXPECT_EQ (outcome.firmware.getSize(), c.followed ? firmwareBytes.getSize() : 0u);
        EXPECT_EQ (server.getRequests().size() - before, c.followed ? 2u : 1u);
    }

    // A loop ends after a few hops.
    server.serve ("/loop", redirectTo ("/loop"));
    const auto before = server.getRequests().size();
    EXPECT_EQ (download (server.getURL ("/loop")).result, TaskOutcome::failed);
    EXPECT_EQ ((int) (server.getRequests().size() - before), WebRequest::maxRedirects + 1);
}

TEST (WebRequest, RedirectsResolveAgainstTheAddressAndKeepItsScheme)
{
    const juce::URL from ("https://updates.example.com:8443/thornvale/fw.zip");
    const std::tuple<const char*, const char*, bool> cases[] = {
        // clang-format off
        { "/other/fw.zip",                    "https://updates.example.com:8443/other/fw.zip",  true },
        { "fw2.zip",                          "https://updates.example.com:8443/thornvale/fw2.zip", true },
        { "https://cdn.example.com/fw.zip",   "https://cdn.example.com/fw.zip",                 true },
        { "//cdn.example.com/fw.zip",         "https://cdn.example.com/fw.zip",                 true },
        { "http://updates.example.com/fw.zip", "http://updates.example.com/fw.zip",             false },
        { "ftp://updates.example.com/fw.zip", "ftp://updates.example.com/fw.zip",               false },
        { "file:///etc/passwd",               "file:///etc/passwd",                             false },
        // clang-format on
    };

    for (auto [location, resolved, kept] : cases)
    {
        const auto to = WebRequest::resolveRedirect (from, location);
        EXPECT_EQ (to.toString (false), resolved) << location;
        EXPECT_EQ (WebRequest::keepsScheme (from, to), kept) << location;
    }
}

TEST_F (FirmwareDownloadTest, AServerThatStallsIsGivenUpOnAfterTheTimeOut)
{
    // Once before the response, once after its headers.
    auto silent = ok (makeArchive ({ { "firmware.syx", firmwareBytes, 0 } }));
    silent.stallBeforeHeaders = true;
    silent.stallMs = 30000;
    auto headersOnly = silent;
    headersOnly.stallBeforeHeaders = false;
    headersOnly.stallAtBodyByte = 0;

    server.serve ("/silent.zip", silent);
    server.serve ("/headers.zip", headersOnly);

    // Both at once: the suite waits for one time-out only.
    Controller first (server.getURL ("/silent.zip")), second (server.getURL ("/headers.zip"));
    EndRecorder firstEnd, secondEnd;
    first.addListener (&firstEnd);
    second.addListener (&secondEnd);
    first.launchThread();
    second.launchThread();

    const int bound = 2 * Controller::connectionTimeoutMs + 2000;
    EXPECT_TRUE (pumpUntil ([&] { return firstEnd.complete && secondEnd.complete; }, bound));

    for (auto* c : { &first, &second })
    {
        EXPECT_EQ (c->getStatusMessage(), "Download failed");
        EXPECT_EQ (c->getOutcome(), TaskOutcome::failed);
        EXPECT_TRUE (c->firmware.isEmpty());
    }

    first.removeListener (&firstEnd);
    second.removeListener (&secondEnd);
}
