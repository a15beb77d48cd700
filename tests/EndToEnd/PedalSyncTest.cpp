/*
 * End-to-end tests of the control link between plug-in instances and a simulated pedal. Editor
 * changes go out to the pedal once, while knob turns, program changes and preset recalls on the
 * pedal come in without being echoed back. Program 0 holds the pedal's live state, a pedal serves
 * one instance at a time, and it is given up when unplugged or silent. Each test gets the pedal
 * "TVL-5EED" on channel 2 and one instance from SetUp. connect() claims the pedal and waits for
 * its preset table. settle() waits until the pedal's traffic has drained through the MIDI queue,
 * so checks after it see the processed result.
 */
#include "SimulatedPedalTestBase.h"
#include "PluginProcessor.h"
#include <thread>

namespace
{
    using P = PedalProtocol;

    // Builds the message the pedal sends when one of its presets is recalled, carrying the whole
    // record. The command byte is presetRecalledBase plus the low nibble of the record's first
    // (slot) byte, so slot byte 3 gives base + 3 and slot byte 10 gives base + 10.
    juce::MidiMessage presetRecalled (const SimulatedPedal& pedal, PRESET record)
    {
        return P::buildMessage (pedal.getOptions().sysexId,
                                P::pedalGroupByte (P::presetGroup, pedal.getOptions().channel),
                                (juce::uint8) (P::presetRecalledBase + (record.bytes[0] & 0x0F)), record.bytes,
                                PRESET::size);
    }
}

/** A plug-in instance and a simulated pedal "TVL-5EED" that the instance takes in control mode. */
class PedalSyncTest : public SimulatedPedalTestBase
{
protected:
    using Parameter = AudioValueTreeState::Parameter;

    // The base fixture is set up first, then the pedal is added, and only then is the instance
    // made, whose scan looks for devices.
    void SetUp() override
    {
        SimulatedPedalTestBase::SetUp();
        SimulatedPedal::Options options;
        options.channel = 2;
        pedal = &addPedal ("TVL-5EED", options);
        processor = makeInstance();
    }

    void TearDown() override
    {
        // Instances are destroyed before the base fixture tears down the simulated pedals,
        // processor first and then other.
        processor.reset();
        other.reset();
        SimulatedPedalTestBase::TearDown();
    }

    // Scans only, so the pedal is known by name but not yet claimed; tests that need a restored or
    // second instance build it here and connect later.
    std::unique_ptr<ThornvaleAudioProcessor> makeInstance()
    {
        auto p = std::make_unique<ThornvaleAudioProcessor>();
        p->getDeviceManager().scanForDevices();
        return p;
    }

    /** Takes the pedal and waits until it answered and the preset table arrived. */
    void connect (ThornvaleAudioProcessor& instance, UsbDevice::Mode mode = UsbDevice::control)
    {
        // Claims the pedal in the given mode. Readiness is a device in that mode together with
        // program 1 named "Thorn" from the pedal's table.
        instance.getSession().setUsbDevice ("TVL-5EED", mode);
        ASSERT_NE (instance.getDevice(), nullptr);
        ASSERT_TRUE (pumpUntil (
            [&]
            {
                return instance.getDevice() != nullptr && instance.getDevice()->getMode() == mode
                    && instance.getProgramName (1) == "Thorn";
            }));
        // Lets the rest of the connect traffic pass before the record is cleared, so later counts
        // see only what the test itself causes.
        pump (60);
        pedal->clearReceivedMessages();
    }

    /** What the pedal sends reaches the processor (MIDI thread, then the 50 ms drain). Waits for
        the traffic itself rather than a fixed time: a loaded machine may stall a thread for longer. */
    void settle()
    {
        // A short pump first, then a wait of up to 5000 for the pedal to stop sending and the
        // device's MIDI queue to be empty. No device counts as drained. The final pump covers the
        // 50 ms drain into the processor.
        pump (10);
        EXPECT_TRUE (pumpUntil (
            [this]
            {
                auto* device = processor->getDevice();
                return ! pedal->isSending() && (device == nullptr || device->getMidi().getQueue().getNumReady() == 0);
            },
            5000));
        pump (60);
    }

    // Fetches a parameter by id for reading and for setting with an editor gesture.
    Parameter& param (const char* id) { return *processor->getParameterState().getParameter (id); }

    SimulatedPedal* pedal = nullptr;
    std::unique_ptr<ThornvaleAudioProcessor> processor, other;
};

