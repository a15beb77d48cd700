/*
 * Runs whole firmware updates and factory resets against simulated pedals. A
 * ThornvaleAudioProcessor finds the pedal, PedalMaintenance or a directly made FirmwareUpdateTask
 * starts the update, and the pedal goes into its bootloader, takes the messages and restarts with
 * the new version. TaskRecorder stands in for the progress dialog and keeps the status texts
 * shown, so each test checks the user-visible sequence as well as what the pedal received.
 * Restarts and the long timer waits are ended by the test through finishRestart, scanForDevices
 * and direct timerCallback calls. Tasks and processors are released before the base fixture tears
 * down.
 */
#include "SimulatedPedalTestBase.h"
#include "PluginProcessor.h"
#include "Presets/PresetBackup.h"
#include "Updates/FirmwareImage.h"
#include "Devices/FirmwareFormat.h"
#include <thread>

using FirmwareSource = PedalMaintenance::FirmwareSource;

// Firmware updates against the simulated pedal and its bootloader. The waits that last a minute
// are driven through the timer callbacks; one update sends the embedded image at real pace.

namespace
{
    /** What a dialog would see of a task. */
    struct TaskRecorder : ThreadWithProgress::Listener
    {
        void setProgress (double p) override { progress = p; }
        /** Each text once, as it changes (the ticks before the worker's first status carry none). */
        void setStatusMessage (const juce::String& s) override
        {
            // Empty texts and repeats of the last entry are skipped, but a return to an earlier
            // text is kept: statuses A, B, A give three entries.
            if (s.isNotEmpty() && (statuses.isEmpty() || statuses[statuses.size() - 1] != s))
                statuses.add (s);
        }

        // clang-format off
        void threadStarted() override                               { ++started; }
        // Counts rather than flags; waitForEnd waits for completed to pass 0, and recorder = {}
        // resets it for the next task.
        void threadComplete (bool) override                         { ++completed; }
        // clang-format on

        juce::StringArray statuses;
        double progress = 0.0;
        int started = 0, completed = 0;
    };

    // Above both the 0x010200 the old pedals run and the embedded 0x010203, so a pedal reporting
    // it was updated from the short file, not from the image.
    constexpr int newVersion = 0x010300;   // 1.3.0, the short test image
}

class FirmwareUpdateTest : public SimulatedPedalTestBase
{
protected:
    // The task goes first, then the processor, and both before the base teardown, so neither is
    // still alive while the base cleans up.
    void TearDown() override
    {
        update.reset();
        processor.reset();
        SimulatedPedalTestBase::TearDown();
    }

    /** A pedal with an older firmware than the embedded image, restarting quickly. */
    SimulatedPedal& addOldPedal (const juce::String& name,
                                 SimulatedAudioIODevice::Pacing pacing = SimulatedAudioIODevice::Pacing::external)
    {
        // 0x010200 is below both update sources, so either one is an upgrade. The 50 ms restarts
        // end by themselves, unlike -1, which waits for the test's finishRestart.
        SimulatedPedal::Options options;
        options.firmwareVersion = 0x010200;
        options.bootloaderRestartMs = 50;
        options.pedalRestartMs = 50;
        options.audio.pacing = pacing;
        return pedals().addPedal (name, options);
    }

    /** A short firmware file of version 1.3.0 (20 messages). */
    juce::File writeShortFirmware (const juce::String& fileName = "short.syx")
    {
        // 400 code bytes over 19 blocks give 20 messages (blocks + 1), the count
        // APedalThatDoesNotComeBackFailsTheUpdate checks. The file is written into the fixture's
        // home folder.
        const auto code = FirmwareFormat::makeCode (newVersion, 3, 400);
        const auto payload = FirmwareFormat::buildPayload (code, newVersion, 19);
        auto file = home.getFolder().getChildFile (fileName);
        file.replaceWithData (payload.getData(), payload.getSize());
        return file;
    }

