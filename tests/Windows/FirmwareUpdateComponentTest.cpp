/*
 * Drives the firmware update dialog end to end on a window with no display. Each case builds a
 * processor and a DialogHost, then opens the dialog in one of two ways: with an empty offer, so it
 * runs its own check against the loopback server, or at a given UpdateOffer. It then clicks
 * buttons by their text and pumps the message loop until the dialog's State changes. Pedals are
 * SimulatedPedal instances with chosen firmware versions and restart delays, and dropped files are
 * written into the test home folder. The fixture owns server, window, processor and dialogs, and
 * releases the dialog host before the window it was built on.
 */
#include "SimulatedPedalTestBase.h"
#include "HeadlessWindow.h"
#include "LoopbackHttpServer.h"
#include "PluginProcessor.h"
#include "Presets/PresetBackup.h"
#include "Updates/FirmwareImage.h"
#include "Updates/Version.h"
#include "Devices/FirmwareFormat.h"
#include "Windows/DialogHost.h"
#include "Windows/FirmwareUpdateComponent.h"

// The update dialog on a window with no display, clicked with the mouse, against the loopback
// update server and the simulated pedal's bootloader. The minute's wait for a bootloader is the
// update's timer callback, called when the test says; one update sends the embedded image at
// real pace.

namespace
{
    using State = FirmwareUpdateComponent::State;

    // Packed one byte per part: the downgrade text in this file reads 0x020000 as v2.0.0 and this
    // value as v1.3.0.
    constexpr int shortVersion = 0x010300;   // 1.3.0, the short firmware

    /** A short firmware of version 1.3.0: 19 blocks and the last message. */
    juce::MemoryBlock shortFirmware()
    {
        // Nineteen payload blocks; the downloaded-firmware case counts 20 boot messages at the
        // pedal, these 19 plus the last message.
        return FirmwareFormat::buildPayload (FirmwareFormat::makeCode (shortVersion, 3, 400), shortVersion, 19);
    }

    // The content becomes the only entry of a zip archive, as the download route serves it. The
    // MemoryInputStream keeps its own copy of the bytes, and the builder takes ownership of the
    // stream.
    juce::MemoryBlock zipHolding (const juce::String& entryName, const juce::MemoryBlock& content)
    {
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (content.getData(), content.getSize(), true), 9, entryName,
                          juce::Time (2024, 0, 1, 12, 0));
        juce::MemoryOutputStream out;
        builder.writeToStream (out, nullptr);
        return out.getMemoryBlock();
    }

    // Builds an offer as the processor's check would hand it. Each manifest pair goes into
    // properties, where the dialog finds keys such as firmwareURL and pluginInfoURL.
    UpdateOffer offer (int code, int version, const std::vector<std::pair<juce::String, juce::String>>& manifest = {})
    {
        UpdateOffer q;
        q.code = code;
        q.version = version;

        for (const auto& [key, value] : manifest)
            q.properties.setValue (key, value);

        return q;
    }

    // Offers no newer plug-in and firmware 1.2.3, the embedded image's version. A pedal on 1.2.0
    // is therefore offered the embedded image ("v1.2.3"), while one already on the embedded
    // version sees "Already up-to-date".
    const char* const upToDateManifest = R"({"pluginVersion": "1.0.70", "firmwareVersion": "1.2.3"})";
}

class FirmwareUpdateDialogTest : public SimulatedPedalTestBase
{
protected:
    // The server must be listening before any settings URL points at it. The 480 by 660 window is
    // the size from which the dialog's bounds (38, 196, 403, 267) are derived.
    void SetUp() override
    {
        SimulatedPedalTestBase::SetUp();
        ASSERT_TRUE (server.isListening());
        // The dialog host is built on this window, so the window must outlive every DialogHost
        // made in a test.
        window = std::make_unique<HeadlessWindow> (juce::Rectangle<int> (0, 0, 480, 660));
        makeProcessor();
    }

    void TearDown() override
    {
        dialogs.reset();
        processor.reset();
        window.reset();
        SimulatedPedalTestBase::TearDown();
    }

    // Any dialog is dropped before the processor it was shown with is replaced, and a new host is
    // made last.
    void makeProcessor()
    {
        dialogs.reset();
        processor = std::make_unique<ThornvaleAudioProcessor>();
        // Without this the processor's own delayed check could also hit the server, and the
        // request counts (requestsBefore + 1, exactly 1 or 2) would not hold.
        processor->getOnlineUpdater().cancelWaiting();   // only the dialog asks here
        settings().setValue (UpdateCheck::updateServerKey, server.getBaseURL());
        processor->getDeviceManager().scanForDevices();
        // Both managers are scanned so a pedal is found in its normal stage and in its bootloader
        // stage.
        processor->getBootDeviceManager().scanForDevices();
        dialogs = std::make_unique<DialogHost> (*window);
    }