TEST_F (PedalSyncTest, EditorChangesAreSentOncePedalChangesAreNotEchoed)
{
    connect (*processor);

    // One editor change makes exactly one message. The parameter number 85 and the value 100 sit
    // just before the closing F7.
    param ("vol").set (100, GestureTracker::sourceEditor);
    const auto sent = pedal->getReceivedMessages();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (bytesOf (sent[0]),
               (std::vector<juce::uint8> { 0xF0, 0x00, 0x02, 0x26, 0x02, 0x00, 0x21, 0x23, 0x00, 85, 100, 0xF7 }));

    param ("tonBypass").set (1, GestureTracker::sourceEditor);
    // Byte 10 is the value, as in the message above; a switch set to 1 is sent as 64.
    EXPECT_EQ (pedal->getReceivedMessages().back().getRawData()[10], 64) << "a switch goes out as 64";

    pedal->clearReceivedMessages();
    // Knob 88 is the pedal's control for "ton". The change must reach the parameter and mark the
    // program modified, with nothing sent back. The host gesture opened for it stays open and
    // closes by itself within 1000.
    pedal->turnKnob (88, 30);
    settle();

    EXPECT_EQ (param ("ton").get(), 30);
    EXPECT_TRUE (processor->getPrograms().getLoaded().modified);
    EXPECT_EQ (pedal->countReceived (P::parameterGroup, 0), 0) << "nothing is sent back";
    EXPECT_NE (processor->getParameterState().getTracker().findState (&param ("ton"))->idle, true)
        << "a host gesture is open";
    ASSERT_TRUE (pumpUntil ([this]
                            { return processor->getParameterState().getTracker().findState (&param ("ton"))->idle; },
                            1000));
}

TEST_F (PedalSyncTest, LinkedInputGainsTravelUnderTheSharedNumber)
{
    connect (*processor);

    // With the input gains linked, setting adcL goes out under number 105 and moves adcR too. A
    // turn of knob 105 on the pedal likewise sets both.
    param ("adcL").set (80, GestureTracker::sourceEditor);
    EXPECT_EQ (pedal->getReceivedMessages().back().getRawData()[9], 105);
    EXPECT_EQ (param ("adcR").get(), 80);

    pedal->turnKnob (105, 20);
    settle();
    EXPECT_EQ (param ("adcL").get(), 20);
    EXPECT_EQ (param ("adcR").get(), 20);
}

TEST_F (PedalSyncTest, MessagesOnAnotherChannelOrFromAnotherPedalChangeNothing)
{
    connect (*processor);
    const juce::uint8 pair[] = { 85, 5 };

    // The same volume change (parameter 85 to 5) twice: once with id 0x21 on channel 7, and once
    // with id 0x22 on the pedal's channel 2. Neither may move "vol" from 63.
    auto otherChannel = P::buildMessage (0x21, P::pedalGroupByte (P::parameterGroup, 7), 0, pair, 2);
    auto otherPedal = P::buildMessage (0x22, P::pedalGroupByte (P::parameterGroup, 2), 0, pair, 2);
    pedal->sendRaw (otherChannel.getRawData(), otherChannel.getRawDataSize());
    pedal->sendRaw (otherPedal.getRawData(), otherPedal.getRawDataSize());
    settle();

    EXPECT_EQ (param ("vol").get(), 63);
}

// slotByte goes into record byte 0 and flags into byte 24; the rest is what the instance must show
// after the recall.
struct RecallCase
{
    int slotByte, flags;
    int expectedProgram;
    bool expectModified, expectBypass;
    const char* expectedName;
};

class PresetRecallTest : public PedalSyncTest,
                         public ::testing::WithParamInterface<RecallCase>
{
};

TEST_P (PresetRecallTest, ARecallOnThePedalLoadsThatProgramWithoutAnEcho)
{
    connect (*processor);
    const auto c = GetParam();
    // Factory preset 3 with its slot and flag bytes replaced, and its volume set to 21 so the
    // recall is visible in "vol".
    auto record = SimulatedPedal::factoryPreset (3);
    record.bytes[0] = (juce::uint8) c.slotByte;
    record.bytes[24] = (juce::uint8) c.flags;
    record.bytes[PRESET::volOffset] = 21;

    const auto m = presetRecalled (*pedal, record);
    pedal->sendRaw (m.getRawData(), m.getRawDataSize());
    settle();

    EXPECT_EQ (processor->getCurrentProgram(), c.expectedProgram);
    EXPECT_EQ (processor->getPrograms().getLoaded().modified, c.expectModified);
    EXPECT_EQ (param ("bypass").get(), c.expectBypass ? 1 : 0);
    EXPECT_EQ (processor->getPrograms().getLoaded().name, c.expectedName);
    EXPECT_EQ (param ("vol").get(), 21);
    EXPECT_TRUE (pedal->getReceivedMessages().empty()) << "the pedal is not sent its own state back";
}

