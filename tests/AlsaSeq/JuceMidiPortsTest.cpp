/*
 * Checks the Linux MIDI-port backend (`JuceMidiPorts`) against the simulated ALSA sequencer. It
 * plugs pedals, compares the backend's port lists with JUCE's, round-trips a mode request, and
 * delivers long SysEx from two pedals whose pieces arrive interleaved. `sendAtOnce` produces that
 * interleaving by holding the sequencer's pedal output while both pedals send, then releasing it
 * one piece from each pedal in turn. One test shows that JUCE's own inputs garble such traffic.
 * Another shows that refused connections and failed sends come back as errors with a reason.
 */
#include "SimulatedSequencerTestBase.h"
#include "Devices/UsbDevice.h"

namespace
{
    using P = PedalProtocol;
}

/** The real backend's MIDI ports on Linux: JUCE's listing and our own sequencer client. */
class JuceMidiPortsTest : public SimulatedSequencerTestBase
{
protected:
    /** What two pedals send at once, interleaved piece by piece as it reaches the sequencer. */
    void sendAtOnce (int a, const juce::MidiMessage& fromA, int b, const juce::MidiMessage& fromB)
    {
        auto& pedalA = sequencer().getPedal (a);
        auto& pedalB = sequencer().getPedal (b);
        // Holding starts before either pedal sends, so every piece of both messages queues in the
        // sequencer instead of reaching a program straight away.
        sequencer().holdPedalOutput();
        pedalA.sendRaw (fromA.getRawData(), fromA.getRawDataSize());
        pedalB.sendRaw (fromB.getRawData(), fromB.getRawDataSize());
        // Both pedals must have finished before the release; a piece sent afterwards would bypass
        // the queue and the interleaving would be only partial.
        ASSERT_TRUE (pumpUntil ([&] { return ! pedalA.isSending() && ! pedalB.isSending(); }));
        sequencer().releasePedalOutput();
    }

    // True if any message in the inbox has the same bytes as `message`; an empty inbox gives
    // false.
    static bool contains (const Inbox& inbox, const juce::MidiMessage& message)
    {
        for (auto& m : inbox.get())
            if (bytesOf (m) == bytesOf (message))
                return true;

        return false;
    }
};

TEST_F (JuceMidiPortsTest, JuceListsThePedalsPortAndTheProtocolRoundTripsThroughIt)
{
    const int client = plug ("TVL-1A2B");
    const juce::MidiDeviceInfo pedalPort ("TVL-1A2B MIDI 1", identifierOf (client));

    // The sequencer numbers a pedal's client 16 + 4 × its card, with cards counted from 1, so the
    // first pedal gets 16 + 4 × 1 = 20.
    EXPECT_EQ (client, 20) << "the first card's client, as the kernel numbers it";
    EXPECT_TRUE (juce::MidiInput::getAvailableDevices().contains (pedalPort));
    EXPECT_TRUE (juce::MidiOutput::getAvailableDevices().contains (pedalPort));
    // Client 14, port 0 is the "Midi Through" port that the sequencer creates at start-up, so it
    // is listed with no pedal plugged.
    EXPECT_TRUE (juce::MidiInput::getAvailableDevices().contains ({ "Midi Through Port-0", "14-0" }));
    // The backend's lists must equal JUCE's, both in content and in order.
    EXPECT_EQ (ports.getInputs(), juce::MidiInput::getAvailableDevices());
    EXPECT_EQ (ports.getOutputs(), juce::MidiOutput::getAvailableDevices());
    EXPECT_EQ (UsbDevice::extractDeviceName (pedalPort.name), "TVL-1A2B");

    Inbox inbox;
    auto input = ports.openInput (pedalPort.identifier, &inbox);
    auto output = ports.openOutput (pedalPort.identifier);
    ASSERT_NE (input, nullptr);
    ASSERT_NE (output, nullptr);
    input->start();

    EXPECT_TRUE (output->sendMessageNow (selectMode()));
    // The pedal answers the mode request with two messages, an announce and a mode status, both
    // checked below.
    ASSERT_TRUE (pumpUntil ([&] { return inbox.size() >= 2; }));

    auto& pedal = sequencer().getPedal (client);
    // Exactly one message reached the pedal, so the request was neither duplicated nor split on
    // its way through the sequencer.
    ASSERT_EQ (pedal.getReceivedMessages().size(), 1u);
    EXPECT_EQ (bytesOf (pedal.getReceivedMessages()[0]),
               (std::vector<juce::uint8> { 0xF0, 0x00, 0x02, 0x26, 0x02, 0x00, 0x00, 0x11, 0x01, 0xF7 }));

    const auto answers = inbox.get();
    P::Frame announce, status;
    // The announce comes first and the status second, in the order the inbox received them.
    ASSERT_TRUE (P::parse (answers[0], announce));
    ASSERT_TRUE (P::parse (answers[1], status));
    EXPECT_EQ (announce.value, P::announceId);
    EXPECT_EQ (announce.id, pedal.getOptions().sysexId);
    EXPECT_EQ (status.value, P::modeStatusAudio);
}

