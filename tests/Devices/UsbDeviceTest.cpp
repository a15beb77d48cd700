/*
 * Tests UsbDevice against a simulated pedal in two parts. Static helpers pick a pedal's name out
 * of MIDI port names and its audio device out of the system's device names. A fixture builds one
 * device for one pedal and drives its handshake, keep-alive, release, audio recovery and latency
 * reporting. Replies reach the device only when the fixture calls the MIDI side's timerCallback,
 * and keep-alive ticks are called directly rather than waited for. A Recorder listener turns the
 * device's callbacks into a string of event letters, a message count and a list of latencies.
 */
#include "SimulatedPedalTestBase.h"
#include "Devices/UsbDevice.h"
#include "Platform/AudioDeviceEvents.h"

namespace
{
    using P = PedalProtocol;

    // Records status changes as 's' and connections as 'c' in arrival order, so a whole run of
    // callbacks is checked against one string such as "cscs".
    struct Recorder : UsbDevice::Listener
    {
        // clang-format off
        void deviceStatusChanged (UsbDevice*) override      { events += 's'; }
        void deviceConnected (UsbDevice*) override          { events += 'c'; }
        // Counts every MIDI message that gets past the device's filtering, which is how the tests
        // see whether a message from another id was dropped.
        void incomingMidiMessage (UsbDevice*, const juce::MidiMessage&) override   { ++messages; }
        // Keeps every reported latency in order, so a test can tell a changed figure from a
        // repeated report of the same one.
        void deviceLatencyChanged (int latency) override    { latencies.push_back (latency); }
        // clang-format on

        std::string events;
        int messages = 0;
        std::vector<int> latencies;
    };
}

TEST (UsbDeviceNames, PedalNameInPortNames)
{
    // Accepted names start the port name or follow a space. The rejected ones cover a non-hex
    // digit, only three digits, a letter directly before the name, lowercase hex, a missing dash
    // and an extra letter in the prefix. An empty port name gives an empty result rather than
    // failing.
    const std::pair<const char*, const char*> cases[] = { { "TVL-00FF", "TVL-00FF" },
                                                          { "TVL-1A2B MIDI 1", "TVL-1A2B" },
                                                          { "Thornvale TVL-C0DE Audio", "TVL-C0DE" },
                                                          { "TVL-00FG", "" },
                                                          { "TVL-00F", "" },
                                                          { "xTVL-00FF", "" },
                                                          { "TVL-1a2b", "" },
                                                          { "TVL1A2B", "" },
                                                          { "TVLX-1A2B", "" },
                                                          { "", "" } };

    // The port name is streamed into each failure so the failing case can be told apart.
    for (auto [port, name] : cases)
        EXPECT_EQ (UsbDevice::extractDeviceName (port), name) << port;
}

TEST (UsbDeviceNames, AudioDeviceOfAPedalAmongTheSystemsNames)
{
    // ALSA names a USB card's devices "<card>, <device>; <what it is>"; only the direct hardware
    // device keeps the round trip exact.
    const juce::StringArray alsa { "Default ALSA Output", "TVL-1A2B, USB Audio; Front output / input",
                                   "TVL-1A2B, USB Audio; Direct sample mixing device",
                                   "TVL-1A2B, USB Audio; Direct hardware device without any conversions",
                                   "TVL-00FF, USB Audio; Direct sample snooping device" };
    // The cases cover these rules. Among one card's several ALSA entries only the direct hardware
    // one matches. A card that has only a sibling device gives nothing. An entry that is exactly
    // the pedal's name wins over the ALSA-style one. A name that merely appears inside another
    // card's name does not count. An empty list gives nothing.
    const std::tuple<juce::StringArray, const char*, const char*> cases[] = {
        { alsa, "TVL-1A2B", "TVL-1A2B, USB Audio; Direct hardware device without any conversions" },
        { alsa, "TVL-00FF", "" },   // only a sibling that shares the device
        { { "TVL-1A2B", "TVL-1A2B, USB Audio; Direct hardware device without any conversions" },
          "TVL-1A2B",
          "TVL-1A2B" },
        { { "Not TVL-1A2B, USB Audio; Direct hardware device" }, "TVL-1A2B", "" },   // another card that names it
        { {}, "TVL-1A2B", "" }
    };

    for (auto& [names, pedal, expected] : cases)
        EXPECT_EQ (UsbDevice::findAudioDeviceName (names, pedal), expected)
            << pedal << " in " << names.joinIntoString (" | ");
}

