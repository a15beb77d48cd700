#include "MessageThreadTest.h"
#include "LoopbackHttpServer.h"
#include "Updates/FirmwareImage.h"
#include "Updates/Version.h"
#include "Updates/UpdateCheckTask.h"

// The online check: version texts, the codes it gives for what the server offers and the pedal
// in use, and the manifest request against a server on the loopback.

namespace
{
    constexpr unsigned v (unsigned major, unsigned minor, unsigned patch)
    {
        return major << 16 | minor << 8 | patch;
    }

    /** The keys and values (a copy: the framework reads them only from a set it may change). */
    juce::StringPairArray entriesOf (juce::PropertySet set)
    {
        return set.getAllProperties();
    }

    const char* const goodManifest = R"({ "pluginVersion": "1.0.71", "firmwareVersion": "1.2.4",
                                          "pluginInfoURL": "https://example.test/plugin",
                                          "firmwareURL": "https://example.test/firmware.zip",
                                          "size": 52467, "notes": { "en": "faster" } })";
}

TEST (VersionTest, TextsPackAsThreeEightBitParts)
{
    const std::pair<const char*, unsigned> cases[] = { // clang-format off
        { "1.0.70", v (1, 0, 70) },   { "1.2.3", v (1, 2, 3) },     { "10.0.255", v (10, 0, 255) },
        { "1.256.0", v (1, 0, 0) },   { "1.257.0", v (1, 1, 0) },   { "0.0.0", 0 },
        { "1.0", 0 },                 { "1.2.3.4", 0 },             { "", 0 },            { "123", 0 },
        { "1..3", v (1, 0, 3) },      { "1.2.", v (1, 2, 0) },      { "a.b.c", 0 },
        { " 2.3x.4beta", v (2, 3, 4) }, { "+1.2.3", v (1, 2, 3) },  { "1.-1.0", v (1, 255, 0) },
        { "1.99999999999999999999.0", v (1, 255, 0) } };   // 10^20 - 1 = 255 modulo 256
    // clang-format on

    for (auto [text, packed] : cases)
        EXPECT_EQ ((unsigned) Version::fromString (text).getPacked(), packed) << '"' << text << '"';

    EXPECT_EQ (Version ((int) v (1, 2, 3)).toString(), "1.2.3");
    EXPECT_EQ (Version ((int) v (10, 0, 255)).toString(), "10.0.255");
    EXPECT_EQ ((unsigned) Version::ofPlugin().getPacked(), v (1, 0, 70)) << "the plug-in's own";
    ASSERT_EQ (FirmwareImage::getFirmwareVersion(), (int) v (1, 2, 3)) << "the codes below assume the firmware carried";
}

TEST (VersionQueryCodes, WhatIsOfferedForWhichPedal)
{
    using Q = UpdateOffer;
    constexpr unsigned noPedal = 0;
    constexpr const char* none = nullptr;

    struct Case
    {
        const char* pluginOffered;     ///< the manifest's "pluginVersion" (none: absent)
        const char* firmwareOffered;   ///< its "firmwareVersion"
        unsigned pedalFirmware;
        int code;
        unsigned version;
    };

    const Case cases[] = {
        // A newer plug-in comes first, whatever the pedal.
        // clang-format off
        { "1.0.71", none,    noPedal,     Q::pluginUpdateAvailable,   v (1, 0, 71) },
        { "1.0.71", none,    v (1, 2, 2), Q::pluginUpdateAvailable,   v (1, 0, 71) },
        { "1.1.0",  "1.2.9", v (1, 2, 3), Q::pluginUpdateAvailable,   v (1, 1, 0) },
        // clang-format on
        // The same plug-in: the pedal's firmware against the one carried (1.2.3), then the one offered.
        // clang-format off
        { "1.0.70", none,    v (1, 2, 2), Q::firmwareUpdateRequired,  v (1, 2, 3) },
        { "1.0.70", "1.2.9", v (1, 2, 2), Q::firmwareUpdateRequired,  v (1, 2, 3) },
        { "1.0.70", "1.2.4", v (1, 2, 3), Q::firmwareUpdateAvailable, v (1, 2, 4) },
        { "1.0.70", "1.2.3", v (1, 2, 3), Q::upToDate,                0 },
        { "1.0.70", "1.2.4", v (1, 3, 0), Q::upToDate,                0 },
        { "1.0.70", "junk",  v (1, 2, 3), Q::upToDate,                0 },
        { "1.0.70", "9.9.9", noPedal,     Q::upToDate,                0 },
        { "1.0.69", none,    noPedal,     Q::upToDate,                0 },
        // clang-format on
        // A plug-in version that does not read as one: no information, unless a firmware offer applies.
        // clang-format off
        { "1.0",    none,    noPedal,     Q::noInformation,           0 },
        { "1.0",    none,    v (1, 2, 3), Q::noInformation,           0 },
        { "1.0",    none,    v (1, 2, 2), Q::firmwareUpdateRequired,  v (1, 2, 3) },
        { "1.0",    "1.2.4", v (1, 2, 3), Q::firmwareUpdateAvailable, v (1, 2, 4) },
        // clang-format on
        // No plug-in version at all: nothing is known.
        // clang-format off
        { none,     "1.2.4", v (1, 2, 2), Q::noInformation,           0 },
        { none,     none,    v (1, 2, 2), Q::noInformation,           0 } };
    // clang-format on

    for (const auto& c : cases)
    {
        juce::PropertySet manifest (false);
        manifest.setValue ("pluginInfoURL", "https://example.test/plugin");

        if (c.pluginOffered != nullptr)
            manifest.setValue ("pluginVersion", c.pluginOffered);

        if (c.firmwareOffered != nullptr)
            manifest.setValue ("firmwareVersion", c.firmwareOffered);

        SCOPED_TRACE ("manifest " + entriesOf (manifest).getDescription().toStdString() + ", pedal "
                      + Version (c.pedalFirmware).toString().toStdString());
        const auto result = UpdateCheckTask::evaluate (manifest, c.pedalFirmware);
        EXPECT_EQ (result.code, c.code);
        EXPECT_EQ (result.version, (int) c.version);

        // An offer comes with the manifest (its links); anything else with nothing.
        const bool offer = c.code >= Q::firmwareUpdateRequired;
        EXPECT_EQ (entriesOf (result.properties), offer ? entriesOf (manifest) : juce::StringPairArray());
    }
}