    // Both managers are scanned at once, so a pedal or bootloader added before the processor is
    // found before the test's first step. ABootloaderAlreadyThereIsUpdatedAtOnce relies on this
    // when it asserts one boot device straight after.
    void makeProcessor()
    {
        processor = std::make_unique<ThornvaleAudioProcessor>();
        processor->getDeviceManager().scanForDevices();
        processor->getBootDeviceManager().scanForDevices();
    }

    /** Takes the pedal and waits until it has answered and sent its presets. */
    void take (const juce::String& name, UsbDevice::Mode mode)
    {
        processor->getSession().setUsbDevice (name, mode);
        // The wait is for the presets to be read, not only for a device. "Thorn" is the simulated
        // pedal's first preset, the one the backup saves as "01 Thorn.mfp".
        ASSERT_TRUE (pumpUntil (
            [&]
            {
                return processor->getDevice() != nullptr && processor->getDevice()->getMode() == mode
                    && processor->getProgramName (1) == "Thorn";
            },
            5000));
    }

    /** Pumps until the task has told its end. */
    bool waitForEnd (int timeoutMs)
    {
        return pumpUntil ([this] { return recorder.completed > 0; }, timeoutMs);
    }

    // Gives an empty File unless exactly one backup folder exists, so comparing its result with an
    // expected folder also checks that no second backup was made.
    static juce::File onlyBackup()
    {
        const auto found = PresetBackup::getBackupsFolder().findChildFiles (juce::File::findDirectories, false);
        return found.size() == 1 ? found.getFirst() : juce::File();
    }

    std::unique_ptr<ThornvaleAudioProcessor> processor;
    std::unique_ptr<FirmwareUpdateTask> update;
    TaskRecorder recorder;
};

TEST_F (FirmwareUpdateTest, APedalStreamingAudioIsUpdatedAndTakenAgain)
{
    auto& pedal = addOldPedal ("TVL-5EED", SimulatedAudioIODevice::Pacing::ownThread);
    makeProcessor();
    // Prepared before take, so the audio-mode device can open its audio once taken.
    processor->prepareToPlay (48000.0, 512);
    take ("TVL-5EED", UsbDevice::audio);
    ASSERT_TRUE (pumpUntil ([this] { return processor->getDevice()->isAudioDeviceOpen(); }));
    EXPECT_EQ (processor->getDevice()->getFirmwareVersion(), 0x010200);

    std::atomic<bool> hosting { true };
    std::atomic<bool> finite { true };
    // A host thread feeds a one-sample impulse through processBlock every 10 ms for the whole
    // update. finite turns false for good if any block's magnitude comes out NaN or infinite while
    // the pedal leaves and returns.
    std::thread host (
        [&]
        {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;

            while (hosting)
            {
                block.clear();
                block.setSample (0, 0, 0.5f);
                processor->processBlock (block, midi);
                finite = finite && std::isfinite (block.getMagnitude (0, 512));
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });

    // Timed from the start call, so the figure covers the switch into the bootloader as well as
    // the sending.
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();
    auto started = processor->getMaintenance().startFirmwareUpdate (FirmwareSource::embeddedImage(), &recorder);
    ASSERT_NE (started.controller, nullptr) << started.error;
    EXPECT_TRUE (started.backupFolder.isDirectory());
    // The backup folder already exists and exactly one EnterBootloader was sent when the start
    // call returns.
    EXPECT_EQ (pedal.countReceived (PedalProtocol::systemGroup, PedalProtocol::enterBootloader), 1);

    EXPECT_TRUE (waitForEnd (30000));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) / 1000.0;
    hosting = false;
    host.join();

    EXPECT_EQ (started.controller->getOutcome(), TaskOutcome::complete);
    EXPECT_EQ (recorder.statuses,
               juce::StringArray ({ "Waiting for device...\n\nDO NOT UNPLUG PEDAL!",
                                    "Updating...\n\nDO NOT UNPLUG PEDAL!",
                                    "Restarting pedal...\n\nDO NOT UNPLUG PEDAL!", "Update complete" }));
    EXPECT_EQ (pedal.getBootMessagesReceived(), FirmwareImage::numMessages);
    EXPECT_EQ (pedal.getBootMessagesRefused(), 0);
    // Sending is paced at no less than 10 ms per message, so the 1121 messages cannot take under
    // 11.21 s; the 30 s wait above leaves room.
    EXPECT_GE (seconds, FirmwareImage::numMessages * 0.010);
    EXPECT_TRUE (finite);
    // Printed for reading only; the gap figure is not asserted.
    std::cout << "[ figures  ] EnterBootloader to \"Update complete\": " << seconds
              << " s; worst gap between two messages " << pedal.getWorstBootMessageGapMs() << " ms" << std::endl;

    // Back as a pedal with the new firmware, and taken again in audio mode.
    EXPECT_TRUE (pumpUntil (
        [&] { return processor->getDevice() != nullptr && processor->getDevice()->getMode() == UsbDevice::audio; },
        5000));
    ASSERT_NE (processor->getDevice(), nullptr);
    // The processor's view of the device and the pedal's own state must both report the image's
    // version.
    EXPECT_EQ (processor->getDevice()->getFirmwareVersion(), FirmwareImage::getFirmwareVersion());
    EXPECT_EQ (pedal.getFirmwareVersion(), FirmwareImage::getFirmwareVersion());
    EXPECT_TRUE (pumpUntil ([this] { return processor->getDevice()->isAudioDeviceOpen(); }));
    processor->releaseResources();
}