class UsbDeviceTest : public SimulatedPedalTestBase
{
protected:
    void SetUp() override
    {
        SimulatedPedalTestBase::SetUp();
        SimulatedPedal::Options options;
        // Channel 3 is chosen so that channel-dependent results, such as the learnt channel and
        // the keep-alive byte, can be checked.
        options.channel = 3;
        pedal = &addPedal ("TVL-1A2B", options);
        // The device is built from the pedal's own port names and identifiers, so everything it
        // sends and receives goes through the simulated pedal.
        device = std::make_unique<UsbDevice> ("TVL-1A2B",
                                              juce::MidiDeviceInfo (pedal->getInputPortName(),
                                                                    pedal->getInputIdentifier()),
                                              juce::MidiDeviceInfo (pedal->getOutputPortName(),
                                                                    pedal->getOutputIdentifier()),
                                              Platform::getInstance());
    }

    void TearDown() override
    {
        // The device is released, detached and destroyed before the base fixture's TearDown runs.
        if (device != nullptr)
        {
            device->release();
            device->detach (&listener);
            device.reset();
        }

        SimulatedPedalTestBase::TearDown();
    }

    /** Delivers what the pedal sent (its MIDI thread, then the 50 ms drain). */
    void deliver()
    {
        pump (30);
        device->getMidi().timerCallback();
    }

    // Skips the pedal's MIDI thread and hands a crafted message straight to the input callback
    // with no source, then drains at once. This lets tests feed replies the pedal would not send
    // by itself, such as other ids or a repeated mode status.
    void inject (const juce::MidiMessage& m)
    {
        device->getMidi().handleIncomingMidiMessage (nullptr, m);
        device->getMidi().timerCallback();
    }

    SimulatedPedal* pedal = nullptr;
    std::unique_ptr<UsbDevice> device;
    Recorder listener;
};

TEST_F (UsbDeviceTest, AttachingInAudioModeSelectsTheModeAndWaitsForTheAnswer)
{
    device->attach (&listener, UsbDevice::audio);

    const auto sent = pedal->getReceivedMessages();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (bytesOf (sent[0]),
               (std::vector<juce::uint8> { 0xF0, 0x00, 0x02, 0x26, 0x02, 0x00, 0x00, 0x11, 0x01, 0xF7 }));
    // Attaching only asks the pedal for a mode; the device has no mode until the reply arrives.
    EXPECT_EQ (device->getMode(), UsbDevice::none) << "the mode comes from the pedal";

    deliver();

    EXPECT_EQ (device->getSysexId(), 0x21);
    EXPECT_EQ (device->getMode(), UsbDevice::audio);
    EXPECT_EQ (device->getChannel(), 3);
    EXPECT_EQ (device->getFirmwareVersion(), 0x010203);
    EXPECT_TRUE (device->isAudioDeviceOpen());
    // The connection is reported before the status change.
    EXPECT_EQ (listener.events, "cs");
    EXPECT_EQ (listener.messages, 2) << "AnnounceId and ModeStatus both reach the listener";
}

TEST_F (UsbDeviceTest, TheLogSaysTheModeAndTheFirmwareAsUsersReadIt)
{
    // The log is a local of this test while the device lives until TearDown, so the device is
    // detached from it at the end of the test.
    PluginLog log (home.getFolder());
    device->setLog (&log);
    device->attach (&listener, UsbDevice::control);
    deliver();

    EXPECT_TRUE (log.getFile().loadFileAsString().contains ("Pedal TVL-1A2B: control mode, firmware 1.2.3"))
        << log.getFile().loadFileAsString();
    device->setLog (nullptr);
}

