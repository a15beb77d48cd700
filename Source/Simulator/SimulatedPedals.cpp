/*
 * Keeps the collection of simulated pedals and serves as the platform's MIDI and audio backend for
 * them. Port lists and port opening look pedals up by the identifiers of their current stage,
 * skipping unplugged and restarting ones. An opened input registers its callback with the pedal,
 * and an opened output hands each message straight to the pedal's receive(). The audio device type
 * it builds resyncs its device list with the pedals on every scan, and identifiers it owns are
 * told apart by the platform's simulated prefix.
 */
#include "SimulatedPedals.h"
#include "SimulatedAudioIODeviceType.h"
#include "Platform/Platform.h"

namespace
{
    /** A simulated pedal's MIDI input: the pedal delivers to the callback while started. */
    struct SimulatedInput : MidiInputPort
    {
        // The callback is registered at construction but gets messages only after start().
        SimulatedInput (SimulatedPedal& p, juce::MidiInputCallback* cb) : pedal (p), callback (cb)
        {
            pedal.connectInput (callback);
        }

        // clang-format off
        ~SimulatedInput() override              { pedal.disconnectInput (callback); }
        void start() override                   { pedal.setInputStarted (callback, true); }
        void stop() override                    { pedal.setInputStarted (callback, false); }
        // clang-format on

        SimulatedPedal& pedal;
        juce::MidiInputCallback* callback;
    };

    struct SimulatedOutput : MidiOutputPort
    {
        explicit SimulatedOutput (SimulatedPedal& p) : pedal (p) {}
        bool sendMessageNow (const juce::MidiMessage& m) override
        {
            // An unplugged pedal's messages go nowhere, and the system says so.
            if (pedal.isOutputRefused())
                return false;

            // Delivery is synchronous on the caller's thread. receive() ignores the message when
            // MIDI is unplugged, and the return value reports that.
            pedal.receive (m);
            return pedal.isMidiPresent();
        }

        // Nothing is queued here, so there is nothing to clear.
        void clearAllPendingMessages() override {}

        SimulatedPedal& pedal;
    };
}

SimulatedPedals::SimulatedPedals() = default;
SimulatedPedals::~SimulatedPedals() = default;

SimulatedPedal& SimulatedPedals::addPedal (const juce::String& name, const SimulatedPedal::Options& options)
{
    // An existing name returns that pedal unchanged, ignoring the new options.
    if (auto* existing = findPedal (name))
        return *existing;

    return *pedals.add (new SimulatedPedal (name, options));
}

SimulatedPedal* SimulatedPedals::findPedal (const juce::String& name) const
{
    for (auto* p : pedals)
        if (p->getName() == name)
            return p;

    return nullptr;
}

void SimulatedPedals::removePedal (const juce::String& name)
{
    if (auto* p = findPedal (name))
        pedals.removeObject (p);
}

void SimulatedPedals::removeAllPedals()
{
    pedals.clear();
}

juce::Array<juce::MidiDeviceInfo> SimulatedPedals::listPorts (bool inputs) const
{
    juce::Array<juce::MidiDeviceInfo> result;

    // A pedal in its bootloader is listed under the bootloader's port name and identifiers; a
    // restarting one is not listed at all.
    for (auto* p : pedals)
        if (p->isMidiPresent() && p->getStage() != SimulatedPedal::Stage::restarting)
            result.add (inputs ? juce::MidiDeviceInfo (p->getCurrentInputPortName(), p->getInputIdentifier())
                               : juce::MidiDeviceInfo (p->getCurrentOutputPortName(), p->getOutputIdentifier()));

    return result;
}

// clang-format off
juce::Array<juce::MidiDeviceInfo> SimulatedPedals::getInputs()    { return listPorts (true); }
juce::Array<juce::MidiDeviceInfo> SimulatedPedals::getOutputs()   { return listPorts (false); }
// clang-format on

SimulatedPedal* SimulatedPedals::findByIdentifier (const juce::String& identifier) const
{
    // Matches either identifier, so each opener checks which one it was given.
    for (auto* p : pedals)
        if (p->isMidiPresent() && p->getStage() != SimulatedPedal::Stage::restarting
            && (p->getInputIdentifier() == identifier || p->getOutputIdentifier() == identifier))
            return p;

    return nullptr;
}

std::unique_ptr<MidiInputPort> SimulatedPedals::openInput (const juce::String& identifier,
                                                           juce::MidiInputCallback* callback, juce::String* problem)
{
    auto* p = findByIdentifier (identifier);

    // An output identifier passed here fails, as does the identifier of a pedal whose stage has
    // since changed.
    if (p == nullptr || p->getInputIdentifier() != identifier)
    {
        if (problem != nullptr)
            *problem = "there is no MIDI input " + identifier;

        return nullptr;
    }

    return std::make_unique<SimulatedInput> (*p, callback);
}

std::unique_ptr<MidiOutputPort> SimulatedPedals::openOutput (const juce::String& identifier, juce::String* problem)
{
    auto* p = findByIdentifier (identifier);

    // A refused output is found but not opened, and the problem text says the system refused
    // rather than that the port does not exist.
    if (p == nullptr || p->getOutputIdentifier() != identifier || p->isOutputRefused())
    {
        if (problem != nullptr)
            *problem = p == nullptr || p->getOutputIdentifier() != identifier
                         ? "there is no MIDI output " + identifier
                         : "the system refused to open " + identifier;

        return nullptr;
    }

    return std::make_unique<SimulatedOutput> (*p);
}

std::unique_ptr<juce::AudioIODeviceType> SimulatedPedals::createAudioDeviceType()
{
    // Each scan lists the pedals whose audio device is there at that moment.
    auto type = std::make_unique<SimulatedAudioIODeviceType>();

    // The callback captures this, so the type must not be scanned after this object is gone. It
    // first drops devices whose pedal is gone, unplugged or not in the pedal stage, then adds or
    // updates each eligible pedal. The pedal's sound parameters are passed so that the device and
    // the pedal share them.
    type->onScan = [this] (SimulatedAudioIODeviceType& t)
    {
        for (auto& name : t.getPedalNames())
            if (auto* p = findPedal (name);
                p == nullptr || ! p->isAudioPresent() || p->getStage() != SimulatedPedal::Stage::pedal)
                t.removePedal (name);

        for (auto* p : pedals)
            if (p->isAudioPresent() && p->getStage() == SimulatedPedal::Stage::pedal)
                t.addPedal (p->getName(), p->getOptions().audio, p->getSoundParameters());
    };

    // Runs once now so the device list is filled before the first scan.
    type->onScan (*type);
    return type;
}

bool SimulatedPedals::ownsIdentifier (const juce::String& identifier) const
{
    // Matches by prefix alone, whether or not a pedal with that identifier exists.
    return identifier.startsWith (Platform::simulatedPrefix);
}