TEST_F (FirmwareUpdateTest, ABootloaderAlreadyThereIsUpdatedAtOnce)
{
    auto& pedal = addOldPedal ("TVL-0B0B");
    // enterBootloader followed by finishRestart leaves the pedal already in its bootloader before
    // the processor exists.
    pedal.enterBootloader();
    pedal.finishRestart();
    makeProcessor();
    ASSERT_EQ (processor->getBootDeviceManager().getDevices().size(), 1);

    auto started = processor->getMaintenance().startFirmwareUpdate (FirmwareSource::file (
                                                                        writeShortFirmware().getFullPathName()),
                                                                    &recorder);
    ASSERT_NE (started.controller, nullptr);
    EXPECT_EQ (started.backupFolder, juce::File());   // no pedal in use: nothing to back up
    // The waiting bootloader is taken inside the start call, so the wait-for-device timer is never
    // started.
    EXPECT_NE (started.controller->bootDevice.load(), nullptr);
    EXPECT_FALSE (started.controller->isTimerRunning (FirmwareUpdateTask::waitForDeviceTimer));

    EXPECT_TRUE (waitForEnd (5000));
    EXPECT_EQ (started.controller->getOutcome(), TaskOutcome::complete);
    EXPECT_EQ (pedal.countReceived (PedalProtocol::systemGroup, PedalProtocol::enterBootloader), 0);
    EXPECT_TRUE (pumpUntil ([&] { return pedal.getStage() == SimulatedPedal::Stage::pedal; }));
    EXPECT_EQ (pedal.getFirmwareVersion(), newVersion);
}

// Nothing sent is no update: a bootloader whose output does not open, or that refuses the
// messages, ends the update with a failure, never with "Update complete".
TEST_F (FirmwareUpdateTest, ABootloaderThatCannotBeReachedFailsTheUpdate)
{
    auto& pedal = addOldPedal ("TVL-0B0C");
    pedal.enterBootloader();
    pedal.finishRestart();
    // The bootloader's output cannot be opened, so the update has no way to send.
    pedal.setOutputRefused (true);
    makeProcessor();

    auto started = processor->getMaintenance().startFirmwareUpdate (FirmwareSource::file (
                                                                        writeShortFirmware().getFullPathName()),
                                                                    &recorder);
    ASSERT_NE (started.controller, nullptr);
    EXPECT_TRUE (waitForEnd (5000));
    EXPECT_EQ (started.controller->getOutcome(), TaskOutcome::failed);
    EXPECT_EQ (recorder.statuses[recorder.statuses.size() - 1],
               "Update failed\n\nThe pedal's bootloader\ncould not be opened");
    // Nothing arrived and the pedal still waits in its bootloader for firmware.
    EXPECT_EQ (pedal.getBootMessagesReceived(), 0);
    EXPECT_EQ (pedal.getStage(), SimulatedPedal::Stage::bootloader);
}