    SettingsFile& settings() { return *processor->getSettingsFile(); }

    /** A pedal with older firmware than the plug-in carries, restarting quickly. */
    SimulatedPedal& addOldPedal (int bootloaderRestartMs = 50, int firmwareVersion = 0x010200)
    {
        // The default firmware 1.2.0 is older than the embedded 1.2.3. A bootloaderRestartMs of -1
        // leaves the pedal restarting until finishRestart is called, as the two cases passing -1
        // rely on. The 50 ms pedal restart brings it back quickly after an update.
        SimulatedPedal::Options options;
        options.firmwareVersion = firmwareVersion;
        options.bootloaderRestartMs = bootloaderRestartMs;
        options.pedalRestartMs = 50;
        return addPedal ("TVL-5EED", options);
    }

    /** Takes the pedal in control mode and waits until it has sent its presets. */
    void take()
    {
        // Pedals are added after makeProcessor's scan, so they must be found again here before the
        // session can select one.
        processor->getDeviceManager().scanForDevices();
        processor->getSession().setUsbDevice ("TVL-5EED", UsbDevice::control);
        // Waits up to 5 s until there is a device and the session has read the pedal's preset
        // table.
        ASSERT_TRUE (
            pumpUntil ([this]
                       { return processor->getDevice() != nullptr && processor->getSession().hasReadPresetTable(); },
                       5000));
    }

    void open (UpdateOffer query = {})
    {
        // An empty offer starts the dialog in checking and makes it ask the server itself. A
        // filled one opens it straight at that offer, with getOnlineCheck() left null.
        FirmwareUpdateComponent::show (*dialogs, *processor, std::move (query), settings());
        ASSERT_NE (dialog(), nullptr);
    }

    // clang-format off
    FirmwareUpdateComponent* dialog() const   { return dynamic_cast<FirmwareUpdateComponent*> (dialogs->getCurrentBox()); }
    // These helpers dereference dialog(), which is null when no box shows or the box is another
    // kind. Call them only while an update dialog is up.
    juce::String body() const                 { return dialog()->getMessageLabel().getText(); }
    juce::String title() const                { return dialog()->getTitleLabel().getText(); }
    // clang-format on

    juce::StringArray buttonTexts() const
    {
        juce::StringArray texts;
        for (auto* b : dialog()->getButtons())
            texts.add (b->getButtonText());
        return texts;
    }

    /** The dialog's button with that text, clicked with the mouse. */
    void click (const juce::String& text)
    {
        // Clicks the first button whose text matches exactly, through the window's mouse events.
        for (auto* b : dialog()->getButtons())
            if (b->getButtonText() == text)
                return window->click (*b);

        // When no button matches, the failure lists the texts that were there; FAIL() also returns
        // from this void helper.
        FAIL() << "no button \"" << text << "\" in " << buttonTexts().joinIntoString (", ");
    }

    bool waitForState (State state, int timeoutMs = 5000)
    {
        // dialog() may be briefly null while pumping, so it is checked before getState(). The pump
        // is what lets the asynchronous check, download and update report back.
        return pumpUntil ([&] { return dialog() != nullptr && dialog()->getState() == state; }, timeoutMs);
    }

    juce::File writeFile (const juce::String& name, const juce::MemoryBlock& data)
    {
        // Any earlier file of the same name in the home folder is overwritten, so the cases can
        // reuse names.
        auto file = home.getFolder().getChildFile (name);
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }

    void drop (const juce::File& file)
    {
        // Calls the drag-and-drop entry points in the order a real drag delivers them: interest,
        // enter, drop. The assert stops the case at once if the dialog refuses the file.
        const juce::StringArray files { file.getFullPathName() };
        ASSERT_TRUE (dialog()->isInterestedInFileDrag (files));
        dialog()->fileDragEnter (files, 10, 10);
        dialog()->filesDropped (files, 10, 10);
    }

    LoopbackHttpServer server;
    std::unique_ptr<HeadlessWindow> window;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    std::unique_ptr<DialogHost> dialogs;
};

