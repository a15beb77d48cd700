/*
 * Replaces libasound's sequencer functions in the test program with an in-memory sequencer. Its
 * clients, ports and subscriptions sit in one `Sequencer` behind one mutex. Each pedal is a
 * kernel-type client whose `PedalLink` turns the pedal's MIDI into events and turns events
 * addressed to the pedal back into messages. Each program gets an `_snd_seq` handle: a queue of
 * events waiting for it, plus an eventfd that is readable while that queue is non-empty.
 * libasound's opaque info objects are read and written as the kernel's struct layouts.
 * `SimulatedSequencer`'s methods let tests plug, unplug and replug pedals, refuse subscriptions,
 * fail sends, and hold pedal output to interleave it.
 */
#include "SimulatedSequencer.h"
#include <alsa/asoundlib.h>
#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>
#include <deque>
#include <map>
#include <mutex>

namespace
{
    //==============================================================================
    // The info containers as the kernel lays them out (<sound/asequencer.h>), which is what
    // libasound's accessors read and write. That header cannot share a file with alsa-lib's.
    struct ClientInfo
    {
        int client;
        int type;
        char name[64];
        unsigned int filter;
        unsigned char multicastFilter[8];
        unsigned char eventFilter[32];
        int numPorts;
        int eventLost;
        int card;
        int pid;
        unsigned int midiVersion;
        // The reserved tail pads each struct to the size libasound reports; the asserts in
        // `Sequencer`'s constructor compare the sizes.
        char reserved[52];
    };

    struct PortInfo
    {
        snd_seq_addr_t addr;
        char name[64];
        unsigned int capability;
        unsigned int type;
        int midiChannels, midiVoices, synthVoices;
        int readUse, writeUse;
        // This pointer is never set here; the `memset` in `fillPortInfo` leaves it null.
        void* kernel;
        unsigned int flags;
        unsigned char timeQueue;
        char reserved[59];
    };

    struct SystemInfo
    {
        int queues, clients, ports, channels, curClients, curQueues;
        char reserved[24];
    };

    struct PortSubscribe
    {
        snd_seq_addr_t sender, dest;
        unsigned int voices, flags;
        unsigned char queue;
        unsigned char pad[3];
        char reserved[64];
    };

    struct QuerySubscribe
    {
        snd_seq_addr_t root;
        int type, index, numSubs;
        snd_seq_addr_t addr;
        unsigned char queue;
        unsigned int flags;
        char reserved[64];
    };

    // Reinterprets libasound's opaque info object as its kernel layout. It relies on the two
    // having the same size, which `Sequencer`'s constructor asserts.
    template <typename Layout, typename Opaque>
    Layout& layoutOf (Opaque* info)
    {
        return *reinterpret_cast<Layout*> (info);
    }

    // The whole buffer is zeroed first, and at most `size - 1` bytes are handed to the copy, so
    // the last byte stays a terminator however long the name is.
    template <size_t size>
    void copyName (char (&dest)[size], const juce::String& name)
    {
        std::memset (dest, 0, size);
        name.copyToUTF8 (dest, size - 1);
    }

    //==============================================================================
    constexpr int pedalPort = 0;
    // Readable, writable and subscribable both ways, so a program can connect to a pedal in either
    // direction.
    constexpr unsigned int pedalCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ
                                     | SND_SEQ_PORT_CAP_SUBS_WRITE;
    constexpr unsigned int pedalType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE
                                     | SND_SEQ_PORT_TYPE_PORT;
    // Programs' clients are numbered from 128 up to, but not including, `maxClients`.
    constexpr int firstProgramClient = 128;
    constexpr int maxClients = 192;
    constexpr int eventsPerRead = 500;      // alsa-lib's default input buffer, in events
    constexpr int kernelSysexChunk = 256;   // the USB MIDI driver's event buffer
    // When this bit is set, `snd_seq_create_port` uses the port number given in the info instead
    // of picking the lowest free one.
    constexpr unsigned int givenPortFlag = 1u
                                        << 0;   // SNDRV_SEQ_PORT_FLG_GIVEN_PORT: snd_seq_port_info_set_port_specified

    bool sameAddress (const snd_seq_addr_t& a, const snd_seq_addr_t& b)
    {
        return a.client == b.client && a.port == b.port;
    }

    /** One event with its own copy of a variable-length event's bytes. */
    struct StoredEvent
    {
        StoredEvent() = default;

        // Copies a variable-length event's bytes, so the stored event stays valid after the
        // sender's buffer is gone.
        explicit StoredEvent (const snd_seq_event_t& e) : event (e)
        {
            if (snd_seq_ev_is_variable (&e) && e.data.ext.len > 0)
            {
                const auto* bytes = static_cast<const juce::uint8*> (e.data.ext.ptr);
                data.assign (bytes, bytes + e.data.ext.len);
            }
        }

        /** The event with its pointer on this copy's bytes. */
        snd_seq_event_t* get()
        {
            // The pointer is re-aimed at this object's own bytes on every call, because a copied
            // `StoredEvent` still carries the pointer of the vector it was copied from.
            if (snd_seq_ev_is_variable (&event))
            {
                event.data.ext.ptr = data.data();
                event.data.ext.len = (unsigned int) data.size();
            }

            return &event;
        }

        int length() const
        {
            // The header plus any variable bytes: the figure `deliver` reports as written.
            return (int) sizeof (snd_seq_event_t) + (snd_seq_ev_is_variable (&event) ? (int) data.size() : 0);
        }

        snd_seq_event_t event {};
        std::vector<juce::uint8> data;
    };
}

//==============================================================================
/** What a program holds: its client, its queue of events the sequencer has for it (with the
    poll descriptor that shows whether there are any), and alsa-lib's buffers. */