TEST_F (FirmwareUpdateTest, UnpluggingMidUpdateAbortsWithinOneMessageAndARetryFinishes)
{
    auto& pedal = addOldPedal ("TVL-0C0C");
    pedal.enterBootloader();
    pedal.finishRestart();
    const auto file = writeShortFirmware();

    // Made directly, without a processor: the task has its own boot device manager, which the test
    // scans by hand after the unplug.
    update = std::make_unique<FirmwareUpdateTask> (file.getFullPathName(), juce::MemoryBlock());
    update->addListener (&recorder);
    update->start();
    ASSERT_NE (update->bootDevice.load(), nullptr);

    // Waits for five messages so the unplug lands in the middle of sending.
    ASSERT_TRUE (pumpUntil ([&] { return pedal.getBootMessagesReceived() >= 5; }));
    pedal.unplug();
    // Counted after the unplug but before the scan that reports it; one more message may still
    // arrive, the one being sent when the scan ran.
    const auto sentBefore = pedal.getReceivedMessages().size();
    update->getBootDeviceManager().scanForDevices();   // the scan finds it gone
    EXPECT_TRUE (waitForEnd (2000));
    // An abort leaves the outcome at running, as the refused files in
    // FilesThatAreNotPureSysExAreRefusedBeforeAnythingIsSent do; the last status is what shows the
    // abort.
    EXPECT_EQ (update->getOutcome(), TaskOutcome::running);
    EXPECT_EQ (recorder.statuses[recorder.statuses.size() - 1], "Aborted");
    EXPECT_LE (pedal.getReceivedMessages().size(), sentBefore + 1);
    EXPECT_EQ (pedal.getStage(), SimulatedPedal::Stage::bootloader);   // still waiting for its firmware

    // Plugged back in, the bootloader takes a new update whole.
    pedal.replug();
    // Resets the statuses and counts, so waitForEnd waits for the second task's own end.
    recorder = {};
    update = std::make_unique<FirmwareUpdateTask> (file.getFullPathName(), juce::MemoryBlock());
    update->addListener (&recorder);
    update->start();
    EXPECT_TRUE (waitForEnd (5000));
    EXPECT_EQ (update->getOutcome(), TaskOutcome::complete);
    EXPECT_TRUE (pumpUntil ([&] { return pedal.getStage() == SimulatedPedal::Stage::pedal; }));
    EXPECT_EQ (pedal.getFirmwareVersion(), newVersion);
}