// By these cases, slot byte 3 loads program 4 ("Nettle") and slot byte 10 loads program 0
// ("Default"). Flags 0x03 mean modified and bypassed, 0x02 bypassed only, and 0x00 neither.
INSTANTIATE_TEST_SUITE_P (Records, PresetRecallTest,
                          ::testing::Values (RecallCase { 3, 0x03, 4, true, true, "Nettle" },
                                             RecallCase { 3, 0x00, 4, false, false, "Nettle" },
                                             RecallCase { 10, 0x02, 0, false, true, "Default" }),
                          [] (const auto& info) {
                              return "Slot" + std::to_string (info.param.slotByte) + "Flags"
                                   + std::to_string (info.param.flags);
                          });

TEST_F (PedalSyncTest, ProgramChangesAndTheTableFromThePedal)
{
    connect (*processor);
    EXPECT_EQ (processor->getProgramName (10), "Bracken") << "the pedal's table names programs 1 to 10";

    // Pairs of program change value and expected program, applied in order. Value 4 gives program
    // 5 and value 9 gives program 10; value 10 gives program 0, and value 11 leaves it at 0.
    const std::pair<int, int> changes[] = { { 4, 5 }, { 10, 0 }, { 11, 0 }, { 9, 10 } };

    for (auto [value, program] : changes)
    {
        pedal->changeProgram (value);
        settle();
        EXPECT_EQ (processor->getCurrentProgram(), program) << "ProgramChange " << value;
    }

    EXPECT_EQ (pedal->countReceived (P::presetGroup, P::setLiveState), 0) << "loads caused by the pedal are not echoed";
}

TEST_F (PedalSyncTest, ThePresetFootswitchTogglesBetweenProgramZeroAndTheLastProgram)
{
    connect (*processor);
    // Loading 12 and then 0 makes 12 the last program, the one the footswitch goes to.
    processor->getPrograms().load (12);
    processor->getPrograms().load (0);

    param ("preset").set (1, GestureTracker::sourceEditor);
    EXPECT_EQ (processor->getCurrentProgram(), 12);

    param ("preset").set (0, GestureTracker::sourceEditor);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    // The footswitch parameter only switches programs here and is never sent as a parameter
    // message.
    EXPECT_EQ (pedal->countReceived (P::parameterGroup, 0), 0) << "the footswitch parameter is never sent";
}

TEST_F (PedalSyncTest, FreshInstancesAskForTheLiveStateRestoredOnesSendTheirs)
{
    // On claiming, a fresh instance asks for the live state, the preset table and a connection
    // reply, and sends no state of its own.
    processor->getSession().setUsbDevice ("TVL-5EED", UsbDevice::control);
    ASSERT_TRUE (pumpUntil ([this] { return pedal->countReceived (P::presetGroup, P::requestLiveState) == 1; }));
    EXPECT_EQ (pedal->countReceived (P::presetGroup, P::requestPresetTable), 1);
    EXPECT_EQ (pedal->countReceived (P::presetGroup, P::connectQuery), 1);
    EXPECT_EQ (pedal->countReceived (P::presetGroup, P::setLiveState), 0);
    processor.reset();

    // A restored instance (its own blob, after the 300 ms window) sends its state instead.
    processor = makeInstance();
    juce::MemoryBlock blob;
    processor->getStateInformation (blob);
    // Closing the arbiter's window before setStateInformation makes the blob count as a restore,
    // so the instance is no longer fresh.
    processor->getStateArbiter().timerCallback();
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_FALSE (processor->isFreshInstance());

    pedal->clearReceivedMessages();
    processor->getSession().setUsbDevice ("TVL-5EED", UsbDevice::control);
    ASSERT_TRUE (pumpUntil ([this] { return pedal->countReceived (P::presetGroup, P::setLiveState) == 1; }));
    EXPECT_EQ (pedal->countReceived (P::presetGroup, P::requestLiveState), 0);
    // The restored instance sends one live state in place of a request, with program 0 written as
    // the live slot.
    EXPECT_EQ (pedal->getLiveState().bytes[0], P::liveSlot) << "program 0 goes out as the live slot";
}

