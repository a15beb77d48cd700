/*
 * Wraps one ALSA sequencer client per process. getShared opens it lazily and hands out a
 * shared_ptr, so the client lives while some port holds it. Each opened port is a simple port of
 * the client's own, named after the device port and connected to it; an output gets a MIDI byte
 * encoder, an input a callback and a SysEx buffer. Opening, sending and closing run on the
 * caller's thread under lock. The client's own thread polls the sequencer and passes events to
 * deliver, which, under inputLock, filters them by source, joins SysEx pieces and calls the
 * callback only while the input is started.
 */
#include "SequencerClient.h"

#if JUCE_LINUX || JUCE_BSD
#include <poll.h>

namespace
{
    constexpr const char* clientName = "Thornvale";
    // Starting size of each output's encoder buffer; send grows it for a longer message.
    constexpr int firstEncoderSize = 256;

    juce::String errorText (int error)
    {
        return juce::String (snd_strerror (error));
    }

    juce::String addressText (const snd_seq_addr_t& address)
    {
        return juce::String (address.client) + ":" + juce::String (address.port);
    }
}

std::shared_ptr<SequencerClient> SequencerClient::getShared (juce::String& problem)
{
    // These statics are shared by every caller, and the lock keeps two threads that open ports at
    // once from opening two clients.
    static juce::CriticalSection sharedLock;
    // A weak pointer, so the client closes when the last port's shared_ptr goes, and the next call
    // opens a fresh one.
    static std::weak_ptr<SequencerClient> shared;
    const juce::ScopedLock sl (sharedLock);

    if (auto existing = shared.lock())
        return existing;

    snd_seq_t* handle = nullptr;
    // Non-blocking, so reads on the input thread and direct sends return at once rather than wait.
    const auto error = snd_seq_open (&handle, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);

    if (error < 0 || handle == nullptr)
    {
        problem = "the ALSA sequencer could not be opened (" + errorText (error) + ")";
        return nullptr;
    }

    // Made with new rather than make_shared, because the constructor is private.
    std::shared_ptr<SequencerClient> client (new SequencerClient (handle));
    shared = client;
    return client;
}

SequencerClient::SequencerClient (snd_seq_t* handleToUse)
    : juce::Thread ("Thornvale MIDI input"),
      handle (handleToUse),
      clientId (snd_seq_client_id (handleToUse))
{
    snd_seq_set_client_name (handle, clientName);
    // Reading starts before any port exists; deliver drops events for ports not yet registered.
    startThread();
}

SequencerClient::~SequencerClient()
{
    // The reader is stopped first so that it no longer uses the handle closed below; poll's 100 ms
    // time-out bounds the wait.
    stopThread (2000);

    // Frees the encoders of outputs that were still open when the last holder let go.
    for (auto& [port, output] : outputs)
        snd_midi_event_free (output.encoder);

    snd_seq_close (handle);
}

bool SequencerClient::parseIdentifier (const juce::String& identifier, snd_seq_addr_t& address)
{
    const auto client = identifier.upToFirstOccurrenceOf ("-", false, false);
    const auto port = identifier.fromFirstOccurrenceOf ("-", false, false);

    // For example, "24-0" gives client 24 and port 0. "24" and "300-0" are refused, and so is
    // "24-0-1", whose port text "0-1" is not all digits. Both parts lie in 0..255, so the casts
    // below keep them whole.
    if (client.isEmpty() || port.isEmpty() || ! client.containsOnly ("0123456789") || ! port.containsOnly ("0123456789")
        || client.getIntValue() > 255 || port.getIntValue() > 255)
        return false;

    address.client = (unsigned char) client.getIntValue();
    address.port = (unsigned char) port.getIntValue();
    return true;
}