//==============================================================================
TEST_F (FirmwareUpdateDialogTest, TheCheckEndsUpToDateOrWithoutInformation)
{
    struct Case
    {
        const char* what;
        bool serverUp;
        State ends;
        juce::String text;
        juce::StringArray buttons;
    };

    // The second case's server is unreachable, so the check ends in noInformation and the server
    // counts no request.
    const Case cases[] = {
        { "nothing newer on offer", true, State::upToDate, "Already up-to-date", { "Close" } },
        { "no server",
          false,
          State::noInformation,
          "Unable to download version information.\nPlease go to www.marrowfield.audio to check\nfor updates.",
          { "Visit website", "Close" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The manifest is served afresh every round, but only the first case points the settings
        // at this server.
        server.clear();
        server.serve (UpdateCheckTask::manifestPath, 200, juce::String (upToDateManifest));
        // findClosedPort supplies a loopback port with nothing listening, so the connection fails
        // rather than returning an error page.
        settings().setValue (UpdateCheck::updateServerKey,
                             c.serverUp ? server.getBaseURL()
                                        : "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findClosedPort()));
        const auto requestsBefore = server.getRequests().size();
        open();

        // show() sets checking synchronously, so this holds before any pumping.
        EXPECT_EQ (dialog()->getState(), State::checking);
        EXPECT_EQ (title(), "Checking for updates");
        EXPECT_EQ (body(), "Checking online for new plugin & firmware updates...");
        EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Cancel" }));
        EXPECT_EQ (dialog()->getBounds(), juce::Rectangle<int> (38, 196, 403, 267));   // 480 − 77 by 660 × 1.2 / 3 + 3

        ASSERT_TRUE (waitForState (c.ends));
        EXPECT_EQ (title(), "Checking for updates");
        EXPECT_EQ (body(), c.text);
        EXPECT_EQ (buttonTexts(), c.buttons);
        ASSERT_NE (dialog()->getCheckToggle(), nullptr);
        EXPECT_EQ (dialog()->getCheckToggle()->getButtonText(), "Automatically check for updates");
        // The expected count is the count before plus 1 with the server up, and plus 0 for the
        // closed port.
        EXPECT_EQ (server.getRequests().size(), requestsBefore + (c.serverUp ? 1u : 0u));

        // Both end states include a "Close" button, and it dismisses the whole dialog.
        click ("Close");
        EXPECT_FALSE (dialogs->isShowing());
    }
}

TEST_F (FirmwareUpdateDialogTest, TheEmbeddedFirmwareIsInstalledAndThePedalComesBackWithIt)
{
    auto& pedal = addOldPedal();
    take();
    server.serve (UpdateCheckTask::manifestPath, 200, juce::String (upToDateManifest));
    open();

    ASSERT_TRUE (waitForState (State::offerEmbeddedFirmware));
    EXPECT_EQ (title(), "Firmware Update");
    EXPECT_EQ (body(), "Update pedal firmware to v1.2.3?");
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "OK", "Cancel" }));

    // Measured from the click so the printed figure covers the bootloader wait and the transfer,
    // not the check.
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();
    click ("OK");
    // The state changes within the click itself, and the pedal has already been told to enter its
    // bootloader once by then (next checks).
    ASSERT_EQ (dialog()->getState(), State::updating);
    EXPECT_TRUE (buttonTexts().isEmpty());   // an update cannot be cancelled
    EXPECT_NE (dialog()->getProgressBar(), nullptr);
    ASSERT_NE (dialog()->getUpdater(), nullptr);
    EXPECT_EQ (pedal.countReceived (PedalProtocol::systemGroup, PedalProtocol::enterBootloader), 1);

    // The presets went to a backup first, and the dialog says where.
    const auto backup = dialog()->getBackupFolder();
    EXPECT_TRUE (backup.isDirectory());
    EXPECT_EQ (backup.getParentDirectory(), PresetBackup::getBackupsFolder());
    ASSERT_NE (dialog()->getBackupLabel(), nullptr);
    EXPECT_TRUE (dialog()->getBackupLabel()->getText().endsWith (backup.getFileName()))
        << dialog()->getBackupLabel()->getText();

    // Starts below any real progress so jmax keeps the largest value seen. The updater can be
    // absent on a poll, so its progress is read only when present. The check after the wait wants
    // 1.0 within 0.01.
    double highestProgress = -1.0;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            if (auto* u = dialog()->getUpdater())
                highestProgress = juce::jmax (highestProgress, u->getProgress());

            return dialog()->getState() == State::finished;
        },
        40000));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) / 1000.0;

    EXPECT_TRUE (body().startsWith ("Update complete")) << body();
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "OK" }));
    EXPECT_NE (dialog()->getBackupLabel(), nullptr);   // still saying where the presets are
    EXPECT_NEAR (highestProgress, 1.0, 0.01);
    // Every message of the embedded image reached the pedal's bootloader, no more and no fewer.
    EXPECT_EQ (pedal.getBootMessagesReceived(), FirmwareImage::numMessages);
    std::cout << "[ figures  ] \"OK\" to \"Update complete\" with the embedded image: " << seconds << " s" << std::endl;

    // The pedal is back with the new firmware, and taken again.
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            // Once the pedal leaves the bootloader, the processor takes it again and reads its new
            // version.
            auto* d = processor->getDevice();
            return d != nullptr && d->getFirmwareVersion() == FirmwareImage::getFirmwareVersion();
        },
        5000));
    click ("OK");
    EXPECT_FALSE (dialogs->isShowing());
}