TEST_F (FirmwareUpdateTest, TheWaitForABootloaderEndsAfterAMinute)
{
    // A bootloader that appears at 59 s is used; at 61 s the update has already timed out; one
    // that never appears times out. The minute is the timer's callback, called when the test says.
    for (const int appearsAtSeconds : { 59, 61, -1 })
    {
        // Labels any failure with the second at which the bootloader appears in this round.
        SCOPED_TRACE (appearsAtSeconds);
        SimulatedPedal::Options options;
        options.bootloaderRestartMs = -1;   // its restart ends when the test says
        options.audio.pacing = SimulatedAudioIODevice::Pacing::external;
        auto& pedal = pedals().addPedal ("TVL-0D0D", options);
        makeProcessor();
        take ("TVL-0D0D", UsbDevice::control);

        recorder = {};
        auto started = processor->getMaintenance().startFirmwareUpdate (FirmwareSource::file (
                                                                            writeShortFirmware().getFullPathName()),
                                                                        &recorder);
        ASSERT_NE (started.controller, nullptr) << started.error;
        auto& controller = *started.controller;
        // Starting sends the pedal in use into its bootloader and starts the minute's wait in the
        // same call.
        EXPECT_TRUE (controller.isTimerRunning (FirmwareUpdateTask::waitForDeviceTimer));
        ASSERT_TRUE (pumpUntil ([&] { return pedal.getStage() == SimulatedPedal::Stage::restarting; }));

        auto bootloaderAppears = [&]
        {
            pedal.finishRestart();
            // The device scan must come first. While the processor still sees its pedal, a new
            // bootloader counts as another pedal's and is left alone, as
            // AnUpdateLeavesAnotherPedalsBootloaderAlone shows.
            processor->getDeviceManager().scanForDevices();   // its pedal ports are gone
            processor->getBootDeviceManager().scanForDevices();
        };

        if (appearsAtSeconds == 59)
            bootloaderAppears();

        // 60 s: the timer fires unless a bootloader came and stopped it.
        EXPECT_EQ (controller.isTimerRunning (FirmwareUpdateTask::waitForDeviceTimer), appearsAtSeconds != 59);

        // Calling the callback by hand stands for the minute passing; in the 59 round the timer
        // has already stopped, so nothing fires.
        if (controller.isTimerRunning (FirmwareUpdateTask::waitForDeviceTimer))
            controller.timerCallback (FirmwareUpdateTask::waitForDeviceTimer);

        if (appearsAtSeconds == 61)
            bootloaderAppears();

        EXPECT_TRUE (waitForEnd (5000));

        if (appearsAtSeconds == 59)
        {
            EXPECT_EQ (controller.getOutcome(), TaskOutcome::complete);
            EXPECT_EQ (recorder.statuses[recorder.statuses.size() - 1], "Update complete");
        }
        else
        {
            EXPECT_EQ (controller.getOutcome(), TaskOutcome::timedOut);
            EXPECT_EQ (recorder.statuses[recorder.statuses.size() - 1],
                       "Operation timeout\n\nDevice not found\nor not ready");
            // A timed-out update never sends, even when the bootloader comes later.
            EXPECT_EQ (pedal.getBootMessagesReceived(), 0);
            // The late bootloader is left free for the next update.
            for (auto* device : processor->getBootDeviceManager().getDevices())
                EXPECT_FALSE (device->hasListener());
        }

        // Controller, processor and pedals are released each round, so the next round adds
        // TVL-0D0D afresh.
        started.controller.reset();
        processor.reset();
        pedals().removeAllPedals();
    }
}

// "Update complete" once the pedal is back with the version it was sent, never merely once the
// messages went out: a pedal that does not come back fails the update when the wait is over.
TEST_F (FirmwareUpdateTest, APedalThatDoesNotComeBackFailsTheUpdate)
{
    SimulatedPedal::Options options;
    options.firmwareVersion = 0x010200;
    options.bootloaderRestartMs = 50;
    options.pedalRestartMs = -1;   // stays in its restart after the update
    options.audio.pacing = SimulatedAudioIODevice::Pacing::external;
    auto& pedal = pedals().addPedal ("TVL-0F0F", options);
    makeProcessor();
    take ("TVL-0F0F", UsbDevice::control);

    auto started = processor->getMaintenance().startFirmwareUpdate (FirmwareSource::file (
                                                                        writeShortFirmware().getFullPathName()),
                                                                    &recorder);
    ASSERT_NE (started.controller, nullptr) << started.error;
    auto& controller = *started.controller;
    // The version comes from the file and is known at start, before anything is sent.
    EXPECT_EQ (controller.getUpdateVersion(), newVersion);

    // Sent whole, the wait for the pedal starts; its 30 s end is the timer's callback.
    ASSERT_TRUE (pumpUntil ([&] { return controller.isTimerRunning (FirmwareUpdateTask::waitForPedalTimer); }, 5000));
    // All 20 messages of the short file arrived before the wait for the pedal began.
    EXPECT_EQ (pedal.getBootMessagesReceived(), 20);
    EXPECT_EQ (recorder.statuses[recorder.statuses.size() - 1], "Restarting pedal...\n\nDO NOT UNPLUG PEDAL!");
    EXPECT_EQ (controller.getOutcome(), TaskOutcome::running);

    // Firing the pedal timer by hand stands for its 30 s ending with the pedal still restarting.
    controller.timerCallback (FirmwareUpdateTask::waitForPedalTimer);
    EXPECT_TRUE (waitForEnd (2000));
    EXPECT_EQ (controller.getOutcome(), TaskOutcome::failed);
    EXPECT_EQ (recorder.statuses[recorder.statuses.size() - 1],
               "Update failed\n\nThe pedal did not come back\nafter the update");
    EXPECT_FALSE (recorder.statuses.contains ("Update complete"));
}