TEST_F (UsbDeviceTest, RepeatedAudioReportsOpenTheDeviceOnceButConnectEachTime)
{
    device->attach (&listener, UsbDevice::audio);
    deliver();
    auto* opened = device->getAudioStream().getAudioIODevice();
    ASSERT_NE (opened, nullptr);

    // Going by the expectation below, the six data bytes {0, 1, 0, 2, 0, 4} become firmware
    // 0x010204.
    inject (fromPedal (*pedal, P::systemGroup, P::modeStatusAudio, { 0, 1, 0, 2, 0, 4 }));

    EXPECT_EQ (device->getAudioStream().getAudioIODevice(), opened);
    // The repeated audio report adds another "cs" while the stream keeps the same audio device
    // object.
    EXPECT_EQ (listener.events, "cscs");
    EXPECT_EQ (device->getFirmwareVersion(), 0x010204);

    inject (fromPedal (*pedal, P::systemGroup, P::modeStatusControl, { 0, 1, 0, 2, 0, 4 }));
    EXPECT_EQ (device->getMode(), UsbDevice::control);
    EXPECT_FALSE (device->isAudioDeviceOpen()) << "control mode closes the audio device";

    inject (fromPedal (*pedal, P::systemGroup, P::modeStatusNone));
    EXPECT_EQ (device->getMode(), UsbDevice::none);
    // Control mode adds "cs", but falling to no mode adds only "s"; no connection is reported for
    // it.
    EXPECT_EQ (listener.events, "cscscss");
}

TEST_F (UsbDeviceTest, KeepAliveFlowsOnTheLearntChannelAndSilenceDropsTheModeOnce)
{
    device->attach (&listener, UsbDevice::control);
    deliver();
    ASSERT_EQ (device->getMode(), UsbDevice::control);
    pedal->clearReceivedMessages();

    device->timerCallback (UsbDevice::keepAliveTimer);
    ASSERT_EQ (pedal->countReceived (P::systemGroup, P::keepAlive), 1);
    EXPECT_EQ (pedal->getReceivedMessages()[0].getRawData()[7], 0x14) << "channel 3 goes out as 3 + 1";
    deliver();   // the pedal answers, which re-arms the countdown
    EXPECT_EQ (device->getSilenceCountdown(), UsbDevice::defaultSilenceTimeout);

    pedal->setSilent (true);
    listener.events.clear();

    // Nine unanswered ticks keep the mode, and only the tenth drops it, so the boundary is checked
    // on both sides.
    for (int tick = 0; tick < 9; ++tick)
        device->timerCallback (UsbDevice::keepAliveTimer);
    EXPECT_EQ (device->getMode(), UsbDevice::control);

    device->timerCallback (UsbDevice::keepAliveTimer);
    EXPECT_EQ (device->getMode(), UsbDevice::none);
    EXPECT_EQ (listener.events, "s");

    // Once the mode is dropped, further silent ticks produce no more status events.
    for (int tick = 0; tick < 20; ++tick)
        device->timerCallback (UsbDevice::keepAliveTimer);
    EXPECT_EQ (listener.events, "s") << "the countdown stays stopped";
}

TEST_F (UsbDeviceTest, NoKeepAliveBeforeThePedalAnnouncedItself)
{
    pedal->setSilent (true);
    device->attach (&listener, UsbDevice::audio);
    inject (fromPedal (*pedal, P::systemGroup, P::modeStatusAudio, { 0, 1, 0, 2, 0, 3 }, 0));   // id 0: dropped

    for (int tick = 0; tick < 5; ++tick)
        device->timerCallback (UsbDevice::keepAliveTimer);

    // Attaching in audio mode alone does not start keep-alives; they wait for an id to be learnt.
    EXPECT_EQ (device->getSysexId(), 0);
    EXPECT_EQ (device->getMode(), UsbDevice::none);
    EXPECT_EQ (pedal->countReceived (P::systemGroup, P::keepAlive), 0);
}

TEST_F (UsbDeviceTest, OnlyTheFirstAnnouncementCountsAndOtherPedalsAreIgnored)
{
    device->attach (&listener, UsbDevice::control);
    deliver();
    ASSERT_EQ (device->getSysexId(), 0x21);
    const int before = listener.messages;

    inject (fromPedal (*pedal, P::systemGroup, P::announceId, {}, 0x33));
    inject (fromPedal (*pedal, P::systemGroup, P::modeStatusNone, {}, 0x33));

    EXPECT_EQ (device->getSysexId(), 0x21);
    EXPECT_EQ (device->getMode(), UsbDevice::control);
    EXPECT_EQ (listener.messages, before) << "nothing from another id reaches the listener";

    // The controller is on channel 1 while the pedal uses channel 3, so passing non-SysEx messages
    // through is not filtered by channel.
    inject (juce::MidiMessage::controllerEvent (1, 7, 100));
    EXPECT_EQ (listener.messages, before + 1) << "non-SysEx messages pass unchanged";
}