struct _snd_seq
{
    int client = -1;
    // The `SND_SEQ_OPEN_*` bits given at open; they decide which directions get a poll descriptor.
    int streams = 0;
    bool nonblocking = false;
    // Readable exactly while `fifo` holds events: `push` signals it on the change from empty to
    // non-empty, and `settle` clears it once `fifo` is empty again.
    int eventFd = -1;

    std::deque<StoredEvent> fifo;   // the kernel's side: under the sequencer's lock

    // One batch taken from `fifo` by `fetch`; `inputRead` is the index of the next event to hand
    // out. Pointers handed out stay valid until the next fetch replaces the batch.
    std::vector<StoredEvent> input;   // alsa-lib's side: the reading thread's own
    size_t inputRead = 0;
    // Events buffered by `snd_seq_event_output` until `snd_seq_drain_output` delivers them.
    std::vector<StoredEvent> output;
};

namespace
{
    struct PedalLink;

    struct PedalRecord
    {
        std::unique_ptr<SimulatedPedal> pedal;
        std::shared_ptr<PedalLink> link;   // while plugged in
        int client = -1;                   // -1 while unplugged
        // Keeps the last client number after an unplug, so `findRecord` can still find the pedal
        // for `replug`, `getPedal` or `getCard`.
        int lastClient = -1;
        int card = -1;
        // Negative errno values that `subscribe` and `deliver` return in place of success; zero
        // turns each one off.
        int refuseError = 0, sendError = 0;
    };

    struct Port
    {
        juce::String name;
        unsigned int caps = 0, type = 0;
    };

    struct Client
    {
        juce::String name;
        snd_seq_client_type_t type = SND_SEQ_USER_CLIENT;
        int card = -1, pid = -1;
        std::map<int, Port> ports;
        // A program's client has only `handle`, a pedal's client has only `pedal`, and the preset
        // System and Midi Through clients have neither.
        snd_seq_t* handle = nullptr;    // a program's client
        PedalRecord* pedal = nullptr;   // a pedal's client
    };

    struct Subscription
    {
        snd_seq_addr_t sender, dest;
    };

    //==============================================================================
    /** The pedal's end of its client: the USB MIDI driver. What the pedal sends becomes events
        (SysEx in pieces of at most 256 bytes), and events for it become messages again. */
    struct PedalLink : juce::MidiInputCallback
    {
        // The encoder's buffer size caps each SysEx event at `kernelSysexChunk` bytes, so longer
        // SysEx leaves the pedal as several events.
        PedalLink (SimulatedPedal& p, int clientNumber) : pedal (p), client (clientNumber)
        {
            snd_midi_event_new (kernelSysexChunk, &encoder);
            snd_midi_event_new (4096, &decoder);
            // With running status off, each decoded event starts with its own status byte;
            // `receive` relies on that when it treats a non-SysEx event's first byte as a message
            // start.
            snd_midi_event_no_status (decoder, 1);
        }

        ~PedalLink() override
        {
            snd_midi_event_free (encoder);
            snd_midi_event_free (decoder);
        }

        /** The pedal's MIDI thread. */
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override;

        /** The sending program's thread, outside the sequencer's lock. */
        void receive (StoredEvent event)
        {
            // Messages are decoded under `decoderLock` and handed to the pedal only after the lock
            // is released, so `pedal.receive` runs without it held.
            std::vector<juce::MidiMessage> messages;

            {
                const std::lock_guard<std::mutex> sl (decoderLock);
                juce::uint8 bytes[4096];
                const auto size = snd_midi_event_decode (decoder, bytes, (long) sizeof (bytes), event.get());
                // Resetting the decoder keeps one event's state from leaking into the next.
                snd_midi_event_reset_decode (decoder);

                for (long i = 0; i < size; ++i)
                {
                    const auto byte = bytes[i];

                    // A SysEx is gathered across events until its `F7`. For example, a 600-byte
                    // SysEx arriving as three events becomes one message, emitted with the event
                    // that holds the `F7`.
                    if (byte == 0xF0 || ! sysex.empty())
                    {
                        sysex.push_back (byte);

                        if (byte == 0xF7)
                        {
                            messages.emplace_back (sysex.data(), (int) sysex.size());
                            sysex.clear();
                        }
                    }
                    else if (i == 0)
                    {
                        // An event that starts outside a SysEx becomes one message made of all its
                        // decoded bytes.
                        messages.emplace_back (bytes, (int) size);   // one short message per event
                        break;
                    }
                }
            }

            for (auto& m : messages)
                pedal.receive (m);
        }

        SimulatedPedal& pedal;
        const int client;
        // The encoder is used only on the pedal's thread, so it needs no lock. The decoder and
        // `sysex` can be reached from several sending programs' threads, so `decoderLock` guards
        // them.
        snd_midi_event_t* encoder = nullptr;   // the pedal's thread only
        std::mutex decoderLock;
        snd_midi_event_t* decoder = nullptr;
        std::vector<juce::uint8> sysex;
    };

    //==============================================================================
    class Sequencer
    {
    public:
        Sequencer()
        {
            // These checks come before any `layoutOf` use, which depends on the sizes matching.
            jassert (sizeof (ClientInfo) == snd_seq_client_info_sizeof());
            jassert (sizeof (PortInfo) == snd_seq_port_info_sizeof());
            jassert (sizeof (SystemInfo) == snd_seq_system_info_sizeof());
            jassert (sizeof (PortSubscribe) == snd_seq_port_subscribe_sizeof());
            jassert (sizeof (QuerySubscribe) == snd_seq_query_subscribe_sizeof());

            // Clients 0 (System) and 14 (Midi Through) exist from the start, as on a real ALSA
            // sequencer.
            auto& system = clients[SND_SEQ_CLIENT_SYSTEM];
            system.name = "System";
            system.type = SND_SEQ_KERNEL_CLIENT;
            system.ports[0] = { "Timer", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ,
                                0 };
            system.ports[1] = { "Announce", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, 0 };

            auto& through = clients[14];
            through.name = "Midi Through";
            through.type = SND_SEQ_KERNEL_CLIENT;
            through.ports[0] = { "Midi Through Port-0", pedalCaps,
                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE | SND_SEQ_PORT_TYPE_PORT };
        }