// Two instances update two pedals at once. A bootloader that appears while this update's pedal
// is still there is the other pedal's: the update that waits for its own leaves it to the other.
TEST_F (FirmwareUpdateTest, AnUpdateLeavesAnotherPedalsBootloaderAlone)
{
    SimulatedPedal::Options options;
    options.firmwareVersion = 0x010200;
    options.bootloaderRestartMs = -1;   // both restarts end when the test says
    options.audio.pacing = SimulatedAudioIODevice::Pacing::external;
    auto& mine = pedals().addPedal ("TVL-1111", options);
    auto& theirs = pedals().addPedal ("TVL-2222", options);
    makeProcessor();
    take ("TVL-1111", UsbDevice::control);
    // A second processor on the other pedal. hasReadPresetTable waits for the presets, as the
    // program-name check in take does.
    auto other = std::make_unique<ThornvaleAudioProcessor>();
    other->getSession().setUsbDevice ("TVL-2222", UsbDevice::control);
    ASSERT_TRUE (
        pumpUntil ([&] { return other->getDevice() != nullptr && other->getSession().hasReadPresetTable(); }, 5000));

    TaskRecorder otherRecorder;
    auto theirUpdate = other->getMaintenance().startFirmwareUpdate (FirmwareSource::file (
                                                                        writeShortFirmware().getFullPathName()),
                                                                    &otherRecorder);
    ASSERT_NE (theirUpdate.controller, nullptr) << theirUpdate.error;
    ASSERT_TRUE (pumpUntil ([&] { return theirs.getStage() == SimulatedPedal::Stage::restarting; }));
    // Only this processor's device manager is rescanned; mine is still present in it.
    processor->getDeviceManager().scanForDevices();   // their pedal has gone into its bootloader

    // Ours starts now (the later listener, asked first), and theirs comes up before ours has left.
    auto myUpdate = processor->getMaintenance().startFirmwareUpdate (FirmwareSource::file (
                                                                         writeShortFirmware().getFullPathName()),
                                                                     &recorder);
    ASSERT_NE (myUpdate.controller, nullptr) << myUpdate.error;
    // Theirs comes up while mine is still a plugged-in pedal, and only this processor's boot scan
    // is run. Ours must leave it alone, and the other instance still picks it up and finishes.
    theirs.finishRestart();
    processor->getBootDeviceManager().scanForDevices();

    EXPECT_EQ (myUpdate.controller->bootDevice.load(), nullptr);
    EXPECT_NE (theirUpdate.controller->bootDevice.load(), nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return otherRecorder.completed > 0; }, 5000));
    EXPECT_EQ (theirUpdate.controller->getOutcome(), TaskOutcome::complete);
    EXPECT_EQ (theirs.getFirmwareVersion(), newVersion);
    EXPECT_EQ (mine.getBootMessagesReceived(), 0);
    EXPECT_EQ (recorder.completed, 0);   // still waiting for its own

    // Each controller is released before the processor that started it.
    myUpdate.controller.reset();
    theirUpdate.controller.reset();
    other.reset();
}