TEST_F (UsbDeviceTest, ReleaseSendsReleaseAndClosesEverything)
{
    device->attach (&listener, UsbDevice::audio);
    deliver();
    ASSERT_TRUE (device->isAudioDeviceOpen());

    device->release();

    EXPECT_EQ (pedal->countReceived (P::systemGroup, P::releasePedal), 1);
    EXPECT_FALSE (device->isAudioDeviceOpen());
    EXPECT_FALSE (device->getMidi().isInputOpen());
    EXPECT_EQ (device->getMode(), UsbDevice::none);
    // Releasing also takes the pedal itself out of its mode, not just the device's view of it.
    EXPECT_EQ (pedal->getMode(), 0);

    device->release();
    EXPECT_EQ (pedal->countReceived (P::systemGroup, P::releasePedal), 1) << "nothing to release twice";
}

TEST_F (UsbDeviceTest, AnAudioDeviceThatStopsAnsweringIsClosedToldAndOpenedAgainWhenItIsBack)
{
    device->attach (&listener, UsbDevice::audio);
    deliver();
    ASSERT_TRUE (device->isAudioFlowing());

    // The device's thread reports itself gone (its card went away) while the pedal's MIDI stays.
    pedal->setAudioPresent (false);
    // The stream is told the device is gone as its own device thread would tell it, while the
    // pedal's MIDI link stays up.
    device->getAudioStream().audioDeviceError (AudioDeviceEvents::gone);
    EXPECT_FALSE (device->isAudioFlowing()) << "the window leaves audio mode at once";
    EXPECT_EQ (device->getMode(), UsbDevice::audio) << "the pedal itself is still in audio mode";

    // On the next tick the device closes the lost audio device and records why, because no audio
    // device of the pedal's name is found.
    device->timerCallback (UsbDevice::keepAliveTimer);
    EXPECT_FALSE (device->isAudioDeviceOpen());
    EXPECT_EQ (device->getAudioProblem(), "no audio device of its name");

    // One tick while the audio device is still absent keeps it closed. The tick after it comes
    // back reopens it and clears the problem text.
    device->timerCallback (UsbDevice::keepAliveTimer);   // looked for every second
    pedal->setAudioPresent (true);
    device->timerCallback (UsbDevice::keepAliveTimer);

    EXPECT_TRUE (device->isAudioFlowing());
    EXPECT_EQ (device->getAudioProblem(), "");
}

TEST_F (UsbDeviceTest, SettingsChangesReachTheStream)
{
    // Settings set before prepareToPlay are applied when the stream is set up. Note the argument
    // order here is block size first, then sample rate.
    device->getSettings().outAdjust.setValue (2, nullptr);
    device->getSettings().blockSize.setValue (128, nullptr);

    device->prepareToPlay (256, 48000.0);
    const auto& setup = device->getAudioStream().getActiveSetup();
    EXPECT_EQ (setup.outAdjust, 2);
    EXPECT_EQ (setup.deviceBlockSize, 128);
    device->releaseResources();
}

TEST_F (UsbDeviceTest, LatencyIsReportedWhenTheStreamIsSetUpAndOnlyWhenItChanges)
{
    device->attach (&listener, UsbDevice::audio);
    deliver();
    listener.latencies.clear();

    device->prepareToPlay (512, 48000.0);
    const int total = device->getAudioStream().getTotalLatency();
    ASSERT_GT (total, 0);
    EXPECT_EQ (listener.latencies, (std::vector<int> { total }));

    // Calling settingsChanged with nothing changed makes no report.
    device->settingsChanged();   // nothing changed
    EXPECT_EQ (listener.latencies.size(), 1u);

    // Setting the value alone triggers the report, with no explicit settingsChanged call, and the
    // extra 100 samples are added to the stream's total.
    device->getSettings().extraLatency.setValue (100, nullptr);
    ASSERT_EQ (listener.latencies.size(), 2u);
    EXPECT_EQ (listener.latencies.back(), total + 100);

    device->notifyLatencyChanged (-1);
    EXPECT_EQ (listener.latencies.back(), total + 100) << "-1 stands for the stream's own figure";
    device->releaseResources();
}