//==============================================================================
int SequencerClient::createPort (const snd_seq_addr_t& other, bool forInput, juce::String& problem)
{
    // Held throughout, so that creating, connecting and deleting ports never interleave with a
    // send on the same handle.
    const juce::ScopedLock sl (lock);
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca (&info);

    // Also proves that the other port exists before a port of ours is made for it.
    if (snd_seq_get_any_port_info (handle, other.client, other.port, info) < 0)
    {
        problem = "there is no MIDI port " + addressText (other);
        return -1;
    }

    const juce::String name (snd_seq_port_info_get_name (info));
    // The port is named after the device's port. An input needs the write capability, since the
    // device writes into it; an output needs the read capability.
    const int port = snd_seq_create_simple_port (handle, name.toRawUTF8(),
                                                 forInput ? SND_SEQ_PORT_CAP_WRITE : SND_SEQ_PORT_CAP_READ,
                                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);

    if (port < 0)
    {
        problem = "no port of our own could be made for " + name + " (" + errorText (port) + ")";
        return -1;
    }

    const auto connected = forInput ? snd_seq_connect_from (handle, port, other.client, other.port)
                                    : snd_seq_connect_to (handle, port, other.client, other.port);

    if (connected < 0)
    {
        // Our port is removed again, so a refused connection leaves nothing behind.
        snd_seq_delete_simple_port (handle, port);
        problem = "the sequencer refused the connection " + juce::String (forInput ? "from " : "to ") + name + " ("
                + addressText (other) + "): " + errorText (connected);
        return -1;
    }

    return port;
}

int SequencerClient::openInput (const snd_seq_addr_t& source, juce::MidiInputCallback& callback, juce::String& problem)
{
    const int port = createPort (source, true, problem);

    if (port >= 0)
    {
        // Registered only after the connection is made. started stays false, so nothing is
        // delivered until setInputStarted (port, true).
        const juce::ScopedLock sl (inputLock);
        auto& input = inputs[port];
        input.source = source;
        input.callback = &callback;
    }

    return port;
}

void SequencerClient::setInputStarted (int port, bool started)
{
    const juce::ScopedLock sl (inputLock);
    auto it = inputs.find (port);

    if (it != inputs.end())
        it->second.started = started;
}

int SequencerClient::openOutput (const snd_seq_addr_t& destination, juce::String& problem)
{
    const int port = createPort (destination, false, problem);

    if (port >= 0)
    {
        const juce::ScopedLock sl (lock);
        auto& output = outputs[port];
        output.destination = destination;
        // If the encoder cannot be made it stays null, and send then returns false for this port.
        snd_midi_event_new (firstEncoderSize, &output.encoder);
        output.encoderSize = firstEncoderSize;
    }

    return port;
}

void SequencerClient::closePort (int port)
{
    {
        const juce::ScopedLock sl (inputLock);   // waits for a callback in progress
        inputs.erase (port);
    }

    const juce::ScopedLock sl (lock);
    auto it = outputs.find (port);

    if (it != outputs.end())
    {
        snd_midi_event_free (it->second.encoder);
        outputs.erase (it);
    }

    // The port is deleted last, once neither map names it; events still arriving for it find no
    // input in deliver and are dropped.
    snd_seq_delete_simple_port (handle, port);
}

//==============================================================================
bool SequencerClient::send (int port, const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (lock);
    auto it = outputs.find (port);

    if (it == outputs.end() || it->second.encoder == nullptr)
        return false;

    auto& output = it->second;
    const int size = message.getRawDataSize();

    // A SysEx message goes as one event, however long: the encoder holds it whole.
    if (size > output.encoderSize && snd_midi_event_resize_buffer (output.encoder, (size_t) size) == 0)
        output.encoderSize = size;

    const auto* data = message.getRawData();
    long remaining = size;
    bool sent = false;

    // sent ends true only when the last event produced went out. A message that yields no event at
    // all, or one the sequencer refuses, gives false.
    while (remaining > 0)
    {
        snd_seq_event_t event;
        snd_seq_ev_clear (&event);
        // Returns the number of bytes consumed; the event stays SND_SEQ_EVENT_NONE until a whole
        // message has been read.
        const auto used = snd_midi_event_encode (output.encoder, data, remaining, &event);

        if (used <= 0)
        {
            sent = false;
            break;
        }

        data += used;
        remaining -= used;

        if (event.type == SND_SEQ_EVENT_NONE)
            continue;

        // To the pedal's port itself: a pedal that has gone makes this fail rather than vanish.
        snd_seq_ev_set_source (&event, (unsigned char) port);
        snd_seq_ev_set_dest (&event, output.destination.client, output.destination.port);
        // Direct delivery: the event goes out at once, without a queue.
        snd_seq_ev_set_direct (&event);

        if (snd_seq_event_output_direct (handle, &event) < 0)
        {
            sent = false;
            break;
        }

        sent = true;
    }

    // Clears any half-encoded message, so it cannot run into the next send on this port.
    snd_midi_event_reset_encode (output.encoder);
    return sent;
}

