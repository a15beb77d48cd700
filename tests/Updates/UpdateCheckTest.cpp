/*
 * Each test writes a settings file, builds a ThornvaleAudioProcessor that reads it, then stands in
 * for the delay by calling the updater's timerCallback and pumps the message loop until the
 * query's thread stops. The fixture's loopback server answers at one manifest path, offering
 * plug-in 1.0.71 unless a test serves another. Results are read through getVersionQuery, so a
 * pedal attached after the check has finished still changes the code reported.
 */
#include "SimulatedPedalTestBase.h"
#include "LoopbackHttpServer.h"
#include "PluginProcessor.h"

// The instance's online check: the settings that allow it and name the server, the delay before
// it asks, what it reports for the pedal in use, and a destruction while it asks. The server is
// on the loopback; the delay's end is called by hand.

namespace
{
    // Path under the server's base URL that the check requests; every test serves its manifest
    // here.
    constexpr const char* manifestPath = "/assets/TVL/latest.json";
}

class OnlineCheckTest : public SimulatedPedalTestBase
{
protected:
    void SetUp() override
    {
        SimulatedPedalTestBase::SetUp();
        ASSERT_TRUE (server.isListening());
        // Every test starts with an offer of plug-in 1.0.71; tests that need another answer serve
        // over it.
        serveManifest ("1.0.71");
    }

    void TearDown() override
    {
        // The instance and its check are destroyed before the base class's teardown runs, rather
        // than later with the fixture.
        processor.reset();
        SimulatedPedalTestBase::TearDown();
    }

