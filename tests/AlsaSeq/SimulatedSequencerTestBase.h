#pragma once

#include "MessageThreadTest.h"
#include "SimulatedSequencer.h"
#include "Platform/JuceMidiPorts.h"
#include "Devices/PedalProtocol.h"
#include "Simulator/SimulatedAudioIODeviceType.h"
#include "Utilities/PluginLog.h"

/** The real backend against the simulated sequencer, on the test's message thread: each test
    starts with no pedal plugged in and no fault. Its ports list the system's MIDI ports although
    there is no /dev/snd/seq, and its audio devices are simulated ones named like the pedals that
    are plugged in (there are no sound cards here), so that the device manager takes the pedals. */
class SimulatedSequencerTestBase : public MessageThreadTest
{
protected:
    struct SequencerPorts : JuceMidiPorts
    {
        SequencerPorts() : JuceMidiPorts (true) {}

        std::unique_ptr<juce::AudioIODeviceType> createAudioDeviceType() override
        {
            auto type = std::make_unique<SimulatedAudioIODeviceType>();

            for (auto& name : audioDevices)
                type->addPedal (name);

            return type;
        }

        juce::StringArray audioDevices;
    };

    /** Collects what an input receives (its MIDI thread). */
    struct Inbox : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& m) override
        {
            const juce::ScopedLock sl (lock);
            messages.push_back (m);
        }

        std::vector<juce::MidiMessage> get() const
        {
            const juce::ScopedLock sl (lock);
            return messages;
        }

        size_t size() const { return get().size(); }

        juce::CriticalSection lock;
        std::vector<juce::MidiMessage> messages;
    };

    // clang-format off
    void SetUp() override      { sequencer().reset(); }
    void TearDown() override   { sequencer().reset(); }
    // clang-format on

    static SimulatedSequencer& sequencer() { return SimulatedSequencer::getInstance(); }

    /** A pedal plugged in, with an audio device of its name. */
    int plug (const juce::String& name, const SimulatedPedal::Options& options = {})
    {
        ports.audioDevices.addIfNotAlreadyThere (name);
        return sequencer().plugPedal (name, options);
    }

    /** The identifier JUCE gives the port of a client ("24-0"). */
    static juce::String identifierOf (int client) { return juce::String (client) + "-0"; }

    static std::vector<juce::uint8> bytesOf (const juce::MidiMessage& m)
    {
        return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
    }

    /** The plug-in's SelectMode, before it knows the pedal's id and channel. */
    static juce::MidiMessage selectMode()
    {
        return PedalProtocol::buildMessage (0, PedalProtocol::pluginGroupByte (PedalProtocol::systemGroup, 0),
                                            PedalProtocol::selectModeAudio);
    }

    /** A SysEx message of that many bytes, F0 and F7 included, its data counting from seed. */
    static juce::MidiMessage madeUpSysEx (int size, int seed)
    {
        std::vector<juce::uint8> bytes ((size_t) size);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;

        for (size_t i = 1; i + 1 < bytes.size(); ++i)
            bytes[i] = (juce::uint8) ((seed + (int) i) & 0x7F);

        return juce::MidiMessage (bytes.data(), size);
    }

    /** The lines of a log without their time stamps. */
    static juce::StringArray linesOf (const PluginLog& log)
    {
        juce::StringArray lines;
        lines.addLines (log.getFile().loadFileAsString());
        lines.removeEmptyStrings();

        for (auto& l : lines)
            l = l.fromFirstOccurrenceOf ("  ", false, false);

        return lines;
    }

    SequencerPorts ports;
};