        std::mutex lock;
        std::map<int, Client> clients;
        std::vector<Subscription> subscriptions;
        std::vector<std::unique_ptr<PedalRecord>> pedals;   // the test thread's
        // Starts at 1 and is set back to 1 by `reset`; it determines each new pedal's client
        // number in `connectPedal`.
        int nextCard = 1;
        bool holding = false;
        // While `holding` is true, each pedal's events wait here in sending order until `release`
        // hands them out.
        std::map<int, std::deque<StoredEvent>> held;   // by pedal client

        //==============================================================================
        // Everything below: under the lock.
        Client* findClient (int number)
        {
            auto it = clients.find (number);
            return it != clients.end() ? &it->second : nullptr;
        }

        Port* findPort (const snd_seq_addr_t& addr)
        {
            if (auto* c = findClient (addr.client))
            {
                auto it = c->ports.find (addr.port);
                return it != c->ports.end() ? &it->second : nullptr;
            }

            return nullptr;
        }

        // Returns the first unused number in [`from`, `maxClients`), or -1 if every one of them is
        // taken.
        int freeClientNumber (int from) const
        {
            for (int n = from; n < maxClients; ++n)
                if (clients.find (n) == clients.end())
                    return n;

            return -1;
        }

        // The eventfd is written only when `fifo` changes from empty to non-empty, so its counter
        // is non-zero exactly while events are waiting.
        static void push (snd_seq_t& seq, StoredEvent event)
        {
            const bool wasEmpty = seq.fifo.empty();
            seq.fifo.push_back (std::move (event));

            if (wasEmpty)
            {
                const uint64_t one = 1;
                [[maybe_unused]] const auto written = ::write (seq.eventFd, &one, sizeof (one));
            }
        }

        // Reading resets the non-blocking eventfd's counter, so poll stops reporting input. On an
        // already zero counter the read fails and is ignored.
        static void settle (snd_seq_t& seq)
        {
            if (seq.fifo.empty())
            {
                uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read (seq.eventFd, &count, sizeof (count));
            }
        }

        void removeSubscriptionsOf (const snd_seq_addr_t& addr)
        {
            subscriptions.erase (std::remove_if (subscriptions.begin(), subscriptions.end(),
                                                 [&] (const Subscription& s) {
                                                     return sameAddress (s.sender, addr) || sameAddress (s.dest, addr);
                                                 }),
                                 subscriptions.end());
        }

        // Drops every subscription on any of the client's ports, then the client itself.
        void removeClient (int number)
        {
            subscriptions.erase (std::remove_if (subscriptions.begin(), subscriptions.end(),
                                                 [number] (const Subscription& s)
                                                 { return s.sender.client == number || s.dest.client == number; }),
                                 subscriptions.end());
            clients.erase (number);
        }

        /** An event of a pedal to every port subscribed to the pedal's port. */
        void fanOut (int pedalClient, const StoredEvent& event)
        {
            const snd_seq_addr_t source { (unsigned char) pedalClient, (unsigned char) pedalPort };

            for (auto& s : subscriptions)
            {
                if (! sameAddress (s.sender, source))
                    continue;

                if (auto* dest = findClient (s.dest.client); dest != nullptr && dest->handle != nullptr)
                {
                    StoredEvent copy (event);
                    copy.event.source = source;
                    copy.event.dest = s.dest;
                    copy.event.queue = SND_SEQ_QUEUE_DIRECT;
                    push (*dest->handle, std::move (copy));
                }
            }
        }

        // Runs on the pedal's MIDI thread. All the events of one message are handled under one
        // lock, so they stay in order relative to other pedals' messages.
        void fromPedal (int pedalClient, std::vector<StoredEvent>& events)
        {
            const std::lock_guard<std::mutex> sl (lock);
            auto* c = findClient (pedalClient);

            if (c == nullptr || c->pedal == nullptr)
                return;   // unplugged meanwhile

            for (auto& e : events)
            {
                if (holding)
                    held[pedalClient].push_back (std::move (e));
                else
                    fanOut (pedalClient, e);
            }
        }

        // Each pass hands out the front event of every non-empty queue, in ascending client order,
        // and passes repeat until one sends nothing. For example, with three pieces each from
        // clients 20 and 24, the order is 20₁ 24₁ 20₂ 24₂ 20₃ 24₃.
        void release()
        {
            const std::lock_guard<std::mutex> sl (lock);
            holding = false;

            for (bool any = true; any;)
            {
                any = false;

                for (auto& [client, queue] : held)
                {
                    if (queue.empty())
                        continue;

                    fanOut (client, queue.front());
                    queue.pop_front();
                    any = true;
                }
            }

            held.clear();
        }

        /** The events a pedal sent that no program has read yet go with its client. */
        void dropEventsFrom (int pedalClient)
        {
            held.erase (pedalClient);

            for (auto& [number, c] : clients)
            {
                if (c.handle == nullptr)
                    continue;

                auto& fifo = c.handle->fifo;
                fifo.erase (std::remove_if (fifo.begin(), fifo.end(),
                                            [pedalClient] (const StoredEvent& e)
                                            { return e.event.source.client == pedalClient; }),
                            fifo.end());
                settle (*c.handle);
            }
        }