TEST_F (PedalSyncTest, TheLiveStateBecomesProgramZeroUntilTheInstanceLeavesIt)
{
    // The knob is turned before anyone connects, so 111 is part of the live state the pedal
    // reports.
    pedal->turnKnob (85, 111);   // the pedal's live volume, before anyone connects
    connect (*processor);
    settle();
    EXPECT_EQ (param ("vol").get(), 63) << "adopted into program 0, not applied";

    // Loading program 0 applies the adopted live state, showing 111.
    processor->getPrograms().load (0);
    EXPECT_EQ (param ("vol").get(), 111);

    // Leaving program 0 captures the instance's own values into it.
    param ("vol").set (40, GestureTracker::sourceEditor);
    // Leaving program 0 and loading it again brings back 40, so leaving it stored the edited
    // value.
    processor->getPrograms().load (12);
    processor->getPrograms().load (0);
    EXPECT_EQ (param ("vol").get(), 40);
}

TEST_F (PedalSyncTest, RestoringOrRecallingSendsOneLiveStateAndNoSingleChanges)
{
    connect (*processor);
    // Slot 0 is saved with sus 5, then sus is changed to 90, so the recall must visibly carry 5.
    param ("sus").set (5, GestureTracker::sourceEditor);
    processor->getPrograms().saveSlot (0);
    param ("sus").set (90, GestureTracker::sourceEditor);
    pedal->clearReceivedMessages();

    // A recall sends one whole live state and no per-parameter messages. Restoring a state blob
    // below is checked the same way.
    processor->getPrograms().recallSlot (0);
    EXPECT_EQ (pedal->countReceived (P::parameterGroup, 0), 0);
    EXPECT_EQ (pedal->countReceived (P::presetGroup, P::setLiveState), 1);
    EXPECT_EQ (pedal->getLiveState().bytes[PRESET::susOffset], 5);

    juce::MemoryBlock blob;
    processor->getStateInformation (blob);
    pedal->clearReceivedMessages();
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (pedal->countReceived (P::parameterGroup, 0), 0);
    EXPECT_EQ (pedal->countReceived (P::presetGroup, P::setLiveState), 1);
}

TEST_F (PedalSyncTest, WritingPresetsIntoThePedal)
{
    connect (*processor);

    // Runs both modes with the same records. Slot byte 2, and slot byte 5 with volume 99, are
    // written; the copy with slot byte 12 must be skipped, so the return value is 2.
    for (const bool writeBack : { false, true })
    {
        SCOPED_TRACE (writeBack ? "write-back" : "send");
        processor->getPrograms().load (6);
        // Program 6 is loaded, which slot byte 5 maps to. Its volume is set to 1 so a reload from
        // the pedal shows as 99.
        param ("vol").set (1, GestureTracker::sourceEditor);   // differs from the slot's content
        pedal->clearReceivedMessages();

        auto a = SimulatedPedal::factoryPreset (0);
        auto b = SimulatedPedal::factoryPreset (0);
        a.bytes[0] = 2;
        b.bytes[0] = 5;
        b.bytes[PRESET::volOffset] = 99;
        auto skipped = b;
        skipped.bytes[0] = 12;

        EXPECT_EQ (processor->sendHardwarePresetsToDevice ({ a, b, skipped }, writeBack), 2);

        const auto sent = pedal->getReceivedMessages();
        ASSERT_GE (sent.size(), 3u);
        // Byte 8 is the command byte. The two records go out as 0x00 and 0x01 on a plain send, or
        // 0x20 and 0x21 on write-back, followed by a request for the table.
        EXPECT_EQ (sent[0].getRawData()[8], writeBack ? 0x20 : 0x00);
        EXPECT_EQ (sent[1].getRawData()[8], writeBack ? 0x21 : 0x01);
        EXPECT_EQ (sent[2].getRawData()[8], P::requestPresetTable);
        EXPECT_EQ (pedal->getPreset (5).bytes[PRESET::volOffset], 99);
        EXPECT_EQ (param ("vol").get(), writeBack ? 1 : 99) << "only a plain send reloads the program";
    }
}

TEST_F (PedalSyncTest, APedalServesOneInstanceAtATime)
{
    connect (*processor);
    other = makeInstance();
    // The second instance's claim fails while the first holds the pedal, so it has no device and
    // the first device keeps one listener.
    other->getSession().setUsbDevice ("TVL-5EED", UsbDevice::control);

    EXPECT_EQ (other->getDevice(), nullptr);
    EXPECT_EQ (processor->getDevice()->getNumListeners(), 1);

    processor.reset();   // giving it up frees it for the other one
    other->getSession().setUsbDevice ("TVL-5EED", UsbDevice::control);
    EXPECT_NE (other->getDevice(), nullptr);
}

