/*
 * Drives the simulated sequencer through alsa-lib's own calls, as a program would. The fixture
 * opens a duplex, nonblocking client with one port, subscribes it to a pedal's port where a test
 * needs that, and collects incoming events by polling the client's descriptor. The tests check the
 * numbers, names and flags the client and port queries report, how a pedal's SysEx is split into
 * events, and the error codes that injected faults, unplugging and replugging return.
 */
#include "SimulatedSequencerTestBase.h"
#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

/** A client of the simulated sequencer opened through alsa-lib's API, as a program opens one,
    with one port subscribed to a pedal's port; it reads what arrives. */
class SimulatedSequencerTest : public SimulatedSequencerTestBase
{
protected:
    void TearDown() override
    {
        // seq stays null when a test never opens a client or snd_seq_open fails, so closing is
        // skipped then; the client is closed before the base fixture's teardown runs.
        if (seq != nullptr)
            snd_seq_close (seq);

        SimulatedSequencerTestBase::TearDown();
    }

    void openClient()
    {
        // An ASSERT here returns only from this helper, not from the calling test. Nonblocking
        // mode is needed because readEvents drains input until snd_seq_event_input fails; in
        // blocking mode that last call would wait.
        ASSERT_EQ (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK), 0);
        // READ and WRITE together let the same port receive from the pedal (connect_from) and send
        // to it (connect_to).
        port = snd_seq_create_simple_port (seq, "reader", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_READ,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        ASSERT_GE (port, 0);
    }

    /** The events that arrive, waiting on the client's poll descriptor until a SysEx message
        has ended or nothing more comes within the time. */
    std::vector<std::pair<int, std::vector<juce::uint8>>> readEvents (int timeoutMs = 1000)
    {
        std::vector<std::pair<int, std::vector<juce::uint8>>> events;
        pollfd fd {};
        snd_seq_poll_descriptors (seq, &fd, 1, POLLIN);

        // A non-SysEx event is stored with empty data, so it never ends the wait. Only a SysEx
        // piece ending in 0xF7, a timeout or a poll error ends it: a 600-byte message arrives as
        // 256, 256 and 88 bytes and stops after the third.
        while ((events.empty() || events.back().second.empty() || events.back().second.back() != 0xF7)
               && poll (&fd, 1, timeoutMs) > 0)
        {
            snd_seq_event_t* ev = nullptr;

            // Drains every event already buffered; in nonblocking mode the call returns a negative
            // code once none is left.
            while (snd_seq_event_input (seq, &ev) >= 0)
            {
                // The event lives in alsa-lib's input buffer, so its bytes are copied at once and
                // the pointer is read only for SysEx.
                const auto* data = static_cast<const juce::uint8*> (ev->data.ext.ptr);
                events.push_back ({ ev->type, ev->type == SND_SEQ_EVENT_SYSEX
                                                  ? std::vector<juce::uint8> (data, data + ev->data.ext.len)
                                                  : std::vector<juce::uint8>() });
            }
        }

        return events;
    }

    snd_seq_t* seq = nullptr;
    int port = -1;
};

TEST_F (SimulatedSequencerTest, ClientsAndPortsLookLikeTheKernelsThroughLibasoundsAccessors)
{
    openClient();
    const int first = plug ("TVL-1A2B");
    const int second = plug ("TVL-5E5E");

    snd_seq_client_info_t* info = nullptr;
    // The alloca'd info is zeroed, so the query starts after client 0 and the loop ends when no
    // higher client is left.
    snd_seq_client_info_alloca (&info);
    juce::StringArray seen;

    while (snd_seq_query_next_client (seq, info) == 0)
        seen.add (juce::String (snd_seq_client_info_get_client (info)) + " " + snd_seq_client_info_get_name (info)
                  + " card " + juce::String (snd_seq_client_info_get_card (info))
                  + (snd_seq_client_info_get_pid (info) == getpid() ? " ours" : "") + " ports "
                  + juce::String (snd_seq_client_info_get_num_ports (info)));

    // Client 0 comes before the first query's start, as on the kernel.
    EXPECT_EQ (seen, juce::StringArray ("14 Midi Through card -1 ports 1", "20 TVL-1A2B card 1 ports 1",
                                        "24 TVL-5E5E card 2 ports 1", "128 Client-128 card -1 ours ports 1"));
    // The first pedal is card 1 (client 16 + 4 * 1 = 20), the second card 2 (client 24).
    EXPECT_EQ (sequencer().getCard (first), 1);
    EXPECT_EQ (sequencer().getCard (second), 2);

    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_port_info_alloca (&portInfo);
    ASSERT_EQ (snd_seq_get_any_port_info (seq, first, 0, portInfo), 0);
    EXPECT_STREQ (snd_seq_port_info_get_name (portInfo), "TVL-1A2B MIDI 1");
    EXPECT_EQ (snd_seq_port_info_get_capability (portInfo),
               (unsigned int) (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ
                               | SND_SEQ_PORT_CAP_SUBS_WRITE));
    EXPECT_EQ (snd_seq_port_info_get_type (portInfo),
               (unsigned int) (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT));
    // A pedal has only port 0, so port 1 gives -ENOENT; an unknown client gives -ENXIO.
    EXPECT_EQ (snd_seq_get_any_port_info (seq, first, 1, portInfo), -ENOENT);
    EXPECT_EQ (snd_seq_get_any_port_info (seq, 99, 0, portInfo), -ENXIO);
}

