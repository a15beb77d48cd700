#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#if JUCE_LINUX || JUCE_BSD
#include <alsa/asoundlib.h>
#include <map>

/** Our own client of the ALSA sequencer ("Thornvale"), through which JuceMidiPorts opens the
    pedals' MIDI ports on Linux. JUCE still lists the ports; its identifiers ("24-0": client and
    port) name them here too.

    It does what JUCE's client does not: a refused connection to a port and a refused message are
    reported (JUCE drops both, and the user only sees a pedal that does not answer), each input
    joins the pieces of a long SysEx message on its own (JUCE joins them in one buffer for all of
    its ports, so two pedals sending long messages at once garble both), and a message goes to the
    pedal's port itself rather than to whoever is subscribed, so that sending to a pedal that has
    gone is an error rather than silence.

    One client per process, shared by its open ports (std::shared_ptr) and closed with the last.
    Message thread or a worker (the firmware update's) to open, send and close, under one lock;
    the client's own thread reads and calls the inputs' callbacks.
*/
class SequencerClient final : private juce::Thread
{
public:
    /** The process's client, opened when no port holds it; nullptr, with the reason in problem,
        when there is no sequencer to open. */
    static std::shared_ptr<SequencerClient> getShared (juce::String& problem);

    ~SequencerClient() override;

    /** Reads an identifier as JUCE writes it ("24-0"); false when the text is none. */
    static bool parseIdentifier (const juce::String& identifier, snd_seq_addr_t& address);

    /** A port of ours, connected from the source port: returns its number, or -1 with the
        reason. The callback receives what the source sends while the input is started. */
    int openInput (const snd_seq_addr_t& source, juce::MidiInputCallback& callback, juce::String& problem);
    /** Starts or stops the callbacks; stopping waits for a callback in progress. */
    void setInputStarted (int port, bool started);

    /** A port of ours, connected to the destination port: its number, or -1 with the reason. */
    int openOutput (const snd_seq_addr_t& destination, juce::String& problem);
    /** Sends the message to the output's destination at once; false when the sequencer refused
        it (the port is gone, its device failed). */
    bool send (int port, const juce::MidiMessage& message);

    /** Closes an input or an output; no callback is in progress when it returns. */
    void closePort (int port);

    int getClientId() const noexcept { return clientId; }

private:
    struct Input final
    {
        snd_seq_addr_t source {};
        juce::MidiInputCallback* callback = nullptr;
        bool started = false;
        std::vector<juce::uint8> sysex;   // the pieces of a long SysEx message so far
    };

    struct Output final
    {
        snd_seq_addr_t destination {};
        snd_midi_event_t* encoder = nullptr;
        int encoderSize = 0;
    };

    explicit SequencerClient (snd_seq_t* handleToUse);
    void run() override;
    void deliver (const snd_seq_event_t& event, snd_midi_event_t* decoder);
    int createPort (const snd_seq_addr_t& other, bool forInput, juce::String& problem);

    snd_seq_t* const handle;
    const int clientId;

    juce::CriticalSection lock;   // the handle's output side and the outputs
    std::map<int, Output> outputs;

    juce::CriticalSection inputLock;   // the inputs; held while a callback runs
    std::map<int, Input> inputs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerClient)
};
#endif