//==============================================================================
void SequencerClient::run()
{
    snd_midi_event_t* decoder = nullptr;

    // Without a decoder the thread ends at once, and no input is ever delivered.
    if (snd_midi_event_new (16, &decoder) < 0)
        return;

    // No running status: each decoded message starts with its own status byte, which a MidiMessage
    // needs.
    snd_midi_event_no_status (decoder, 1);
    // The descriptors are fetched once, and the same handle is polled for the thread's whole life.
    const auto count = snd_seq_poll_descriptors_count (handle, POLLIN);
    std::vector<pollfd> descriptors ((size_t) count);
    snd_seq_poll_descriptors (handle, descriptors.data(), (unsigned int) count, POLLIN);

    while (! threadShouldExit())
    {
        // A short time-out, so that closing the last port does not wait long for this thread.
        if (poll (descriptors.data(), (nfds_t) descriptors.size(), 100) <= 0)
            continue;

        // Drains the events already read from the kernel before polling again; with 0,
        // input_pending does not read the kernel anew.
        do
        {
            snd_seq_event_t* event = nullptr;

            // -EAGAIN: nothing after all; -ENOSPC: the queue overran and was emptied.
            if (snd_seq_event_input (handle, &event) < 0 || event == nullptr)
                break;

            // deliver holds inputLock, so closePort or a stop waits for the callback it is
            // running.
            deliver (*event, decoder);
        } while (snd_seq_event_input_pending (handle, 0) > 0);
    }

    snd_midi_event_free (decoder);
}

void SequencerClient::deliver (const snd_seq_event_t& event, snd_midi_event_t* decoder)
{
    const juce::ScopedLock sl (inputLock);
    // The event's destination port is ours, and is the key the input was registered under.
    auto it = inputs.find (event.dest.port);

    if (it == inputs.end())
        return;

    auto& input = it->second;

    // Only what its own port sends (another program may connect more to ours).
    if (event.source.client != input.source.client || event.source.port != input.source.port)
        return;

    // Seconds, as the MidiMessage timestamps are given here.
    const auto time = juce::Time::getMillisecondCounterHiRes() * 0.001;

    if (event.type == SND_SEQ_EVENT_SYSEX)
    {
        // The kernel hands a long message on in pieces of 256 bytes: the first starts with
        // 0xF0, the last ends with 0xF7.
        const auto* bytes = static_cast<const juce::uint8*> (event.data.ext.ptr);
        const auto size = (size_t) event.data.ext.len;

        if (size == 0 || bytes == nullptr)
            return;

        // For example, a 600-byte message comes in pieces of 256, 256 and 88 bytes. The first
        // piece clears the buffer, and the third ends with 0xF7 and delivers all 600 bytes at
        // once.
        if (bytes[0] == 0xF0)
            input.sysex.clear();
        else if (input.sysex.empty())
            return;   // the rest of a message whose start was lost

        input.sysex.insert (input.sysex.end(), bytes, bytes + size);

        if (input.sysex.back() == 0xF7)
        {
            // A stopped input still assembles a message and then drops it, so no half message
            // survives into a later start.
            if (input.started)
                input.callback->handleIncomingMidiMessage (nullptr, juce::MidiMessage (input.sysex.data(),
                                                                                       (int) input.sysex.size(), time));

            input.sysex.clear();
        }

        return;
    }

    // Sixteen bytes hold any non-SysEx MIDI message, which is at most three bytes long.
    juce::uint8 bytes[16];
    const auto size = snd_midi_event_decode (decoder, bytes, (long) sizeof (bytes), &event);
    // Reset after each event, so one event's decoder state never affects the next.
    snd_midi_event_reset_decode (decoder);

    // A size of 0 or less means nothing could be decoded, and the event is dropped.
    if (size > 0 && input.started)
        input.callback->handleIncomingMidiMessage (nullptr, juce::MidiMessage (bytes, (int) size, time));
}
#endif