TEST_F (FirmwareUpdateTest, FilesThatAreNotPureSysExAreRefusedBeforeAnythingIsSent)
{
    auto& pedal = addOldPedal ("TVL-0E0E");
    pedal.enterBootloader();
    pedal.finishRestart();

    const auto withHeader = home.getFolder().getChildFile ("image.fw");
    withHeader.replaceWithData ("TVLI", 4);
    const auto truncated = home.getFolder().getChildFile ("cut.syx");
    truncated.replaceWithData ("\xF0\x7D\x54", 3);

    // Every file fails to load with the same text. An empty path falls back to the given two-byte
    // block, which has no F7 end and fails as an image instead.
    const std::pair<juce::String, juce::String> cases[] = {
        { withHeader.getFullPathName(), "Failed to load update file" },
        { truncated.getFullPathName(), "Failed to load update file" },
        { home.getFolder().getChildFile ("missing.syx").getFullPathName(), "Failed to load update file" },
        { home.getFolder().getFullPathName(), "Failed to load update file" },   // a folder
        { {}, "Failed to load firmware image" },                                // no file, no image
    };

    for (auto& [file, status] : cases)
    {
        recorder = {};
        // The bootloader is already waiting, so anything wrongly let through would reach it at
        // once.
        update = std::make_unique<FirmwareUpdateTask> (file, juce::MemoryBlock ("\xF0\x01", 2));
        update->addListener (&recorder);
        update->start();
        EXPECT_TRUE (waitForEnd (2000)) << file;
        EXPECT_EQ (recorder.statuses, juce::StringArray (status)) << file;
        // A refused file ends the task with its outcome left at running, and the only status shown
        // is the refusal.
        EXPECT_EQ (update->getOutcome(), TaskOutcome::running) << file;
        update.reset();
    }

    // The bootloader neither took nor refused anything: no message reached it.
    EXPECT_EQ (pedal.getBootMessagesReceived() + pedal.getBootMessagesRefused(), 0);
}

TEST_F (FirmwareUpdateTest, ABadFileNeverSendsThePedalInUseIntoItsBootloader)
{
    auto& pedal = addOldPedal ("TVL-5EED");
    makeProcessor();
    take ("TVL-5EED", UsbDevice::control);

    const auto bad = home.getFolder().getChildFile ("bad.syx");
    // A SysEx start with no end, so the split itself fails.
    bad.replaceWithData ("\xF0\x01", 2);
    auto started = processor->getMaintenance().startFirmwareUpdate (FirmwareSource::file (bad.getFullPathName()),
                                                                    &recorder);
    // No controller and no backups folder: the file is judged before the pedal is backed up or
    // touched, and 100 ms later it has still not been sent into its bootloader.
    EXPECT_EQ (started.controller, nullptr);
    EXPECT_EQ (started.error, "Failed to load update file");
    EXPECT_FALSE (PresetBackup::getBackupsFolder().exists());
    pump (100);
    EXPECT_EQ (pedal.countReceived (PedalProtocol::systemGroup, PedalProtocol::enterBootloader), 0);
    EXPECT_NE (processor->getDevice(), nullptr);
    EXPECT_EQ (pedal.getStage(), SimulatedPedal::Stage::pedal);
}

//==============================================================================
TEST_F (FirmwareUpdateTest, ThePedalsPresetsAreBackedUpFirstAndNeverOverwritten)
{
    addOldPedal ("TVL-5EED");
    makeProcessor();
    take ("TVL-5EED", UsbDevice::control);

    juce::File first, second;
    ASSERT_TRUE (processor->getMaintenance().backupPresets (first).wasOk());
    ASSERT_TRUE (processor->getMaintenance().backupPresets (second).wasOk());   // the same second, most likely
    EXPECT_NE (first, second);

    // Two backups in the same second collide on the name, and the second gets " (2)"; otherwise
    // the names differ on their own.
    if (second.getFileName().startsWith (first.getFileName()))
        EXPECT_EQ (second.getFileName(), first.getFileName() + " (2)");
    EXPECT_TRUE (first.getFileName().startsWith ("TVL-5EED 20"));
    // One .mfp file per slot, named with the two-digit slot number and the preset's name.
    EXPECT_EQ (first.findChildFiles (juce::File::findFiles, false, "*.mfp").size(), 10);
    EXPECT_TRUE (first.getChildFile ("01 Thorn.mfp").existsAsFile());
    EXPECT_TRUE (first.getChildFile ("10 Bracken.mfp").existsAsFile());

    PresetTable restored;
    ASSERT_TRUE (PresetBackup::read (second, restored).wasOk());

    // Each slot of the second backup, read back, must match the pedal's hardware preset byte for
    // byte over PRESET::size bytes.
    for (int slot = 0; slot < PresetTable::numPresets; ++slot)
        EXPECT_EQ (std::memcmp (restored[slot].bytes, processor->getLibrary().getHardwarePresets()[slot].bytes,
                                PRESET::size),
                   0)
            << slot;

    // No hidden half-written folder is left beside them.
    EXPECT_EQ (PresetBackup::getBackupsFolder()
                   .findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no)
                   .size(),
               2);
}

