#pragma once

#include "Simulator/SimulatedPedal.h"
#include <cerrno>

/** The ALSA sequencer of a machine with simulated pedals plugged in, for a test process that has
    no kernel sequencer.

    SimulatedSequencer.cpp defines, with alsa-lib's own signatures, the snd_seq_* functions that
    reach the kernel (opening a client, its ports, subscriptions, sending, reading, the queries),
    as many as JUCE's ALSA MIDI code and our own Platform code call. Defined in the test program
    itself, they take the place of libasound's, so that JUCE's real MIDI code runs here as it runs
    on a user's machine. The info containers (snd_seq_client_info_t and the like) keep the
    kernel's layout and libasound's accessors, and snd_midi_event_* (the byte coders) stay
    libasound's too.

    What the sequencer shows: client 0 "System", client 14 "Midi Through", the clients a program
    opens (128 and up, as the kernel numbers them) and one client per plugged pedal, named like
    the pedal, numbered as the kernel numbers a sound card's client (16 + 4 * card: 20, 24, ...),
    with one port "<name> MIDI 1". Each pedal is a SimulatedPedal: what a program sends to its port
    reaches the pedal, and what the pedal sends reaches every port subscribed to it, split like the
    kernel's USB MIDI driver splits it (SysEx in events of at most 256 bytes), through the poll
    descriptor the reading program waits on.

    Test thread for the control functions below; the sequencer functions from any thread.
*/
class SimulatedSequencer
{
public:
    static SimulatedSequencer& getInstance();

    /** Unplugs and forgets every pedal and clears every fault; the programs' clients stay. */
    void reset();

    //==============================================================================
    /** Plugs a pedal in as the next sound card; returns its client number. */
    int plugPedal (const juce::String& name, SimulatedPedal::Options options = {});

    /** Its client goes, with its subscriptions and the events it sent that no program has read
        yet; the pedal keeps its state, as hardware does. */
    void unplug (int client);

    /** Plugs an unplugged pedal in again as a new card (the old one is still held, as after a
        quick re-plug): returns its new client number. */
    int replug (int oldClient);

    /** The pedal behind a client, present or unplugged (by its last client number). */
    SimulatedPedal& getPedal (int client);

    /** The sound card of a pedal's client, as snd_seq_client_info_get_card reports it. */
    int getCard (int client) const;

    //==============================================================================
    // Faults.
    /** Subscriptions to and from the pedal's port fail with this error (0: they work again). */
    void refuseSubscriptions (int client, int error = -EBUSY);

    /** Events sent to the pedal's port fail with this error (0: they reach it again). */
    void failSends (int client, int error = -ENODEV);

    /** While held, what the pedals send waits in the sequencer; on release it goes out one event
        of each pedal in turn, as from two USB devices sending at once. */
    void holdPedalOutput();
    void releasePedalOutput();

    //==============================================================================
    // What tests look at.
    /** Subscriptions to or from the pedal's port. */
    int getNumSubscriptions (int client) const;
    /** Clients that programs have open (JUCE's, ours). */
    int getNumProgramClients() const;

private:
    SimulatedSequencer() = default;

    JUCE_DECLARE_NON_COPYABLE (SimulatedSequencer)
};
