/*
 * Wraps one MIDI input port and one output port. open and close manage the ports and
 * sendMessageNow writes to the output. Incoming messages and problems are gathered on other
 * threads and handed out by a timer that runs from construction to destruction. The input callback
 * only writes to the queue; timerCallback drains the queue to the listeners and writes the problem
 * list, taken under problemLock, to the log, together with at most one report of a send refusal
 * for each open.
 */
#include "MidiDevice.h"

MidiDevice::MidiDevice (const juce::MidiDeviceInfo& inputPort, const juce::MidiDeviceInfo& outputPort,
                        MidiPorts& platformToUse)
    : platform (platformToUse),
      inputInfo (inputPort),
      outputInfo (outputPort)
{
    startTimer (drainIntervalMs);
}

MidiDevice::~MidiDevice()
{
    stopTimer();
    close();
}

void MidiDevice::open()
{
    // Cleared so that each new opening may report a refusal again, once.
    sendRefused = false;
    sendRefusalReported = false;

    if (inputInfo.identifier.isNotEmpty())
    {
        input.reset();   // the old port stops delivering before the new one starts
        juce::String problem;
        input = platform.openInput (inputInfo.identifier, this, &problem);

        if (input != nullptr)
            input->start();
        else
            reportProblem ("its MIDI input " + inputInfo.name + " could not be opened: " + problem);
    }

    if (outputInfo.identifier.isNotEmpty())
    {
        output.reset();
        juce::String problem;
        output = platform.openOutput (outputInfo.identifier, &problem);

        if (output == nullptr)
            reportProblem ("its MIDI output " + outputInfo.name + " could not be opened: " + problem);
    }
}

void MidiDevice::reportProblem (const juce::String& text)
{
    // Under the lock because open may run on another thread while timerCallback swaps the list
    // out.
    const juce::ScopedLock sl (problemLock);
    problems.add (text);
}

void MidiDevice::setLog (PluginLog* logToUse, const juce::String& deviceName)
{
    log = logToUse;
    name = deviceName;
}

void MidiDevice::close()
{
    if (input != nullptr)
    {
        input->stop();
        input.reset();
    }

    if (output != nullptr)
    {
        // Drops messages still queued in the output so none go out after close.
        output->clearAllPendingMessages();
        output.reset();
    }
}

bool MidiDevice::sendMessageNow (const juce::MidiMessage& message)
{
    if (output == nullptr)
        return false;

    if (output->sendMessageNow (message))
        return true;

    // Only flagged here; timerCallback reports the refusal.
    sendRefused = true;
    return false;
}

void MidiDevice::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    // Called on the MIDI input's thread, so listeners hear the message only later, from
    // timerCallback.
    queue.write (message);
}

void MidiDevice::timerCallback()
{
    juce::MidiMessage message;

    while (queue.read (message))
        listeners.call ([this, &message] (Listener& l) { l.incomingMidiMessage (this, message); });

    juce::StringArray found;

    {
        const juce::ScopedLock sl (problemLock);
        // Swapped out so that the logging below runs outside the lock.
        found.swapWith (problems);
    }

    // The exchange logs the refusal once for each open, however many sends fail.
    if (sendRefused && ! sendRefusalReported.exchange (true))
        found.add ("the system refused the messages to its MIDI output " + outputInfo.name
                   + " (the pedal may have gone, or its driver failed)");

    if (log != nullptr)
        for (auto& text : found)
            log->write ("Pedal " + name + ": " + text);
}