    void serveManifest (const char* pluginVersion)
    {
        // The firmware offered is always 1.2.3, the same as the one the plug-in carries, so any
        // firmware code comes from the pedal's own version.
        server.serve (manifestPath, 200,
                      juce::String (R"({ "pluginVersion": ")") + pluginVersion + R"(", "firmwareVersion": "1.2.3", )"
                          + R"("firmwareURL": "https://x.test/fw.zip" })");
    }

    /** The settings the next instance starts with: the test home's (the check off), with these
        keys set, or removed where the value is void. */
    void writeSettings (std::initializer_list<std::pair<const char*, juce::var>> changes)
    {
        // The file is opened where the next instance reads it, so keys not named in changes keep
        // the test home's values.
        juce::PropertiesFile settings (home.getSettingsFolder().getChildFile ("settings.xml"), {});

        for (const auto& [key, value] : changes)
        {
            if (value.isVoid())
                settings.removeValue (key);
            else
                settings.setValue (key, value);
        }

        ASSERT_TRUE (settings.save());
    }

    /** The check on and pointing at the loopback server. */
    void allowCheck()
    {
        // Removing checkForUpdates allows the check, since an absent key counts as allowed.
        writeSettings ({ { "checkForUpdates", juce::var() }, { "updateServer", server.getBaseURL() } });
    }

    UpdateCheck& updater() { return processor->getOnlineUpdater(); }

    /** The delay's end, then the answer. */
    void runCheck()
    {
        // The query must exist as soon as the callback returns; the loop is then pumped for up to
        // 8000 ms until its thread stops.
        updater().timerCallback();
        ASSERT_NE (updater().getQuery(), nullptr);
        ASSERT_TRUE (pumpUntil ([this] { return ! updater().getQuery()->isThreadRunning(); }, 8000));
    }

    LoopbackHttpServer server;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
};

TEST_F (OnlineCheckTest, TurnedOffNothingIsAsked)
{
    writeSettings ({ { "updateServer", server.getBaseURL() } });   // "checkForUpdates" stays false
    processor = std::make_unique<ThornvaleAudioProcessor>();

    EXPECT_FALSE (updater().isWaitingToStart());
    updater().timerCallback();
    EXPECT_EQ (updater().getQuery(), nullptr);
    EXPECT_EQ (processor->getVersionQuery().code, UpdateOffer::noInformation);
    pump (50);
    EXPECT_TRUE (server.getRequests().empty());
}

TEST_F (OnlineCheckTest, AllowedTheServerIsAskedOnceAfterTheDelay)
{
    for (const auto& allowed : { juce::var(), juce::var (true) })   // absent means allowed
    {
        SCOPED_TRACE (allowed.isVoid() ? "checkForUpdates absent" : "checkForUpdates true");
        writeSettings ({ { "checkForUpdates", allowed }, { "updateServer", server.getBaseURL() } });
        // Requests from earlier rounds stay in the server's list, so the count is taken before
        // this round.
        const auto asked = server.getRequests().size();
        processor = std::make_unique<ThornvaleAudioProcessor>();

        EXPECT_TRUE (updater().isWaitingToStart());
        EXPECT_EQ (updater().getQuery(), nullptr) << "nothing before the delay";
        EXPECT_EQ (processor->getVersionQuery().code, UpdateOffer::noInformation);

        runCheck();
        const auto result = processor->getVersionQuery();
        EXPECT_EQ (result.code, UpdateOffer::pluginUpdateAvailable);
        // 1.0.71 packed as major << 16 | minor << 8 | patch: 0x01 << 16 | 0x00 << 8 | 0x47 (71) =
        // 0x010047.
        EXPECT_EQ (result.version, 0x010047);
        EXPECT_EQ (result.properties.getValue ("firmwareURL"), "https://x.test/fw.zip");

        const auto* query = updater().getQuery();
        // A second end of the delay must neither start a new query nor send a second request.
        updater().timerCallback();
        EXPECT_EQ (updater().getQuery(), query) << "one query per instance";
        EXPECT_EQ (server.getRequests().size(), asked + 1);

        processor.reset();
    }
}

TEST_F (OnlineCheckTest, TheSettingIsReadAgainWhenTheDelayEnds)
{
    allowCheck();
    processor = std::make_unique<ThornvaleAudioProcessor>();
    ASSERT_TRUE (updater().isWaitingToStart());

    // Changing the live settings after construction shows the value is read when the delay ends,
    // not when the instance starts.
    processor->getSettingsFile()->setValue ("checkForUpdates", false);   // turned off meanwhile
    updater().timerCallback();
    EXPECT_EQ (updater().getQuery(), nullptr);
    EXPECT_FALSE (updater().isWaitingToStart());
}

TEST_F (OnlineCheckTest, TheServerIsTheMakersUnlessTheSettingsNameAnother)
{
    writeSettings ({ { "updateServer", juce::var() } });
    processor = std::make_unique<ThornvaleAudioProcessor>();
    EXPECT_EQ (updater().getUpdateServer(), "https://updates.marrowfield.audio");
    processor.reset();

    writeSettings ({ { "updateServer", " " } });
    processor = std::make_unique<ThornvaleAudioProcessor>();
    EXPECT_EQ (updater().getUpdateServer(), "https://updates.marrowfield.audio");
    processor.reset();

    writeSettings ({ { "updateServer", "http://localhost:8080/mirror" } });
    processor = std::make_unique<ThornvaleAudioProcessor>();
    EXPECT_EQ (updater().getUpdateServer(), "http://localhost:8080/mirror");
}

TEST_F (OnlineCheckTest, ThePedalsFirmwareIsComparedWithTheOneCarried)
{
    SimulatedPedal::Options options;
    options.firmwareVersion = 0x010202;   // older than the 1.2.3 the plug-in carries
    addPedal ("TVL-5EED", options);
    // Offering the plug-in's own version 1.0.70 keeps a plug-in offer from taking precedence, so
    // the pedal's firmware decides the code.
    serveManifest ("1.0.70");
    allowCheck();
    processor = std::make_unique<ThornvaleAudioProcessor>();
    runCheck();

    EXPECT_EQ (processor->getVersionQuery().code, UpdateOffer::upToDate) << "no pedal yet";

    processor->getDeviceManager().scanForDevices();
    processor->getSession().setUsbDevice ("TVL-5EED", UsbDevice::control);
    // The pedal counts only once its firmware version has been read, which this waits for.
    ASSERT_TRUE (pumpUntil (
        [this]
        {
            auto* pedal = processor->getDevice();
            return pedal != nullptr && pedal->getFirmwareVersion() != 0;
        }));

    const auto result = processor->getVersionQuery();
    EXPECT_EQ (result.code, UpdateOffer::firmwareUpdateRequired);
    // The version required is the carried 1.2.3, not a newer one from the manifest.
    EXPECT_EQ (result.version, 0x010203);
}

TEST_F (OnlineCheckTest, DestroyingTheInstanceWhileItAsksWaitsOnlyForTheRequestsTimeOut)
{
    LoopbackHttpServer::Response silent;
    silent.stallBeforeHeaders = true;
    silent.stallMs = 30000;
    // Stalling 30 s before the headers keeps the request open well past the check's own time-out.
    server.serve (manifestPath, silent);
    allowCheck();
    processor = std::make_unique<ThornvaleAudioProcessor>();

    updater().timerCallback();
    ASSERT_TRUE (pumpUntil ([this] { return server.getRequests().size() == 1; }, 4000));
    EXPECT_EQ (processor->getVersionQuery().code, UpdateOffer::noInformation) << "while it asks";

    const auto start = juce::Time::getMillisecondCounter();
    processor.reset();
    // The counter is in milliseconds; the difference is cast to int to compare with stopTimeoutMs.
    const auto waited = (int) (juce::Time::getMillisecondCounter() - start);

    // Without its own time-out the request would hold the worker past the stop time-out (which
    // then kills the thread).
    EXPECT_LT (waited, UpdateCheckTask::stopTimeoutMs / 2);
}