// Hosts close plug-in windows on their own. The update belongs to the instance: closing the
// window while it runs leaves it running, and a window opened later shows how it is doing.
TEST_F (FirmwareUpdateDialogTest, ClosingTheWindowLeavesTheUpdateRunningAndANewWindowShowsIt)
{
    auto& pedal = addOldPedal();
    take();
    // A required update at the embedded version opens at offerEmbeddedFirmware; the dropped short
    // file then replaces the image to be sent.
    open (offer (UpdateOffer::firmwareUpdateRequired, FirmwareImage::getFirmwareVersion()));
    drop (writeFile ("short.syx", shortFirmware()));
    click ("OK");
    // The body's "Updating..." marks the transfer as under way before the dialog is taken away.
    ASSERT_TRUE (pumpUntil ([&] { return body().startsWith ("Updating..."); }, 5000)) << body();
    const auto backup = dialog()->getBackupFolder();

    // Releasing the host removes the dialog as a closing plug-in window would; the update itself
    // is held by the processor's maintenance.
    dialogs.reset();   // the window goes, with its dialog

    // A window opened while it runs shows its progress, and its end when it comes.
    ASSERT_NE (processor->getMaintenance().getKeptFirmwareUpdate(), nullptr);
    dialogs = std::make_unique<DialogHost> (*window);
    // showKept attaches a new dialog to the update still held, carrying its backup folder along.
    FirmwareUpdateComponent::showKept (*dialogs, *processor, settings());
    ASSERT_NE (dialog(), nullptr);
    EXPECT_EQ (dialog()->getBackupFolder(), backup) << "it still says where the presets went";
    // The short firmware is only 20 messages, so it may already have finished by the time this
    // dialog appears.
    EXPECT_TRUE (dialog()->getState() == State::updating || dialog()->getState() == State::finished);
    dialogs.reset();   // and goes again

    ASSERT_TRUE (pumpUntil ([&] { return pedal.getStage() == SimulatedPedal::Stage::pedal; }, 10000));
    EXPECT_EQ (pedal.getFirmwareVersion(), shortVersion);
    // The update is done when it stops ticking, which can come just after the pedal is back.
    ASSERT_TRUE (
        pumpUntil ([this] { return ! processor->getMaintenance().getKeptFirmwareUpdate()->isTicking(); }, 2000));

    // The window opened after the end shows it, once.
    dialogs = std::make_unique<DialogHost> (*window);
    FirmwareUpdateComponent::showKept (*dialogs, *processor, settings());
    ASSERT_NE (dialog(), nullptr);
    EXPECT_EQ (dialog()->getState(), State::finished);
    EXPECT_TRUE (body().startsWith ("Update complete")) << body();
    // Showing the finished update hands it over, so the processor holds none afterwards and a
    // later window shows nothing.
    EXPECT_EQ (processor->getMaintenance().getKeptFirmwareUpdate(), nullptr);
}

// Only removing the instance itself stops an update, and the log says so.
TEST_F (FirmwareUpdateDialogTest, RemovingTheInstanceStopsItsUpdateAndSaysSo)
{
    // The pedal never finishes restarting, so the update is still waiting for it when the
    // processor goes.
    addOldPedal (-1);   // it never comes back by itself: the update waits for it
    take();
    open (offer (UpdateOffer::firmwareUpdateRequired, FirmwareImage::getFirmwareVersion()));
    click ("OK");
    ASSERT_EQ (dialog()->getState(), State::updating);

    // The dialog goes before the processor it was shown with, the same order TearDown uses.
    dialogs.reset();
    processor.reset();

    // The stop is recorded in the plug-in log file in its default folder.
    const auto log = PluginLog::getDefaultFolder().getChildFile ("Thornvale.log");
    EXPECT_TRUE (
        log.loadFileAsString().contains ("Firmware update stopped: the plug-in instance was removed while it ran"))
        << log.getFullPathName();
}

