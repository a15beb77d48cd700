/*
 * Opens the pedals' MIDI ports and picks each platform's audio device type. On Linux and BSD,
 * inputs and outputs share one SequencerClient. Each opened port keeps that client alive through a
 * shared_ptr and closes its own port number when destroyed. On other platforms the ports wrap
 * JUCE's MidiInput and MidiOutput. Listing uses JUCE on every platform; on Linux it returns
 * nothing when the sequencer device node is absent, unless listing was forced. Failures are
 * reported as text through an optional problem string.
 */
#include "JuceMidiPorts.h"
#include "Platform.h"
#include "AlsaPedalAudioIODeviceType.h"
#include "SequencerClient.h"

namespace
{
#if JUCE_LINUX || JUCE_BSD
    /** A pedal's input on our own sequencer client. */
    struct SequencerInput : MidiInputPort
    {
        // The shared_ptr keeps the client open for as long as any port uses it.
        SequencerInput (std::shared_ptr<SequencerClient> c, int p) : client (std::move (c)), port (p) {}
        // clang-format off
        ~SequencerInput() override   { client->closePort (port); }
        // start and stop only switch delivery on and off; the port stays open until the object is
        // destroyed.
        void start() override        { client->setInputStarted (port, true); }
        void stop() override         { client->setInputStarted (port, false); }
        // clang-format on

        std::shared_ptr<SequencerClient> client;
        const int port;
    };

    /** A pedal's output on our own sequencer client: every message goes at once. */
    struct SequencerOutput : MidiOutputPort
    {
        SequencerOutput (std::shared_ptr<SequencerClient> c, int p) : client (std::move (c)), port (p) {}
        // clang-format off
        ~SequencerOutput() override                                 { client->closePort (port); }
        // Returns the client's own result, so a failed send reaches the caller.
        bool sendMessageNow (const juce::MidiMessage& m) override   { return client->send (port, m); }
        // Messages are never queued, so there is nothing to clear.
        void clearAllPendingMessages() override                     {}
        // clang-format on

        std::shared_ptr<SequencerClient> client;
        const int port;
    };
#else
    struct JuceInput : MidiInputPort
    {
        explicit JuceInput (std::unique_ptr<juce::MidiInput> in) : input (std::move (in)) {}
        // clang-format off
        void start() override   { input->start(); }
        void stop() override    { input->stop(); }
        // clang-format on
        std::unique_ptr<juce::MidiInput> input;
    };

    /** JUCE does not tell whether a message went out: every one counts as sent. */
    struct JuceOutput : MidiOutputPort
    {
        explicit JuceOutput (std::unique_ptr<juce::MidiOutput> out) : output (std::move (out)) {}
        // clang-format off
        bool sendMessageNow (const juce::MidiMessage& m) override   { output->sendMessageNow (m); return true; }
        void clearAllPendingMessages() override                     { output->clearAllPendingMessages(); }
        // clang-format on
        std::unique_ptr<juce::MidiOutput> output;
    };
#endif

    // Lets callers pass nullptr when they do not want the reason.
    void setProblem (juce::String* problem, const juce::String& text)
    {
        if (problem != nullptr)
            *problem = text;
    }
}

// When the flag is true, listing goes ahead even without the sequencer device node.
JuceMidiPorts::JuceMidiPorts (bool listWithoutSequencerDevice) : listAlways (listWithoutSequencerDevice)
{
}

bool JuceMidiPorts::canList() const
{
#if JUCE_LINUX || JUCE_BSD
    // Without /dev/snd/seq, JUCE's listing is not called and both lists come back empty.
    return listAlways || juce::File ("/dev/snd/seq").exists();
#else
    return true;
#endif
}

juce::Array<juce::MidiDeviceInfo> JuceMidiPorts::getInputs()
{
    return canList() ? juce::MidiInput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
}

juce::Array<juce::MidiDeviceInfo> JuceMidiPorts::getOutputs()
{
    return canList() ? juce::MidiOutput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
}

std::unique_ptr<MidiInputPort> JuceMidiPorts::openInput (const juce::String& identifier,
                                                         juce::MidiInputCallback* callback, juce::String* problem)
{
#if JUCE_LINUX || JUCE_BSD
    // Starts as a general message. getShared() and openInput() may replace it with a more specific
    // reason, and that reason is what ends up in problem.
    juce::String reason = "there is no MIDI input " + identifier;
    snd_seq_addr_t source {};

    // A null callback, or an identifier that is not a sequencer address, fails with the general
    // reason.
    if (callback != nullptr && SequencerClient::parseIdentifier (identifier, source))
    {
        if (auto client = SequencerClient::getShared (reason))
        {
            const int port = client->openInput (source, *callback, reason);

            // A negative port means the client refused, and the reason it wrote stands.
            if (port >= 0)
                return std::make_unique<SequencerInput> (std::move (client), port);
        }
    }

    setProblem (problem, reason);
    return nullptr;
#else
    if (auto input = juce::MidiInput::openDevice (identifier, callback))
        return std::make_unique<JuceInput> (std::move (input));

    setProblem (problem, "there is no MIDI input " + identifier);
    return nullptr;
#endif
}

std::unique_ptr<MidiOutputPort> JuceMidiPorts::openOutput (const juce::String& identifier, juce::String* problem)
{
#if JUCE_LINUX || JUCE_BSD
    // The general message that is kept when the identifier does not parse or the client gives no
    // more specific reason.
    juce::String reason = "there is no MIDI output " + identifier;
    snd_seq_addr_t destination {};

    if (SequencerClient::parseIdentifier (identifier, destination))
    {
        if (auto client = SequencerClient::getShared (reason))
        {
            const int port = client->openOutput (destination, reason);

            if (port >= 0)
                return std::make_unique<SequencerOutput> (std::move (client), port);
        }
    }

    setProblem (problem, reason);
    return nullptr;
#else
    if (auto output = juce::MidiOutput::openDevice (identifier))
        return std::make_unique<JuceOutput> (std::move (output));

    setProblem (problem, "there is no MIDI output " + identifier);
    return nullptr;
#endif
}

// Returns CoreAudio on macOS, the pedal ALSA type on Linux and BSD, shared-mode WASAPI on Windows,
// and nullptr elsewhere.
std::unique_ptr<juce::AudioIODeviceType> JuceMidiPorts::createAudioDeviceType()
{
#if JUCE_MAC
    return std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_CoreAudio());
#elif JUCE_LINUX || JUCE_BSD
    // JUCE's ALSA type names a pedal's devices after its card's hints and starts them out of phase.
    return std::make_unique<AlsaPedalAudioIODeviceType>();
#elif JUCE_WINDOWS
    return std::unique_ptr<juce::AudioIODeviceType> (
        juce::AudioIODeviceType::createAudioIODeviceType_WASAPI (juce::WASAPIDeviceMode::shared));
#else
    return nullptr;
#endif
}

bool JuceMidiPorts::ownsIdentifier (const juce::String& identifier) const
{
    // Only identifiers carrying the simulated prefix are refused; every other identifier,
    // including an empty one, is taken as one of these ports.
    return ! identifier.startsWith (Platform::simulatedPrefix);
}