//==============================================================================
class VersionQueryControllerTest : public MessageThreadTest
{
protected:
    static constexpr const char* path = "/assets/TVL/latest.json";

    /** Runs the query to its end. */
    static void runToEnd (UpdateCheckTask& query)
    {
        query.launchThread();
        ASSERT_TRUE (query.waitForThreadToExit (8000));
    }

    UpdateOffer queryOnce (unsigned pedalFirmware = 0)
    {
        UpdateCheckTask query (server.getBaseURL());
        runToEnd (query);
        return query.getResult (pedalFirmware);
    }

    LoopbackHttpServer server;
};

TEST_F (VersionQueryControllerTest, AManifestIsAskedForAndItsStringsKept)
{
    ASSERT_TRUE (server.isListening());
    server.serve (path, 200, juce::String (goodManifest));

    UpdateCheckTask query (server.getBaseURL() + "/");   // a trailing '/' is no part of the path
    runToEnd (query);

    const auto result = query.getResult (0);
    EXPECT_EQ (result.code, UpdateOffer::pluginUpdateAvailable);
    EXPECT_EQ (result.version, (int) v (1, 0, 71));
    EXPECT_EQ (result.properties.getValue ("firmwareURL"), "https://example.test/firmware.zip");
    EXPECT_EQ (entriesOf (result.properties).getAllKeys().joinIntoString (" "),
               "pluginVersion firmwareVersion pluginInfoURL firmwareURL")
        << "only the strings";

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].path, path);
    EXPECT_EQ (requests[0].headers.getValue ("User-Agent", {}), "mfp-plugin");
}

TEST_F (VersionQueryControllerTest, AnswersThatAreNoManifestGiveNoInformation)
{
    struct Case
    {
        const char* name;
        int status;
        juce::String body;
    };

    const Case cases[] = { { "not JSON", 200, "<html>pluginVersion 1.0.71</html>" },
                           { "an array", 200, R"([ { "pluginVersion": "1.0.71" } ])" },
                           { "a string", 200, R"("1.0.71")" },
                           { "no keys", 200, "{}" },
                           { "another spelling", 200, R"({ "PluginVersion": "1.0.71" })" },
                           { "a number for the version", 200, R"({ "pluginVersion": 1.071 })" },
                           { "cut short", 200, R"({ "pluginVersion": "1.0.71", )" },
                           { "empty", 200, "" },
                           // An error page is no manifest, even one that would parse as one.
                           { "404", 404, R"({ "pluginVersion": "9.9.9" })" },
                           { "500", 500, R"({ "pluginVersion": "9.9.9" })" },
                           { "too long for a manifest", 200,
                             R"({ "pluginVersion": "1.0.71", "padding": ")"
                                 + juce::String::repeatedString ("x", UpdateCheckTask::maxManifestBytes) + "\" }" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.serve (path, c.status, c.body);
        const auto result = queryOnce (v (1, 2, 3));
        EXPECT_EQ (result.code, UpdateOffer::noInformation);
        EXPECT_EQ (result.version, 0);
    }

    // Nobody listening at all.
    UpdateCheckTask refused ("http://127.0.0.1:" + juce::String (LoopbackHttpServer::findClosedPort()));
    runToEnd (refused);
    EXPECT_EQ (refused.getResult (v (1, 2, 3)).code, UpdateOffer::noInformation);
}