TEST_F (FirmwareUpdateDialogTest, ADownloadedFirmwareIsInstalled)
{
    // Already on the embedded version, so only the manifest's newer 1.3.0 with its firmwareURL can
    // be offered.
    auto& pedal = addOldPedal (50, FirmwareImage::getFirmwareVersion());   // as new as the plug-in's own
    take();
    server.serve ("/releases/fw.zip", 200, zipHolding ("firmware.syx", shortFirmware()));
    server.serve (UpdateCheckTask::manifestPath, 200,
                  juce::String (R"({"pluginVersion": "1.0.70", "firmwareVersion": "1.3.0", "firmwareURL": ")")
                      + server.getBaseURL() + "/releases/fw.zip\"}");
    open();

    ASSERT_TRUE (waitForState (State::offerOnlineFirmware));
    EXPECT_EQ (body(), "Download & update pedal firmware to v1.3.0?");
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "OK", "Cancel" }));

    click ("OK");
    EXPECT_EQ (dialog()->getState(), State::downloading);
    EXPECT_EQ (title(), "Firmware Update");
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Cancel" }));

    // The download is followed by the transfer, which must then end in finished within 10 s.
    ASSERT_TRUE (waitForState (State::updating));
    ASSERT_TRUE (waitForState (State::finished, 10000)) << body();
    EXPECT_TRUE (body().startsWith ("Update complete")) << body();
    // 19 blocks of shortFirmware plus the last message.
    EXPECT_EQ (pedal.getBootMessagesReceived(), 20);
    EXPECT_TRUE (pumpUntil ([&] { return pedal.getStage() == SimulatedPedal::Stage::pedal; }));
    EXPECT_EQ (pedal.getFirmwareVersion(), shortVersion);

    const auto requests = server.getRequests();
    // First the manifest from the dialog's check, then the archive.
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[1].path, "/releases/fw.zip");
}

TEST_F (FirmwareUpdateDialogTest, AFailedDownloadOffersClose)
{
    auto& pedal = addOldPedal (50, FirmwareImage::getFirmwareVersion());
    take();
    server.serve ("/releases/fw.zip", 404, juce::String ("gone"));
    // Opened at an online offer whose URL answers 404.
    open (offer (UpdateOffer::firmwareUpdateAvailable, shortVersion,
                 { { "firmwareURL", server.getBaseURL() + "/releases/fw.zip" } }));

    // Opened at the offer: no online check.
    EXPECT_EQ (dialog()->getState(), State::offerOnlineFirmware);
    EXPECT_EQ (dialog()->getOnlineCheck(), nullptr);

    click ("OK");
    ASSERT_TRUE (waitForState (State::downloadFailed));
    EXPECT_EQ (body(), "Download failed");
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Close" }));
    // A failed download never puts the pedal into its bootloader, and the only request made is for
    // the archive itself.
    EXPECT_EQ (pedal.countReceived (PedalProtocol::systemGroup, PedalProtocol::enterBootloader), 0);
    EXPECT_EQ (server.getRequests().size(), 1u);

    click ("Close");
    EXPECT_FALSE (dialogs->isShowing());
}

TEST_F (FirmwareUpdateDialogTest, ADroppedFileWaitsForABootloaderAndARetryFinishes)
{
    // The pedal never restarts by itself: the minute runs out, then it comes back in time for
    // the retry.
    auto& pedal = addOldPedal (-1);
    take();
    open (offer (UpdateOffer::firmwareUpdateRequired, FirmwareImage::getFirmwareVersion()));
    ASSERT_EQ (dialog()->getState(), State::offerEmbeddedFirmware);

    const auto file = writeFile ("short.syx", shortFirmware());
    drop (file);
    // A dropped file is named in the body by its full path and becomes what OK installs.
    EXPECT_EQ (body(), "Update pedal firmware from " + file.getFullPathName() + "?");
    // Dropping ends the highlight that entering the drag had turned on.
    EXPECT_FALSE (dialog()->isHighlighted());

    click ("OK");
    ASSERT_EQ (dialog()->getState(), State::updating);
    // The pedal has entered its bootloader and stays restarting, since it was added with -1.
    ASSERT_TRUE (pumpUntil ([&] { return pedal.getStage() == SimulatedPedal::Stage::restarting; }));
    auto* updater = dialog()->getUpdater();
    ASSERT_NE (updater, nullptr);
    ASSERT_TRUE (updater->isTimerRunning (FirmwareUpdateTask::waitForDeviceTimer));
    // Calling the timer callback directly stands in for the minute's wait running out, with no
    // real waiting.
    updater->timerCallback (FirmwareUpdateTask::waitForDeviceTimer);   // the minute is over

    ASSERT_TRUE (waitForState (State::updateTimedOut));
    EXPECT_TRUE (body().startsWith ("Operation timeout\n\nDevice not found\nor not ready")) << body();
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Retry", "Cancel" }));
    // Even on time-out the dialog still shows where the presets were backed up.
    EXPECT_NE (dialog()->getBackupLabel(), nullptr);

    // Retry waits again, for the pedal's bootloader this time.
    ASSERT_TRUE (pumpUntil ([this] { return processor->getDevice() == nullptr; }, 3000));
    click ("Retry");
    ASSERT_EQ (dialog()->getState(), State::updating);
    ASSERT_NE (dialog()->getUpdater(), nullptr);
    EXPECT_TRUE (dialog()->getUpdater()->isTimerRunning (FirmwareUpdateTask::waitForDeviceTimer));
    // Brings the pedal up in its bootloader by hand; the boot device scan is run directly so the
    // waiting updater can find it.
    pedal.finishRestart();
    processor->getBootDeviceManager().scanForDevices();

    ASSERT_TRUE (waitForState (State::finished, 10000)) << body();
    EXPECT_TRUE (body().startsWith ("Update complete")) << body();
    EXPECT_TRUE (pumpUntil ([&] { return pedal.getStage() == SimulatedPedal::Stage::pedal; }));
    EXPECT_EQ (pedal.getFirmwareVersion(), shortVersion);   // the file's, not the embedded image's
}