TEST_F (FirmwareUpdateTest, AnUpdateIsRefusedWhenThePresetsCannotBeBackedUp)
{
    auto& pedal = addOldPedal ("TVL-5EED");
    makeProcessor();
    take ("TVL-5EED", UsbDevice::control);

    // A file where the backups folder should be: no user, not even root, can write there.
    const auto backups = PresetBackup::getBackupsFolder();
    // A plain file at the backups folder's path, so the folder cannot be made.
    ASSERT_TRUE (backups.replaceWithText ("in the way"));

    auto started = processor->getMaintenance().startFirmwareUpdate (FirmwareSource::embeddedImage(), &recorder);
    EXPECT_EQ (started.controller, nullptr);
    EXPECT_TRUE (started.error.contains ("could not be backed up")) << started.error;

    juce::File folder;
    // The factory reset is refused for the same reason, and neither command reaches the pedal.
    EXPECT_TRUE (processor->getMaintenance().resetFactoryFirmware (folder).failed());
    pump (100);
    EXPECT_EQ (pedal.countReceived (PedalProtocol::systemGroup, PedalProtocol::enterBootloader), 0);
    EXPECT_EQ (pedal.countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryFirmware), 0);
    EXPECT_EQ (pedal.getStage(), SimulatedPedal::Stage::pedal);
    // The blocking file is left where it was.
    EXPECT_TRUE (backups.existsAsFile());
}

TEST_F (FirmwareUpdateTest, AFactoryResetBacksUpAndBringsBackTheFactoryFirmware)
{
    SimulatedPedal::Options options;
    options.pedalRestartMs = -1;   // its restarts end when the test has seen them
    options.audio.pacing = SimulatedAudioIODevice::Pacing::external;
    auto& pedal = pedals().addPedal ("TVL-5EED", options);   // factory firmware 1.2.3
    pedal.enterBootloader();
    pedal.finishRestart();
    makeProcessor();
    // First the short file is installed straight into the bootloader, so the pedal runs newVersion
    // before the reset. With pedalRestartMs at -1, the task ends while the pedal is still
    // restarting.
    update = std::make_unique<FirmwareUpdateTask> (writeShortFirmware().getFullPathName(), juce::MemoryBlock());
    update->addListener (&recorder);
    update->start();
    ASSERT_TRUE (waitForEnd (5000));
    ASSERT_EQ (pedal.getStage(), SimulatedPedal::Stage::restarting);
    pedal.finishRestart();
    processor->getDeviceManager().scanForDevices();
    take ("TVL-5EED", UsbDevice::control);
    EXPECT_EQ (processor->getDevice()->getFirmwareVersion(), newVersion);

    juce::File folder;
    // Returns with the pedal already restarting and the backup folder passed back through its
    // argument; onlyBackup confirms it is the only one.
    ASSERT_TRUE (processor->getMaintenance().resetFactoryFirmware (folder).wasOk());
    EXPECT_EQ (onlyBackup(), folder);
    EXPECT_EQ (pedal.getStage(), SimulatedPedal::Stage::restarting);
    // While the pedal restarts the scan finds it gone, so the processor has no device.
    processor->getDeviceManager().scanForDevices();
    EXPECT_EQ (processor->getDevice(), nullptr);

    pedal.finishRestart();
    processor->getDeviceManager().scanForDevices();
    // Back with 0x010203, the version the pedal was added with, not newVersion.
    EXPECT_TRUE (pumpUntil (
        [&] { return processor->getDevice() != nullptr && processor->getDevice()->getFirmwareVersion() == 0x010203; },
        5000));
}