TEST_F (PedalSyncTest, UnpluggingGivesThePedalUpAndTheNamedPedalIsTakenBack)
{
    // A restored state names the pedal: it is taken, and taken again after a replug.
    juce::MemoryBlock blob;
    connect (*processor);
    // The saved blob names the pedal, so a fresh instance restoring it has that name pending. The
    // pending-device timer then claims it.
    processor->getStateInformation (blob);
    processor = makeInstance();
    processor->getStateArbiter().timerCallback();
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (processor->getSession().getPendingDeviceName(), "TVL-5EED");
    processor->timerCallback (ThornvaleAudioProcessor::takePendingDeviceTimer);
    ASSERT_NE (processor->getDevice(), nullptr);
    EXPECT_EQ (processor->getDevice()->getName(), "TVL-5EED");

    // Footswitch state set on the pedal must reach the session, so that the unplug below can be
    // seen to reset it to 0.
    pedal->setFootswitches (1);
    ASSERT_TRUE (pumpUntil ([this] { return processor->getSession().getFootswitchState() == 1; }));

    // After the unplug, a scan drops the device and clears the footswitch state; after the replug,
    // a scan takes the named pedal back.
    pedal->unplug();
    processor->getDeviceManager().scanForDevices();
    EXPECT_EQ (processor->getDevice(), nullptr);
    EXPECT_EQ (processor->getSession().getFootswitchState(), 0);

    pedal->replug();
    processor->getDeviceManager().scanForDevices();
    ASSERT_NE (processor->getDevice(), nullptr);
    EXPECT_EQ (processor->getDevice()->getName(), "TVL-5EED");
}

TEST_F (PedalSyncTest, ASilentPedalIsGivenUp)
{
    connect (*processor);
    // The device pointer is kept so its keep-alive timer can still be driven after the processor
    // has dropped it.
    auto* device = processor->getDevice();
    pedal->setSilent (true);

    // With the pedal silent, defaultSilenceTimeout keep-alive ticks are enough for the device to
    // give it up and stop being in use.
    for (int tick = 0; tick < UsbDevice::defaultSilenceTimeout; ++tick)
        device->timerCallback (UsbDevice::keepAliveTimer);

    EXPECT_EQ (processor->getDevice(), nullptr);
    EXPECT_FALSE (device->isInUse());
}

TEST_F (PedalSyncTest, LeavingProgramZeroRightAfterTheLiveStateKeepsTheInstancesOwnValues)
{
    pedal->turnKnob (85, 111);
    connect (*processor);
    settle();

    // Leaving program 0 straight after connecting captures the 63 the instance showed, not the
    // pedal's 111.
    processor->getPrograms().load (12);
    processor->getPrograms().load (0);
    EXPECT_EQ (param ("vol").get(), 63) << "program 0 captured what the instance showed, not the pedal's";
}

TEST_F (PedalSyncTest, EditsAfterTheLiveStateStayInProgramZeroHoweverItIsReloaded)
{
    // A fresh instance adopts the pedal's live volume 111 into program 0; then the user sets
    // the volume (in the editor, or on the pedal itself) and program 0 is loaded again.
    struct Case
    {
        const char* reload;
        bool onThePedal;
    };
    const Case cases[] = { { "editor", false }, { "host", false }, { "pedal", false }, { "editor", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.reload) + (c.onThePedal ? ", volume turned on the pedal" : ""));
        // Each case starts with a new instance and the pedal's live volume at 111, so each one
        // adopts 111 into program 0 afresh.
        processor = makeInstance();
        pedal->turnKnob (85, 111);
        connect (*processor);
        settle();

        if (c.onThePedal)
        {
            pedal->turnKnob (85, 40);
            settle();
        }
        else
        {
            param ("vol").set (40, GestureTracker::sourceEditor);
        }

        ASSERT_EQ (param ("vol").get(), 40);

        if (juce::String (c.reload) == "editor")
        {
            processor->getPrograms().load (0);
        }
        else if (juce::String (c.reload) == "host")
        {
            // The host's program change is made from another thread. After the join, runTimerTick
            // runs the parameter state's timer work on this thread before the check.
            std::thread host ([this] { processor->setCurrentProgram (0); });
            host.join();
            processor->getParameterState().runTimerTick();
        }
        else
        {
            // Reloading from the pedal means a program change to the live slot, which loads
            // program 0.
            pedal->changeProgram (P::liveSlot);
            settle();
        }

        EXPECT_EQ (param ("vol").get(), 40)
            << "program 0 keeps the edit, not the volume the pedal had when it connected";
        EXPECT_EQ (processor->getCurrentProgram(), 0);
        processor.reset();
    }
}