TEST_F (FirmwareUpdateDialogTest, RefusedUpdatesLeaveThePedalAlone)
{
    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        juce::String says;
    };

    // Each case spoils the update after the dialog opens and before OK. The last one puts a file
    // at the backups folder's path and leaves it there, so any case after it would also be refused
    // at the backup.
    const Case cases[] = {
        { "a dropped file that is not pure SysEx (an image with its header)",
          [this]
          {
              // The full image, with its header, is not plain SysEx, so loading the file fails.
              const auto image = FirmwareFormat::buildImage (shortFirmware(), shortVersion);
              drop (writeFile ("image.syx", image));
          },
          "Failed to load update file" },
        { "a dropped file of SysEx that is no firmware of ours",
          [this] { drop (writeFile ("foreign.syx", juce::MemoryBlock ("\xF0\x43\x10\x4C\x00\xF7", 6))); },
          "The update is not firmware\nfor this pedal" },
        { "a dropped firmware that claims version 0.0.0",
          [this]
          {
              // A well-formed payload of 3 blocks that reports version 0.
              const auto payload = FirmwareFormat::buildPayload (FirmwareFormat::makeCode (0, 4, 300), 0, 3);
              drop (writeFile ("zero.syx", payload));
          },
          "The update's firmware\nhas no version" },
        { "a backup that cannot be written",
          [] { ASSERT_TRUE (PresetBackup::getBackupsFolder().replaceWithText ("in the way")); },
          "could not be backed up" },
    };

    auto& pedal = addOldPedal();
    take();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        open (offer (UpdateOffer::firmwareUpdateRequired, FirmwareImage::getFirmwareVersion()));
        c.prepare();
        click ("OK");

        // Refusals land in finished with their reason, and no updater is ever made, so no
        // bootloader request goes out.
        EXPECT_EQ (dialog()->getState(), State::finished);
        EXPECT_TRUE (body().contains (c.says)) << body();
        EXPECT_TRUE (body().endsWith ("The pedal was not updated.")) << body();
        EXPECT_EQ (buttonTexts(), juce::StringArray ({ "OK" }));
        EXPECT_EQ (dialog()->getUpdater(), nullptr);
        EXPECT_EQ (pedal.countReceived (PedalProtocol::systemGroup, PedalProtocol::enterBootloader), 0);
        click ("OK");
        EXPECT_FALSE (dialogs->isShowing());
    }
}

// Firmware older than the pedal's is installed only when the user says so, and then exactly the
// firmware that was checked, whatever became of the file meanwhile.
TEST_F (FirmwareUpdateDialogTest, OlderFirmwareIsInstalledOnlyWhenTheUserSaysSo)
{
    // The pedal on 2.0.0 is newer than the file's 1.3.0, so OK asks first instead of updating.
    auto& pedal = addOldPedal (50, 0x020000);
    take();
    const auto file = writeFile ("short.syx", shortFirmware());

    // The same file serves both rounds: first Cancel, then Downgrade.
    for (const bool downgrade : { false, true })
    {
        SCOPED_TRACE (downgrade ? "Downgrade" : "Cancel");
        open (offer (UpdateOffer::firmwareUpdateRequired, FirmwareImage::getFirmwareVersion()));
        drop (file);
        click ("OK");

        ASSERT_EQ (dialog()->getState(), State::confirmDowngrade);
        EXPECT_EQ (body(),
                   "The pedal runs firmware v2.0.0,\nnewer than this update's v1.3.0.\n\nInstall the older firmware?");
        EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Downgrade", "Cancel" }));
        EXPECT_EQ (dialog()->getUpdater(), nullptr);
        // Nothing is backed up before the user confirms the downgrade.
        EXPECT_FALSE (PresetBackup::getBackupsFolder().exists());

        if (! downgrade)
        {
            click ("Cancel");
            EXPECT_FALSE (dialogs->isShowing());
            // Pumping gives any late work time to run, so a stray bootloader request would show in
            // the count.
            pump (100);
            EXPECT_EQ (pedal.countReceived (PedalProtocol::systemGroup, PedalProtocol::enterBootloader), 0);
            continue;
        }

        // The file's bytes are spoilt after the check, yet the pedal ends on 1.3.0, so the
        // firmware sent is the one read before the question.
        ASSERT_TRUE (file.replaceWithText ("no firmware any more"));
        click ("Downgrade");
        ASSERT_EQ (dialog()->getState(), State::updating);
        ASSERT_TRUE (waitForState (State::finished, 10000)) << body();
        EXPECT_TRUE (body().startsWith ("Update complete")) << body();
        EXPECT_EQ (pedal.getFirmwareVersion(), shortVersion);
        EXPECT_EQ (processor->getDevice()->getFirmwareVersion(), shortVersion);
    }
}