        // The checks run in this order: both ports must exist (`-EINVAL`), then a pedal on either
        // side may refuse, then permissions (`-EPERM`), then duplicates (`-EBUSY`). On success the
        // new subscription is appended. `findClient` below cannot return null, since `findPort`
        // just found a port on each client.
        int subscribe (snd_seq_t& seq, const snd_seq_addr_t& sender, const snd_seq_addr_t& dest)
        {
            const std::lock_guard<std::mutex> sl (lock);
            auto* senderPort = findPort (sender);
            auto* destPort = findPort (dest);

            if (senderPort == nullptr || destPort == nullptr)
                return -EINVAL;

            for (auto* c : { findClient (sender.client), findClient (dest.client) })
                if (c->pedal != nullptr && c->pedal->refuseError != 0)
                    return c->pedal->refuseError;

            // As the kernel checks: a client connecting its own port needs no permission for it.
            constexpr auto canRead = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            constexpr auto canWrite = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

            // For example, the System "Announce" port has `READ` and `SUBS_READ`, so another
            // client may subscribe to read from it. It lacks `WRITE`, so nobody but its owner can
            // connect to send into it.
            if (seq.client != sender.client && (senderPort->caps & canRead) != canRead)
                return -EPERM;

            if (seq.client != dest.client && (destPort->caps & canWrite) != canWrite)
                return -EPERM;

            for (auto& s : subscriptions)
                if (sameAddress (s.sender, sender) && sameAddress (s.dest, dest))
                    return -EBUSY;

            subscriptions.push_back ({ sender, dest });
            return 0;
        }

        // Removes the one subscription with this sender and destination, or returns `-ENOENT` if
        // none matches.
        int unsubscribe (const snd_seq_addr_t& sender, const snd_seq_addr_t& dest)
        {
            const std::lock_guard<std::mutex> sl (lock);

            for (auto it = subscriptions.begin(); it != subscriptions.end(); ++it)
            {
                if (sameAddress (it->sender, sender) && sameAddress (it->dest, dest))
                {
                    subscriptions.erase (it);
                    return 0;
                }
            }

            return -ENOENT;
        }

        /** A program's event, to its subscribers or to one port. Returns the bytes written or
            an error, as write() on the sequencer device does. */
        int deliver (snd_seq_t& seq, StoredEvent event)
        {
            std::vector<std::shared_ptr<PedalLink>> toPedals;
            int result = event.length();

            {
                const std::lock_guard<std::mutex> sl (lock);
                // The source client is always set to the sender's own client, whatever the event
                // carried; the source port stays as given.
                event.event.source.client = (unsigned char) seq.client;
                std::vector<snd_seq_addr_t> destinations;

                if (event.event.dest.client == SND_SEQ_ADDRESS_SUBSCRIBERS)
                {
                    for (auto& s : subscriptions)
                        if (sameAddress (s.sender, event.event.source))
                            destinations.push_back (s.dest);
                }
                else if (event.event.dest.client != SND_SEQ_ADDRESS_BROADCAST)
                {
                    if (findPort (event.event.dest) == nullptr)
                        return -ENOENT;

                    destinations.push_back (event.event.dest);
                }

                for (auto& d : destinations)
                {
                    auto* dest = findClient (d.client);

                    if (dest == nullptr)
                        continue;

                    if (dest->pedal != nullptr)
                    {
                        if (dest->pedal->sendError != 0)
                            result = dest->pedal->sendError;
                        else
                            toPedals.push_back (dest->pedal->link);
                    }
                    else if (dest->handle != nullptr)
                    {
                        StoredEvent copy (event);
                        copy.event.dest = d;
                        push (*dest->handle, std::move (copy));
                    }
                }
            }

            for (auto& link : toPedals)
                link->receive (event);

            return result;
        }

        /** Moves what the kernel holds for a program into alsa-lib's buffer; returns how many. */
        int fetch (snd_seq_t& seq)
        {
            const std::lock_guard<std::mutex> sl (lock);
            seq.input.clear();
            seq.inputRead = 0;

            while (! seq.fifo.empty() && (int) seq.input.size() < eventsPerRead)
            {
                seq.input.push_back (std::move (seq.fifo.front()));
                seq.fifo.pop_front();
            }

            settle (seq);
            return (int) seq.input.size();
        }

        // Fields with no source here, such as the filters, `eventLost` and `midiVersion`, stay
        // zero.
        void fillClientInfo (int number, const Client& c, ClientInfo& info)
        {
            std::memset (&info, 0, sizeof (info));
            info.client = number;
            info.type = c.type;
            copyName (info.name, c.name);
            info.numPorts = (int) c.ports.size();
            info.card = c.card;
            info.pid = c.pid;
        }

        // `readUse` counts subscriptions this port sends through, and `writeUse` counts those it
        // receives through.
        void fillPortInfo (int client, int port, const Port& p, PortInfo& info)
        {
            std::memset (&info, 0, sizeof (info));
            info.addr = { (unsigned char) client, (unsigned char) port };
            copyName (info.name, p.name);
            info.capability = p.caps;
            info.type = p.type;
            info.midiChannels = 16;

            for (auto& s : subscriptions)
            {
                info.readUse += sameAddress (s.sender, info.addr) ? 1 : 0;
                info.writeUse += sameAddress (s.dest, info.addr) ? 1 : 0;
            }
        }
    };

    Sequencer& sequencer()
    {
        // Never destroyed: programs may still close their clients while the process ends.
        static auto* instance = new Sequencer();
        return *instance;
    }