TEST_F (SimulatedSequencerTest, APedalsSysExArrivesInPiecesOf256BytesAsFromTheUsbDriver)
{
    openClient();
    const int client = plug ("TVL-1A2B");
    ASSERT_EQ (snd_seq_connect_from (seq, port, client, 0), 0);
    auto& pedal = sequencer().getPedal (client);

    // Each case gives a message size and the piece sizes expected, for example 600 = 256 + 256 +
    // 88.
    const std::pair<int, std::vector<size_t>> cases[] = {
        { 10, { 10 } }, { 256, { 256 } }, { 257, { 256, 1 } }, { 600, { 256, 256, 88 } }
    };

    for (auto& [size, pieces] : cases)
    {
        const auto message = madeUpSysEx (size, size);
        pedal.sendRaw (message.getRawData(), size);

        // Waits until the piece ending in 0xF7 has arrived, so each case's events are all read
        // before the next message is sent.
        const auto events = readEvents();
        std::vector<size_t> sizes;
        std::vector<juce::uint8> joined;

        for (auto& [type, data] : events)
        {
            EXPECT_EQ (type, SND_SEQ_EVENT_SYSEX);
            sizes.push_back (data.size());
            joined.insert (joined.end(), data.begin(), data.end());
        }

        EXPECT_EQ (sizes, pieces) << size << " bytes";
        EXPECT_EQ (joined, bytesOf (message)) << size << " bytes";
    }
}

TEST_F (SimulatedSequencerTest, FaultsReachTheCallsAsTheKernelReportsThem)
{
    openClient();
    const int client = plug ("TVL-1A2B");
    auto& pedal = sequencer().getPedal (client);

    sequencer().refuseSubscriptions (client, -EBUSY);
    EXPECT_EQ (snd_seq_connect_from (seq, port, client, 0), -EBUSY);
    EXPECT_EQ (snd_seq_connect_to (seq, port, client, 0), -EBUSY);
    EXPECT_EQ (sequencer().getNumSubscriptions (client), 0);

    sequencer().refuseSubscriptions (client, 0);
    ASSERT_EQ (snd_seq_connect_from (seq, port, client, 0), 0);
    ASSERT_EQ (snd_seq_connect_to (seq, port, client, 0), 0);
    // A second identical subscription is refused, as the kernel refuses a duplicate.
    EXPECT_EQ (snd_seq_connect_to (seq, port, client, 0), -EBUSY) << "connected already";

    snd_seq_event_t ev;
    snd_seq_ev_clear (&ev);
    snd_seq_ev_set_source (&ev, (unsigned char) port);
    snd_seq_ev_set_subs (&ev);
    snd_seq_ev_set_direct (&ev);
    snd_seq_ev_set_controller (&ev, 0, 7, 100);
    // Success returns a positive byte count; the subscription made by connect_to carries the event
    // to the pedal before the call returns.
    EXPECT_GT (snd_seq_event_output_direct (seq, &ev), 0);
    EXPECT_EQ (pedal.getReceivedMessages().size(), 1u);

    sequencer().failSends (client, -ENODEV);
    EXPECT_EQ (snd_seq_event_output_direct (seq, &ev), -ENODEV);
    EXPECT_EQ (pedal.getReceivedMessages().size(), 1u);

    // Unplugged, its client goes with everything it sent that nobody has read.
    sequencer().holdPedalOutput();
    // Output is held, so whatever the pedal sends waits in the sequencer; unplugging drops it, and
    // releasing afterwards delivers nothing.
    pedal.changeProgram (3);
    ASSERT_TRUE (pumpUntil ([&] { return ! pedal.isSending(); }));
    sequencer().unplug (client);
    sequencer().releasePedalOutput();
    EXPECT_TRUE (readEvents (100).empty());
    EXPECT_EQ (sequencer().getNumSubscriptions (client), 0);

    const int back = sequencer().replug (client);
    // Card 1 counts as still held, so the replugged pedal becomes card 2, client 24.
    EXPECT_EQ (back, 24) << "the next card, as when the old one is still held";
    EXPECT_EQ (&sequencer().getPedal (back), &pedal) << "the same pedal, its state kept";
}