TEST_F (FirmwareUpdateDialogTest, OnlyOneSyxFileOnTheFirmwareOfferIsTaken)
{
    struct Case
    {
        const char* what;
        int code;
        juce::StringArray files;
        bool taken;
    };

    // None of these paths is written; in the taken case the dialog accepts the path and names it
    // without reading the file.
    const auto folder = home.getFolder().getFullPathName();
    const Case cases[] = {
        { "one .syx file on the offer", UpdateOffer::firmwareUpdateRequired, { folder + "/fw.syx" }, true },
        { "two files", UpdateOffer::firmwareUpdateRequired, { folder + "/a.syx", folder + "/b.syx" }, false },
        { "an upper-case SYX", UpdateOffer::firmwareUpdateRequired, { folder + "/FW.SYX" }, false },
        { "another extension", UpdateOffer::firmwareUpdateRequired, { folder + "/fw.zip" }, false },
        { "on the online offer", UpdateOffer::firmwareUpdateAvailable, { folder + "/fw.syx" }, false },
        { "on the plug-in offer", UpdateOffer::pluginUpdateAvailable, { folder + "/fw.syx" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        open (offer (c.code, 0x010300));
        auto& d = *dialog();
        // The plain background is recorded before the drag so the highlight's grey can be told
        // apart from it and seen undone.
        const auto plainBackground = d.getBackgroundColour();
        const auto bodyBefore = body();

        EXPECT_EQ (d.isInterestedInFileDrag (c.files), c.taken);
        d.fileDragEnter (c.files, 5, 5);
        EXPECT_EQ (d.isHighlighted(), c.taken);
        EXPECT_EQ (d.getBackgroundColour(), c.taken ? juce::Colours::grey : plainBackground);
        d.fileDragExit (c.files);
        EXPECT_FALSE (d.isHighlighted());
        EXPECT_EQ (d.getBackgroundColour(), plainBackground);

        d.fileDragEnter (c.files, 5, 5);
        // Dropping clears the highlight in every case. Only the taken case changes the update file
        // and the body; the rest leave the body as it was.
        d.filesDropped (c.files, 5, 5);
        EXPECT_FALSE (d.isHighlighted());
        EXPECT_EQ (d.getUpdateFile(), c.taken ? c.files[0] : juce::String());
        EXPECT_EQ (body(), c.taken ? "Update pedal firmware from " + c.files[0] + "?" : bodyBefore);
        // Each round closes its dialog so the next open starts fresh.
        dialogs->close();
    }
}

TEST_F (FirmwareUpdateDialogTest, CancelWhileDownloadingClosesAndStopsTheDownload)
{
    // The archive's body never comes.
    LoopbackHttpServer::Response stalled;
    stalled.body = zipHolding ("firmware.syx", shortFirmware());
    // The headers go out but the body stalls at its first byte for a minute, far longer than the
    // case waits.
    stalled.stallAtBodyByte = 0;
    stalled.stallMs = 60000;
    server.serve ("/releases/fw.zip", stalled);
    open (offer (UpdateOffer::firmwareUpdateAvailable, shortVersion,
                 { { "firmwareURL", server.getBaseURL() + "/releases/fw.zip" } }));

    click ("OK");
    ASSERT_EQ (dialog()->getState(), State::downloading);
    // Waits until the request has arrived and the download thread is running, and the pump that
    // follows leaves it inside the stall.
    ASSERT_TRUE (
        pumpUntil ([this] { return server.getRequests().size() == 1 && dialog()->getDownload()->isThreadRunning(); }));
    pump (300);

    const auto before = juce::Time::getMillisecondCounterHiRes();
    click ("Cancel");
    // Measures how long the click takes, which includes stopping the download thread.
    const auto closingMs = juce::Time::getMillisecondCounterHiRes() - before;
    EXPECT_FALSE (dialogs->isShowing());
    // Stopped by its own check, not given up on after the stop time-out.
    EXPECT_LT (closingMs, FirmwareDownloadTask::stopTimeoutMs / 2);
    std::cout << "[ figures  ] \"Cancel\" during a stalled download closed the dialog in " << closingMs << " ms"
              << std::endl;
}

TEST_F (FirmwareUpdateDialogTest, TheToggleWritesTheSettingAtOnce)
{
    struct Case
    {
        int code;
        State state;
        juce::var stored;   // void: not in the settings yet
    };

    const Case cases[] = {
        { UpdateOffer::firmwareUpdateRequired, State::offerEmbeddedFirmware, {} },
        { UpdateOffer::firmwareUpdateAvailable, State::offerOnlineFirmware, false },
        { UpdateOffer::pluginUpdateAvailable, State::pluginUpdate, true },
    };

    // Reads the settings file anew from disk, so the result shows what was saved, not only what
    // the open SettingsFile holds. A missing key comes back as void.
    auto onDisk = [this]
    {
        juce::PropertiesFile reread (settings().getFile(), juce::PropertiesFile::Options());
        return reread.containsKey (UpdateCheck::checkForUpdatesKey)
                 ? juce::var (reread.getBoolValue (UpdateCheck::checkForUpdatesKey))
                 : juce::var();
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.state);
        if (c.stored.isVoid())
            settings().removeValue (UpdateCheck::checkForUpdatesKey);
        else
            settings().setValue (UpdateCheck::checkForUpdatesKey, c.stored);
        // The starting value, or its absence, is written to disk before the dialog opens.
        ASSERT_TRUE (settings().save());

        open (offer (c.code, 0x010300));
        ASSERT_EQ (dialog()->getState(), c.state);
        auto* toggle = dialog()->getCheckToggle();
        ASSERT_NE (toggle, nullptr);
        // A missing key counts as on; the getBoolValue default of true below follows the same
        // rule.
        const bool initially = c.stored.isVoid() || (bool) c.stored;
        EXPECT_EQ (toggle->getToggleState(), initially);

        window->click (*toggle);
        EXPECT_EQ (toggle->getToggleState(), ! initially);
        EXPECT_EQ (settings().getBoolValue (UpdateCheck::checkForUpdatesKey, true), ! initially);
        // One click both flips the value and saves it: the disk already holds the new value with
        // no separate save.
        EXPECT_EQ (onDisk(), juce::var (! initially));

        window->click (*toggle);
        EXPECT_EQ (onDisk(), juce::var (initially));
        dialogs->close();
    }
}

TEST_F (FirmwareUpdateDialogTest, VisitWebsiteOpensTheInfoPageOnlyWhenItIsAPlainWebAddress)
{
    const auto ours = juce::String (FirmwareUpdateComponent::defaultInfoURL);
    // The given address is opened unchanged only in the first two cases. A missing one, another
    // scheme, an empty host, ';', '$(' or a query joined with '&' all open defaultInfoURL instead.
    const std::pair<juce::String, juce::String> cases[] = {
        { "https://www.marrowfield.audio/thornvale/1.0.71", "https://www.marrowfield.audio/thornvale/1.0.71" },
        { "http://example.com/release-notes#v1.0.71", "http://example.com/release-notes#v1.0.71" },
        { {}, ours },
        { "file:///etc/passwd", ours },
        { "javascript:alert(1)", ours },
        { "https://example.com/;touch /tmp/x", ours },
        { "https://example.com/$(reboot)", ours },
        { "https://example.com/?a=1&b=2", ours },
        { "https:///local", ours },
    };

    for (const auto& [given, opened] : cases)
    {
        SCOPED_TRACE (given);
        std::vector<std::pair<juce::String, juce::String>> manifest;
        if (given.isNotEmpty())
            manifest.push_back ({ "pluginInfoURL", given });

        // The offer is a plug-in update to 1.0.71, packed the same way as the firmware versions.
        open (offer (UpdateOffer::pluginUpdateAvailable, Version::fromString ("1.0.71").getPacked(), manifest));
        EXPECT_EQ (title(), "Plugin Update");
        EXPECT_EQ (body(), "Plugin update v1.0.71 is available.\nPlease go to www.marrowfield.audio to download\nand "
                           "install this update.");
        EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Visit website", "Close" }));

        juce::StringArray launched;
        // Replaces the browser launch with a recorder, so the click reports the address it would
        // open and no browser starts.
        dialog()->openInBrowser = [&launched] (const juce::URL& url) { launched.add (url.toString (true)); };
        click ("Visit website");
        EXPECT_EQ (launched, juce::StringArray ({ opened }));
        EXPECT_FALSE (dialogs->isShowing());
    }
}