TEST_F (JuceMidiPortsTest, WithoutTheSequencerDeviceTheDefaultPortsListNothing)
{
    // A real sequencer device would let the default ports list real clients, so the empty-list
    // check only holds without one.
    if (juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "this machine has a sequencer";

    plug ("TVL-1A2B");
    JuceMidiPorts plain;

    EXPECT_TRUE (plain.getInputs().isEmpty());
    EXPECT_TRUE (plain.getOutputs().isEmpty());
    EXPECT_FALSE (ports.getInputs().isEmpty()) << "the test's ports ask all the same";
}

TEST_F (JuceMidiPortsTest, LongSysExFromTwoPedalsAtOnceArrivesWholeAtEachPedalsInput)
{
    const int a = plug ("TVL-0A0A");
    const int b = plug ("TVL-0B0B");
    Inbox inboxA, inboxB;
    auto inputA = ports.openInput (identifierOf (a), &inboxA);
    auto inputB = ports.openInput (identifierOf (b), &inboxB);
    ASSERT_NE (inputA, nullptr);
    ASSERT_NE (inputB, nullptr);
    inputA->start();
    inputB->start();

    // Across the kernel's 256-byte pieces: one, one and a byte, several.
    size_t expected = 0;

    // For each size, each inbox should grow by exactly one message, and the newest one must equal
    // what its own pedal sent.
    for (const int size : { 200, 256, 257, 600, 3000 })
    {
        const auto fromA = madeUpSysEx (size, 1);
        // Pedal B's message is 7 bytes longer and built with a different second argument, so a
        // swap between the two inboxes shows in the byte comparison.
        const auto fromB = madeUpSysEx (size + 7, 50);
        sendAtOnce (a, fromA, b, fromB);
        ++expected;

        // `expected` counts the rounds so far; waiting for that many messages makes `back()` below
        // this round's message.
        ASSERT_TRUE (pumpUntil ([&] { return inboxA.size() >= expected && inboxB.size() >= expected; }))
            << size << " bytes";
        EXPECT_EQ (bytesOf (inboxA.get().back()), bytesOf (fromA)) << size << " bytes";
        EXPECT_EQ (bytesOf (inboxB.get().back()), bytesOf (fromB)) << size << " bytes";
    }

    // Extra pumping gives any stray or split piece time to arrive as an additional message, which
    // the counts below would catch.
    pump (50);
    EXPECT_EQ (inboxA.size(), expected) << "nothing more, nothing garbled";
    EXPECT_EQ (inboxB.size(), expected);
}

TEST_F (JuceMidiPortsTest, JucesOwnInputsGarbleLongSysExFromTwoPedalsAtOnce)
{
    // Why JuceMidiPorts reads through a client of its own: JUCE joins the pieces of every one of
    // its inputs in one buffer. Should JUCE ever keep them apart, this fails, and its own
    // inputs could do again.
    const int a = plug ("TVL-0A0A");
    const int b = plug ("TVL-0B0B");
    Inbox inboxA, inboxB;
    auto inputA = juce::MidiInput::openDevice (identifierOf (a), &inboxA);
    auto inputB = juce::MidiInput::openDevice (identifierOf (b), &inboxB);
    ASSERT_NE (inputA, nullptr);
    ASSERT_NE (inputB, nullptr);
    inputA->start();
    inputB->start();

    const auto fromA = madeUpSysEx (600, 1);
    const auto fromB = madeUpSysEx (600, 50);
    sendAtOnce (a, fromA, b, fromB);
    // No whole message is expected, so there is nothing to wait for; a fixed amount of pumping
    // lets every piece arrive.
    pump (300);

    EXPECT_FALSE (contains (inboxA, fromA));
    EXPECT_FALSE (contains (inboxB, fromB));
}

TEST_F (JuceMidiPortsTest, ARefusedConnectionOrMessageIsReportedWithTheReason)
{
    const int client = plug ("TVL-1A2B");
    const auto identifier = identifierOf (client);
    Inbox inbox;
    juce::String problem;

    // The sequencer now returns `-EBUSY` for any subscription that involves this pedal's client,
    // whichever side it is on.
    sequencer().refuseSubscriptions (client, -EBUSY);
    EXPECT_EQ (ports.openInput (identifier, &inbox, &problem), nullptr);
    // The reason is the error's system text, after the port's name and its client:port address.
    EXPECT_EQ (problem, "the sequencer refused the connection from TVL-1A2B MIDI 1 (20:0): Device or resource busy");
    EXPECT_EQ (ports.openOutput (identifier, &problem), nullptr);
    EXPECT_EQ (problem, "the sequencer refused the connection to TVL-1A2B MIDI 1 (20:0): Device or resource busy");
    // A refused open leaves no subscription behind.
    EXPECT_EQ (sequencer().getNumSubscriptions (client), 0);

    // Zero lifts the refusal.
    sequencer().refuseSubscriptions (client, 0);
    auto output = ports.openOutput (identifier, &problem);
    ASSERT_NE (output, nullptr);

    // A message is sent, refused by a failing driver, sent again, and refused once the pedal has
    // gone: not dropped in silence.
    const std::pair<std::function<void()>, bool> steps[] = { { [] {}, true },
                                                             { [client] { sequencer().failSends (client, -ENODEV); },
                                                               false },
                                                             { [client] { sequencer().failSends (client, 0); }, true },
                                                             { [client] { sequencer().unplug (client); }, false } };

    // Expected results in order: sent, refused with `-ENODEV`, sent again after the failure is
    // lifted, and refused after the unplug.
    for (auto& [step, sent] : steps)
    {
        step();
        EXPECT_EQ (output->sendMessageNow (selectMode()), sent);
    }

    // Only the two accepted sends reached the pedal.
    EXPECT_EQ (sequencer().getPedal (client).getReceivedMessages().size(), 2u);
    // Once unplugged, the pedal's client and port are gone, so opening fails on the address
    // itself.
    EXPECT_EQ (ports.openInput (identifier, &inbox, &problem), nullptr);
    EXPECT_EQ (problem, "there is no MIDI port 20:0");
}