    // The encoder takes bytes until it completes an event; a SysEx longer than its buffer comes
    // out as several events. A call that only stores partial input yields `SND_SEQ_EVENT_NONE`,
    // which is skipped. A non-positive return stops the loop and drops the remaining bytes.
    void PedalLink::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
    {
        std::vector<StoredEvent> events;
        const auto* data = message.getRawData();
        long remaining = message.getRawDataSize();

        while (remaining > 0)
        {
            snd_seq_event_t event;
            snd_seq_ev_clear (&event);
            const auto used = snd_midi_event_encode (encoder, data, remaining, &event);

            if (used <= 0)
                break;

            data += used;
            remaining -= used;

            if (event.type != SND_SEQ_EVENT_NONE)
                events.emplace_back (event);
        }

        sequencer().fromPedal (client, events);
    }

    // Matches a plugged pedal by its current client, or an unplugged one by its last client; the
    // first match in plug order wins.
    PedalRecord* findRecord (int client)
    {
        for (auto& r : sequencer().pedals)
            if (r->client == client || (r->client < 0 && r->lastClient == client))
                return r.get();

        return nullptr;
    }

    // The new card is `nextCard`, and the client is 16 + 4 × card; for example, card 1 gives 20
    // and card 2 gives 24. If that number is 128 or more, or already taken, the first free number
    // from 128 is used. A replug takes a new card and so usually a new client number.
    void connectPedal (PedalRecord& record)
    {
        auto& s = sequencer();
        int client = -1;

        {
            const std::lock_guard<std::mutex> sl (s.lock);
            record.card = s.nextCard++;
            client = 16 + 4 * record.card;

            if (client >= firstProgramClient || s.findClient (client) != nullptr)
                client = s.freeClientNumber (firstProgramClient);

            jassert (client >= 0);
            auto& c = s.clients[client];
            c.name = record.pedal->getName();
            c.type = SND_SEQ_KERNEL_CLIENT;
            c.card = record.card;
            c.ports[pedalPort] = { record.pedal->getName() + " MIDI 1", pedalCaps, pedalType };
            c.pedal = &record;
            record.link = std::make_shared<PedalLink> (*record.pedal, client);
            record.client = record.lastClient = client;
        }

        // The pedal's MIDI is connected only after the lock is released, since whatever it sends
        // goes through `fromPedal`, which takes the same lock.
        record.pedal->setMidiPresent (true);
        record.pedal->connectInput (record.link.get());
        record.pedal->setInputStarted (record.link.get(), true);
    }
}

//==============================================================================
SimulatedSequencer& SimulatedSequencer::getInstance()
{
    static SimulatedSequencer instance;
    // Fetching the instance also creates the shared `Sequencer` if it does not exist yet.
    sequencer();
    return instance;
}

void SimulatedSequencer::reset()
{
    auto& s = sequencer();

    // Each pedal still plugged is unplugged first; `unplug` takes the lock itself, so this runs
    // outside it.
    for (auto& r : s.pedals)
        if (r->client >= 0)
            unplug (r->client);

    std::vector<std::unique_ptr<PedalRecord>> gone;

    {
        const std::lock_guard<std::mutex> sl (s.lock);
        gone.swap (s.pedals);
        s.nextCard = 1;
        s.holding = false;
        s.held.clear();
    }

    gone.clear();   // stops the pedals' threads, outside the lock
}

int SimulatedSequencer::plugPedal (const juce::String& name, SimulatedPedal::Options options)
{
    // Every pedal plugged here gets external audio pacing, whatever the options asked for.
    options.audio.pacing = SimulatedAudioIODevice::Pacing::external;
    auto record = std::make_unique<PedalRecord>();
    record->pedal = std::make_unique<SimulatedPedal> (name, options);
    auto& r = *record;

    {
        const std::lock_guard<std::mutex> sl (sequencer().lock);
        // The record goes into `pedals` before it is connected, so `findRecord` can find it as
        // soon as it has a client.
        sequencer().pedals.push_back (std::move (record));
    }

    connectPedal (r);
    return r.client;
}

void SimulatedSequencer::unplug (int client)
{
    // Unplugging a number that is not a currently plugged pedal asserts in debug builds and
    // otherwise does nothing.
    auto* record = findRecord (client);
    jassert (record != nullptr && record->client == client);

    if (record == nullptr || record->client != client)
        return;

    // The pedal stops first, then its last delivery ends (outside the lock, which a delivery
    // takes), then its client goes.
    record->pedal->setMidiPresent (false);
    record->pedal->disconnectInput (record->link.get());

    auto& s = sequencer();
    const std::lock_guard<std::mutex> sl (s.lock);
    s.removeClient (client);
    // Runs under the same lock as `removeClient`, so no program can fetch events from the departed
    // client between the two steps.
    s.dropEventsFrom (client);
    record->client = -1;
    record->link.reset();   // a send in progress keeps its own reference
}

// Only an unplugged pedal can be replugged; it returns the new client number, or -1 after an
// assertion.
int SimulatedSequencer::replug (int oldClient)
{
    auto* record = findRecord (oldClient);
    jassert (record != nullptr && record->client < 0);

    if (record == nullptr || record->client >= 0)
        return -1;

    connectPedal (*record);
    return record->client;
}

SimulatedPedal& SimulatedSequencer::getPedal (int client)
{
    // An unplugged pedal is still found through its last client number.
    auto* record = findRecord (client);
    jassert (record != nullptr);
    return *record->pedal;
}

int SimulatedSequencer::getCard (int client) const
{
    auto* record = findRecord (client);
    return record != nullptr ? record->card : -1;
}

// The error is returned from `subscribe` as given, so a negative errno is expected; zero lifts the
// refusal.
void SimulatedSequencer::refuseSubscriptions (int client, int error)
{
    const std::lock_guard<std::mutex> sl (sequencer().lock);

    if (auto* record = findRecord (client))
        record->refuseError = error;
}

void SimulatedSequencer::failSends (int client, int error)
{
    const std::lock_guard<std::mutex> sl (sequencer().lock);

    if (auto* record = findRecord (client))
        record->sendError = error;
}