TEST_F (VersionQueryControllerTest, AFailedAskKeepsTheLastManifest)
{
    server.serve (path, 200, juce::String (goodManifest));
    UpdateCheckTask query (server.getBaseURL());
    runToEnd (query);
    ASSERT_EQ (query.getResult (0).code, UpdateOffer::pluginUpdateAvailable);

    for (auto [status, body] : { std::pair<int, const char*> { 200, "not json" }, { 200, "[]" }, { 500, "{}" } })
    {
        server.serve (path, status, juce::String (body));
        runToEnd (query);
        EXPECT_EQ (query.getResult (0).code, UpdateOffer::pluginUpdateAvailable) << body;
    }

    // A manifest that is an object replaces it, even one that offers nothing.
    server.serve (path, 200, juce::String ("{}"));
    runToEnd (query);
    EXPECT_EQ (query.getResult (0).code, UpdateOffer::noInformation);
    EXPECT_EQ (entriesOf (query.getManifest()).size(), 0);
}

TEST_F (VersionQueryControllerTest, WhileTheQueryRunsThereIsNoInformation)
{
    LoopbackHttpServer::Response slow;
    slow.body.append (goodManifest, strlen (goodManifest));
    slow.stallBeforeHeaders = true;
    server.serve (path, slow);

    UpdateCheckTask query (server.getBaseURL());
    query.launchThread();
    ASSERT_TRUE (pumpUntil ([this] { return server.getRequests().size() == 1; }, 4000));

    const auto during = query.getResult (v (1, 2, 2));
    EXPECT_EQ (during.code, UpdateOffer::noInformation);
    EXPECT_EQ (entriesOf (during.properties).size(), 0);

    server.releaseStalls();
    ASSERT_TRUE (query.waitForThreadToExit (8000));
    EXPECT_EQ (query.getResult (v (1, 2, 2)).code, UpdateOffer::pluginUpdateAvailable);
}

TEST_F (VersionQueryControllerTest, AServerThatNeverAnswersIsGivenUpOn)
{
    LoopbackHttpServer::Response silent;
    silent.stallBeforeHeaders = true;
    silent.stallMs = 30000;
    server.serve (path, silent);

    UpdateCheckTask query (server.getBaseURL());
    query.launchThread();
    EXPECT_TRUE (query.waitForThreadToExit (3 * UpdateCheckTask::connectionTimeoutMs + 1000))
        << "the request has a time-out of its own";
    EXPECT_EQ (query.getResult (0).code, UpdateOffer::noInformation);
}

// The check runs by itself in every instance: removing an instance or closing a project while the
// server trickles the manifest must not wait for it.
TEST_F (VersionQueryControllerTest, DestroyingTheQueryWhileTheServerTricklesEndsItAtOnce)
{
    LoopbackHttpServer::Response trickle;
    trickle.body = juce::MemoryBlock (R"({"pluginVersion": "9.9.9", "padding": ")", 33);
    trickle.length = 60000;
    trickle.trickleBytesPerSecond = 200;
    server.serve (path, trickle);

    auto query = std::make_unique<UpdateCheckTask> (server.getBaseURL());
    query->launchThread();
    ASSERT_TRUE (pumpUntil ([&] { return ! server.getRequests().empty(); }, 4000));
    pump (500);

    const auto before = juce::Time::getMillisecondCounter();
    query.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 1000u) << "the stop waited for the read";
}

// 65 000 brackets fit under the manifest's size bound and overflowed the checking thread's stack
// in the framework's reader; a manifest is one flat object, so deep nesting is no manifest.
TEST_F (VersionQueryControllerTest, ADeeplyNestedAnswerIsNoManifest)
{
    server.serve (path, 200, juce::String::repeatedString ("[", 65000));
    EXPECT_EQ (queryOnce().code, UpdateOffer::noInformation);

    // Brackets inside strings are no nesting; five levels are one too many.
    const auto reads = [] (const juce::String& body)
    {
        juce::PropertySet read (false);
        return UpdateCheckTask::readManifest (body.toRawUTF8(), body.getNumBytesAsUTF8(), read);
    };
    EXPECT_TRUE (reads (R"({"a": "[[[[[[[[", "b": {"c": [1, 2]}})"));
    EXPECT_FALSE (reads (R"({"a": [[[[1]]]]})"));
}

// The framework's JSON reader gathers a number's digits in a 64-bit integer with no check for
// overflow (undefined behaviour, which the sanitizer build stops at). A manifest from the network
// may hold any number: such numbers are read safely and the strings beside them kept.
TEST (UpdateCheckTaskTest, NumbersTooLongForTheFrameworkAreReadSafely)
{
    const juce::String body = R"({ "pluginVersion": "1.0.71", "size": 99999999999999999999999,
                                   "ratio": -123456789012345678901.5, "scale": 1e99999999999 })";
    juce::PropertySet read (false);
    ASSERT_TRUE (UpdateCheckTask::readManifest (body.toRawUTF8(), body.getNumBytesAsUTF8(), read));
    EXPECT_EQ (read.getValue ("pluginVersion"), "1.0.71");
    EXPECT_EQ (read.getAllProperties().size(), 1);
}