void SimulatedSequencer::holdPedalOutput()
{
    const std::lock_guard<std::mutex> sl (sequencer().lock);
    sequencer().holding = true;
}

void SimulatedSequencer::releasePedalOutput()
{
    sequencer().release();
}

// Counts subscriptions in which the client is either the sender or the destination.
int SimulatedSequencer::getNumSubscriptions (int client) const
{
    const std::lock_guard<std::mutex> sl (sequencer().lock);
    int count = 0;

    for (auto& s : sequencer().subscriptions)
        count += (s.sender.client == client || s.dest.client == client) ? 1 : 0;

    return count;
}

// Counts only clients opened with `snd_seq_open`; pedals and the preset clients are left out.
int SimulatedSequencer::getNumProgramClients() const
{
    const std::lock_guard<std::mutex> sl (sequencer().lock);
    int count = 0;

    for (auto& [number, c] : sequencer().clients)
        count += c.handle != nullptr ? 1 : 0;

    return count;
}

//==============================================================================
// The sequencer functions, in place of libasound's.
extern "C"
{
    // The device name is ignored. The program's client takes the first free number from 128;
    // `-EBUSY` comes back when every number up to `maxClients` is taken.
    int snd_seq_open (snd_seq_t** handle, const char*, int streams, int mode)
    {
        auto& s = sequencer();
        auto seq = std::make_unique<_snd_seq>();
        seq->streams = streams;
        seq->nonblocking = (mode & SND_SEQ_NONBLOCK) != 0;

        const std::lock_guard<std::mutex> sl (s.lock);
        const int number = s.freeClientNumber (firstProgramClient);

        if (number < 0)
        {
            *handle = nullptr;
            return -EBUSY;
        }

        seq->client = number;
        seq->eventFd = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
        auto& c = s.clients[number];
        c.name = "Client-" + juce::String (number);
        c.type = SND_SEQ_USER_CLIENT;
        c.pid = (int) getpid();
        // The `Client` entry holds the raw handle from here on; `snd_seq_close` deletes it after
        // removing the client.
        c.handle = seq.release();
        *handle = c.handle;
        return 0;
    }

    int snd_seq_open_lconf (snd_seq_t** handle, const char* name, int streams, int mode, snd_config_t*)
    {
        return snd_seq_open (handle, name, streams, mode);
    }

    // The client and its subscriptions go under the lock first, so no delivery can queue to the
    // handle while it is being freed.
    int snd_seq_close (snd_seq_t* handle)
    {
        {
            const std::lock_guard<std::mutex> sl (sequencer().lock);
            sequencer().removeClient (handle->client);
        }

        ::close (handle->eventFd);
        delete handle;
        return 0;
    }

    // clang-format off
const char* snd_seq_name (snd_seq_t*)       { return "default"; }
snd_seq_type_t snd_seq_type (snd_seq_t*)    { return SND_SEQ_TYPE_HW; }
int snd_seq_client_id (snd_seq_t* handle)   { return handle->client; }
    // clang-format on

    int snd_seq_nonblock (snd_seq_t* handle, int nonblock)
    {
        handle->nonblocking = nonblock != 0;
        return 0;
    }

    int snd_seq_poll_descriptors_count (snd_seq_t* handle, short events)
    {
        // One eventfd serves every direction, so the count is 1 whenever a requested direction was
        // opened.
        const bool in = (events & POLLIN) != 0 && (handle->streams & SND_SEQ_OPEN_INPUT) != 0;
        const bool out = (events & POLLOUT) != 0 && (handle->streams & SND_SEQ_OPEN_OUTPUT) != 0;
        return in || out ? 1 : 0;
    }

    int snd_seq_poll_descriptors (snd_seq_t* handle, struct pollfd* pfds, unsigned int space, short events)
    {
        if (space < 1 || snd_seq_poll_descriptors_count (handle, events) == 0)
            return 0;

        pfds[0].fd = handle->eventFd;
        pfds[0].events = events;
        pfds[0].revents = 0;
        return 1;
    }

    int snd_seq_poll_descriptors_revents (snd_seq_t*, struct pollfd* pfds, unsigned int nfds, unsigned short* revents)
    {
        *revents = nfds > 0 ? (unsigned short) pfds[0].revents : 0;
        return 0;
    }

    int snd_seq_set_client_name (snd_seq_t* seq, const char* name)
    {
        const std::lock_guard<std::mutex> sl (sequencer().lock);
        // The name is cut to 63 characters, to fit the 64-byte field with a terminator.
        sequencer().findClient (seq->client)->name = juce::String::fromUTF8 (name).substring (0, 63);
        return 0;
    }

    //==============================================================================
    int snd_seq_system_info (snd_seq_t*, snd_seq_system_info_t* info)
    {
        // The limits are fixed figures; `curClients` counts every client, the preset kernel
        // clients included.
        const std::lock_guard<std::mutex> sl (sequencer().lock);
        auto& i = layoutOf<SystemInfo> (info);
        std::memset (&i, 0, sizeof (i));
        i.queues = 32;
        i.clients = maxClients;
        i.ports = 254;
        i.channels = 256;
        i.curClients = (int) sequencer().clients.size();
        return 0;
    }

    int snd_seq_get_any_client_info (snd_seq_t*, int client, snd_seq_client_info_t* info)
    {
        auto& s = sequencer();
        const std::lock_guard<std::mutex> sl (s.lock);

        if (auto* c = s.findClient (client))
        {
            s.fillClientInfo (client, *c, layoutOf<ClientInfo> (info));
            return 0;
        }

        return -ENOENT;
    }

    int snd_seq_get_client_info (snd_seq_t* handle, snd_seq_client_info_t* info)
    {
        return snd_seq_get_any_client_info (handle, handle->client, info);
    }

    int snd_seq_set_client_info (snd_seq_t* handle, snd_seq_client_info_t* info)
    {
        return snd_seq_set_client_name (handle, layoutOf<ClientInfo> (info).name);
    }

    int snd_seq_query_next_client (snd_seq_t*, snd_seq_client_info_t* info)
    {
        auto& s = sequencer();
        const std::lock_guard<std::mutex> sl (s.lock);
        auto& i = layoutOf<ClientInfo> (info);
        // The query continues after `i.client`; `jmax` turns a starting value of -1 into 0. For
        // example, -1 gives the System client, and after 14 comes the next number from 15 up, such
        // as 20.
        auto it = s.clients.lower_bound (juce::jmax (0, i.client + 1));

        if (it == s.clients.end())
            return -ENOENT;

        s.fillClientInfo (it->first, it->second, i);
        return 0;
    }

    //==============================================================================
    int snd_seq_create_port (snd_seq_t* handle, snd_seq_port_info_t* info)
    {
        auto& s = sequencer();
        const std::lock_guard<std::mutex> sl (s.lock);
        auto& i = layoutOf<PortInfo> (info);
        auto& ports = s.findClient (handle->client)->ports;
        int number = 0;

        // With the flag set, the requested number is used; otherwise the lowest free number is.
        // Either way the number must be 253 or less and not already taken.
        if ((i.flags & givenPortFlag) != 0)
            number = i.addr.port;
        else
            while (ports.find (number) != ports.end())
                ++number;

        if (number > 253 || ports.find (number) != ports.end())
            return -EBUSY;

        auto& p = ports[number];
        // `strnlen` bounds the name to the field's 64 bytes even if it has no terminator.
        p.name = juce::String::fromUTF8 (i.name, (int) strnlen (i.name, sizeof (i.name)));
        p.caps = i.capability;
        p.type = i.type;
        // The filled info is written back, so the caller sees the port's assigned address and its
        // usage counts.
        s.fillPortInfo (handle->client, number, p, i);
        return 0;
    }

    int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type)
    {
        PortInfo info {};
        copyName (info.name, juce::String::fromUTF8 (name));
        info.capability = caps;
        info.type = type;
        const auto result = snd_seq_create_port (seq, reinterpret_cast<snd_seq_port_info_t*> (&info));
        // The new port's number is read from the info that `snd_seq_create_port` wrote back.
        return result < 0 ? result : info.addr.port;
    }

    int snd_seq_delete_port (snd_seq_t* handle, int port)
    {
        auto& s = sequencer();
        const std::lock_guard<std::mutex> sl (s.lock);
        auto& ports = s.findClient (handle->client)->ports;

        // Deleting a port also removes every subscription in which it is sender or destination.
        if (ports.erase (port) == 0)
            return -ENOENT;

        s.removeSubscriptionsOf ({ (unsigned char) handle->client, (unsigned char) port });
        return 0;
    }

    int snd_seq_delete_simple_port (snd_seq_t* seq, int port)
    {
        return snd_seq_delete_port (seq, port);
    }

    int snd_seq_get_any_port_info (snd_seq_t*, int client, int port, snd_seq_port_info_t* info)
    {
        auto& s = sequencer();
        const std::lock_guard<std::mutex> sl (s.lock);
        auto* c = s.findClient (client);

        // An unknown client gives `-ENXIO`, and an unknown port on a known client gives `-ENOENT`.
        if (c == nullptr)
            return -ENXIO;

        auto it = c->ports.find (port);

        if (it == c->ports.end())
            return -ENOENT;

        s.fillPortInfo (client, port, it->second, layoutOf<PortInfo> (info));
        return 0;
    }

    int snd_seq_get_port_info (snd_seq_t* handle, int port, snd_seq_port_info_t* info)
    {
        return snd_seq_get_any_port_info (handle, handle->client, port, info);
    }

    int snd_seq_query_next_port (snd_seq_t*, snd_seq_port_info_t* info)
    {
        auto& s = sequencer();
        const std::lock_guard<std::mutex> sl (s.lock);
        auto& i = layoutOf<PortInfo> (info);
        auto* c = s.findClient (i.addr.client);

        if (c == nullptr)
            return -ENXIO;

        // The port number is a byte: -1 becomes 255, and the next one 0.
        auto it = c->ports.lower_bound ((unsigned char) (i.addr.port + 1));

        if (it == c->ports.end())
            return -ENOENT;

        s.fillPortInfo (i.addr.client, it->first, it->second, i);
        return 0;
    }

    //==============================================================================
    int snd_seq_subscribe_port (snd_seq_t* handle, snd_seq_port_subscribe_t* sub)
    {
        auto& i = layoutOf<PortSubscribe> (sub);
        // The caller's handle is passed along so `subscribe` can skip the permission check for the
        // caller's own ports.
        return sequencer().subscribe (*handle, i.sender, i.dest);
    }

    int snd_seq_unsubscribe_port (snd_seq_t*, snd_seq_port_subscribe_t* sub)
    {
        auto& i = layoutOf<PortSubscribe> (sub);
        return sequencer().unsubscribe (i.sender, i.dest);
    }

    int snd_seq_get_port_subscription (snd_seq_t*, snd_seq_port_subscribe_t* sub)
    {
        auto& s = sequencer();
        const std::lock_guard<std::mutex> sl (s.lock);
        auto& i = layoutOf<PortSubscribe> (sub);

        for (auto& subscription : s.subscriptions)
            if (sameAddress (subscription.sender, i.sender) && sameAddress (subscription.dest, i.dest))
                return 0;

        return -ENOENT;
    }

    int snd_seq_connect_from (snd_seq_t* seq, int my_port, int src_client, int src_port)
    {
        // "From": the other client's port sends and the caller's own port receives;
        // `snd_seq_connect_to` is the reverse.
        return sequencer().subscribe (*seq, { (unsigned char) src_client, (unsigned char) src_port },
                                      { (unsigned char) seq->client, (unsigned char) my_port });
    }

    int snd_seq_connect_to (snd_seq_t* seq, int my_port, int dest_client, int dest_port)
    {
        return sequencer().subscribe (*seq, { (unsigned char) seq->client, (unsigned char) my_port },
                                      { (unsigned char) dest_client, (unsigned char) dest_port });
    }

    int snd_seq_disconnect_from (snd_seq_t* seq, int my_port, int src_client, int src_port)
    {
        return sequencer().unsubscribe ({ (unsigned char) src_client, (unsigned char) src_port },
                                        { (unsigned char) seq->client, (unsigned char) my_port });
    }

    int snd_seq_disconnect_to (snd_seq_t* seq, int my_port, int dest_client, int dest_port)
    {
        return sequencer().unsubscribe ({ (unsigned char) seq->client, (unsigned char) my_port },
                                        { (unsigned char) dest_client, (unsigned char) dest_port });
    }

    int snd_seq_query_port_subscribers (snd_seq_t*, snd_seq_query_subscribe_t* subs)
    {
        auto& s = sequencer();
        const std::lock_guard<std::mutex> sl (s.lock);
        auto& q = layoutOf<QuerySubscribe> (subs);

        if (s.findPort (q.root) == nullptr)
            return -ENXIO;

        // Read: who reads from the port (it sends); write: who writes to it.
        std::vector<snd_seq_addr_t> others;

        for (auto& sub : s.subscriptions)
        {
            if (q.type == SND_SEQ_QUERY_SUBS_READ && sameAddress (sub.sender, q.root))
                others.push_back (sub.dest);
            else if (q.type == SND_SEQ_QUERY_SUBS_WRITE && sameAddress (sub.dest, q.root))
                others.push_back (sub.sender);
        }

        // `numSubs` is set before the index is checked, so even a `-ENOENT` answer reports how
        // many subscribers there are.
        q.numSubs = (int) others.size();

        if (q.index < 0 || q.index >= q.numSubs)
            return -ENOENT;

        q.addr = others[(size_t) q.index];
        q.queue = 0;
        q.flags = 0;
        return 0;
    }

    //==============================================================================
    int snd_seq_event_output_direct (snd_seq_t* handle, snd_seq_event_t* ev)
    {
        // Delivered at once, without going through the output buffer; the result is the event's
        // length or an error.
        return sequencer().deliver (*handle, StoredEvent (*ev));
    }

    int snd_seq_event_output_pending (snd_seq_t* seq)
    {
        int bytes = 0;

        for (auto& e : seq->output)
            bytes += e.length();

        return bytes;
    }

    // Buffered only. The return value is the total bytes now pending, which `snd_seq_drain_output`
    // later delivers.
    int snd_seq_event_output_buffer (snd_seq_t* handle, snd_seq_event_t* ev)
    {
        handle->output.emplace_back (*ev);
        return snd_seq_event_output_pending (handle);
    }

    int snd_seq_event_output (snd_seq_t* handle, snd_seq_event_t* ev)
    {
        return snd_seq_event_output_buffer (handle, ev);
    }

    // Delivers in order. On an error it stops and keeps the failing event at the front, so the
    // next drain tries it again.
    int snd_seq_drain_output (snd_seq_t* handle)
    {
        while (! handle->output.empty())
        {
            const auto result = sequencer().deliver (*handle, handle->output.front());

            if (result < 0)
                return result;

            handle->output.erase (handle->output.begin());
        }

        return 0;
    }

    int snd_seq_drop_output (snd_seq_t* handle)
    {
        handle->output.clear();
        return 0;
    }

    int snd_seq_drop_output_buffer (snd_seq_t* handle)
    {
        return snd_seq_drop_output (handle);
    }

    // When the batch is exhausted, the function fetches again. If nothing is waiting, a
    // non-blocking handle gets `-EAGAIN`; a blocking one waits on the eventfd with no timeout and
    // retries.
    int snd_seq_event_input (snd_seq_t* handle, snd_seq_event_t** ev)
    {
        *ev = nullptr;

        while (handle->inputRead >= handle->input.size())
        {
            if (sequencer().fetch (*handle) > 0)
                break;

            if (handle->nonblocking)
                return -EAGAIN;

            // The eventfd is readable only while `fifo` holds events, so this returns once an
            // event has been queued.
            pollfd pfd { handle->eventFd, POLLIN, 0 };
            ::poll (&pfd, 1, -1);
        }

        *ev = handle->input[handle->inputRead++].get();
        return 1;
    }

    int snd_seq_event_input_pending (snd_seq_t* seq, int fetch_sequencer)
    {
        // The sequencer's queue is fetched only when the current batch is used up and the caller
        // asked for it.
        const auto buffered = (int) (seq->input.size() - seq->inputRead);

        if (buffered == 0 && fetch_sequencer != 0)
            return sequencer().fetch (*seq);

        return buffered;
    }

    int snd_seq_drop_input_buffer (snd_seq_t* handle)
    {
        handle->input.clear();
        handle->inputRead = 0;
        return 0;
    }

    int snd_seq_drop_input (snd_seq_t* handle)
    {
        snd_seq_drop_input_buffer (handle);
        // `fifo` is shared with delivering threads, so it is cleared under the lock; the eventfd
        // is then settled to match the empty queue.
        const std::lock_guard<std::mutex> sl (sequencer().lock);
        handle->fifo.clear();
        Sequencer::settle (*handle);
        return 0;
    }

    int snd_seq_free_event (snd_seq_event_t*)
    {
        // Events belong to the handle's `input` batch, so there is nothing to free here.
        return 0;
    }

}   // extern "C"
