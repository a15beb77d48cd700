/*
 * Drives one pedal outside bootloader mode. attach opens its MIDI ports and asks for audio or
 * control mode. Incoming SysEx is filtered by the pedal's id, and system-group reports set the
 * mode, channel and firmware version before every message goes on to the attached listeners. A
 * keep-alive timer sends keep-alives once an id is known, supervises the audio device, and counts
 * down a silence timeout that the pedal's messages refresh. In audio mode the pedal's audio device
 * is found by name, handed to the stream and retried after failures, and latency and calibration
 * results reach the listeners and the settings.
 */
#include "Updates/Version.h"
#include "UsbDevice.h"
#include "PedalProtocol.h"
#include "Platform/PedalName.h"
#include "Parameters/AudioValueTreeState.h"

namespace
{
    using P = PedalProtocol;
}

UsbDevice::UsbDevice (const juce::String& deviceName, const juce::MidiDeviceInfo& inputPort,
                      const juce::MidiDeviceInfo& outputPort, MidiPorts& platform)
    : name (deviceName),
      midi (inputPort, outputPort, platform),
      audioDeviceType (platform.createAudioDeviceType()),
      settingsTree (ID::DEVICE),
      settings (settingsTree)
{
    midi.addListener (this);
    settings.addListener (this);
    audioStream.setDeviceHook (&latencyDetector);
    // The stream has the pedal settings before any audio device is handed to it.
    applySettingsToStream();
}

UsbDevice::~UsbDevice()
{
    // Listeners must all be detached before the device goes.
    jassert (listeners.isEmpty());
    // The timer is stopped first so that no tick runs during teardown, and the listeners are
    // removed before the ports and the audio device are closed.
    stopTimer (keepAliveTimer);
    settings.removeListener (this);
    midi.removeListener (this);
    midi.close();
    closeAudioDevice();
    audioStream.setDeviceHook (nullptr);
}

juce::String UsbDevice::extractDeviceName (const juce::String& portName)
{
    return PedalName::extract (portName);
}

//==============================================================================
void UsbDevice::setLog (PluginLog* logToUse)
{
    log = logToUse;
    audioStream.setLog (logToUse, name);
    midi.setLog (logToUse, name);
}

void UsbDevice::writeToLog (const juce::String& text)
{
    if (log != nullptr)
        log->write ("Pedal " + name + ": " + text);
}

//==============================================================================
void UsbDevice::attach (Listener* listener, Mode requestedMode)
{
    // Only one listener at a time; attaching the same one again is allowed. lastLatency is reset
    // to −1 so that the next positive latency is reported even if unchanged.
    jassert (listeners.isEmpty() || listeners.contains (listener));
    listeners.add (listener);
    lastLatency = -1;

    // Any other mode only marks the device as none and touches neither ports nor timer.
    if (requestedMode != control && requestedMode != audio)
    {
        mode = none;
        return;
    }

    // Control mode needs no audio device.
    if (requestedMode == control)
        closeAudioDevice();

    // The id and channel are forgotten so the pedal's announce is adopted afresh. The select
    // message therefore goes out with id 0 and byte 7 = 0x11 (system group, channel 0 + 1).
    channel = 0;
    sysexId = 0;
    silenceCountdown = silenceTimeout;
    midi.open();
    sendSysExMessage (P::systemGroup, requestedMode == control ? P::selectModeControl : P::selectModeAudio);
    startTimer (keepAliveTimer, keepAliveIntervalMs);
}

void UsbDevice::detach (Listener* listener)
{
    listeners.remove (listener);
}

void UsbDevice::release()
{
    // The release message needs an open output, so it is sent before the ports close and only
    // while a mode is known.
    if (mode != none)
        sendSysExMessage (P::systemGroup, P::releasePedal);

    midi.close();
    closeAudioDevice();
    mode = none;
    sysexId = 0;
    // A countdown of zero is stopped: neither the timer nor incoming messages refresh it.
    silenceCountdown = 0;
    stopTimer (keepAliveTimer);
}

void UsbDevice::sendSysExMessage (unsigned char group, unsigned char value, const void* payload, int length)
{
    // Worked example: id 0x25, channel 3 and keepAlive give F0 00 02 26 02 00 25 14 0C F7.
    midi.sendMessageNow (P::buildMessage (sysexId, P::pluginGroupByte (group, channel), value, payload, length));
}

//==============================================================================
void UsbDevice::incomingMidiMessage (MidiDevice*, const juce::MidiMessage& message)
{
    P::Frame frame;
    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();

    if (P::isSysEx (data, size))
    {
        // Messages that are not SysEx skip this block and go straight to the listeners.
        if (! P::parse (data, size, frame))
            return;   // foreign, or shorter than a message of ours

        switch (P::route (frame, sysexId))
        {
            case P::Routing::drop:
                return;

            case P::Routing::adoptId:
                sysexId = frame.id;
                // The countdown is restarted here even when it had stopped at zero, which the
                // refresh below would not do.
                silenceCountdown = silenceTimeout;
                break;

            case P::Routing::accept:
                break;
        }

        // A stopped countdown stays stopped, apart from the adoption above.
        if (silenceCountdown != 0)
            silenceCountdown = silenceTimeout;

        if (frame.getGroup() == P::systemGroup)
        {
            int version = 0;

            switch (frame.value)
            {
                case P::modeStatusAudio:
                case P::modeStatusControl:
                    if (! P::readVersion (frame, version))
                        return;   // a mode report without its version is not one

                    mode = frame.value == P::modeStatusAudio ? audio : control;
                    channel = frame.getChannel();
                    firmwareVersion = version;

                    // Logged only when the mode or the firmware changes, so repeated reports leave
                    // a single entry.
                    if (mode.load() != loggedMode || firmwareVersion != loggedFirmwareVersion)
                    {
                        writeToLog (juce::String (mode.load() == audio ? "audio" : "control") + " mode, firmware "
                                    + Version (firmwareVersion).toString());
                        loggedMode = mode.load();
                        loggedFirmwareVersion = firmwareVersion;
                    }

                    // The audio device follows the reported mode.
                    if (mode.load() == audio)
                        openAudioDevice();
                    else
                        closeAudioDevice();

                    // Every mode report tells the listeners twice: connected, then status changed.
                    listeners.call ([this] (Listener& l) { l.deviceConnected (this); });
                    listeners.call ([this] (Listener& l) { l.deviceStatusChanged (this); });
                    break;

                case P::modeStatusNone:
                    // "released" is logged once, not on every repeated none report.
                    if (loggedMode != none)
                        writeToLog ("released");

                    mode = none;
                    loggedMode = none;
                    closeAudioDevice();
                    listeners.call ([this] (Listener& l) { l.deviceStatusChanged (this); });
                    break;

                case P::startMeasurement:
                    startLatencyMeasurement();
                    break;

                default:
                    break;
            }
        }
    }

    // Every message not returned above reaches the listeners, after the state has been updated
    // from it.
    listeners.call ([this, &message] (Listener& l) { l.incomingMidiMessage (this, message); });
}

void UsbDevice::timerCallback (int timerId)
{
    if (timerId != keepAliveTimer)
        return;

    // Keep-alives wait until the pedal's id is known.
    if (mode != none && sysexId != 0)
        sendSysExMessage (P::systemGroup, P::keepAlive);

    superviseAudioDevice();

    // With a timeout of N, N ticks without an accepted message bring the count to zero. The device
    // is then marked none and the listeners are told, but the ports stay open.
    if (silenceCountdown != 0 && --silenceCountdown == 0)
    {
        writeToLog ("no answer for " + juce::String (silenceTimeout) + " seconds");
        mode = none;
        loggedMode = none;
        listeners.call ([this] (Listener& l) { l.deviceStatusChanged (this); });
    }
}

//==============================================================================
void UsbDevice::openAudioDevice()
{
    // audioDeviceType may be null when the platform has none to offer.
    if (isAudioDeviceOpen() || audioDeviceType == nullptr)
        return;

    audioDeviceType->scanForDevices();
    const auto deviceName = findAudioDeviceName (audioDeviceType->getDeviceNames (false), name);

    if (deviceName.isEmpty())
    {
        reportAudioProblem ("no audio device of its name");
        return;
    }

    auto* device = audioDeviceType->createDevice (deviceName, deviceName);

    if (device == nullptr)
    {
        reportAudioProblem ("its audio device could not be created");
        return;
    }

    // Until the host has prepared the stream, the device waits unopened.
    audioStream.setAudioIODevice (device);

    // An unprepared stream keeps the device waiting; a prepared stream whose device did not open
    // drops it here.
    if (dropUnopenedAudioDevice())
        return;

    // "open again" is logged only when a problem had been recorded.
    if (audioProblem.isNotEmpty())
        writeToLog ("its audio device is open again");

    audioProblem = {};
    // −1 makes notifyLatencyChanged read the stream's current total latency.
    notifyLatencyChanged (-1);
    checkLatency();
}

bool UsbDevice::dropUnopenedAudioDevice()
{
    auto* device = audioStream.getAudioIODevice();

    // A block size of 0 means the host has not prepared the stream yet, so an unopened device is
    // not yet a failure.
    if (device == nullptr || device->isOpen() || audioStream.getActiveSetup().getEffectiveDeviceBlockSize() == 0)
        return false;

    // Busy, refused or gone: dropped, and looked for again every second while in audio mode. The
    // stream has written why to the log.
    audioProblem = "its audio device did not open: " + device->getLastError();
    audioStream.setAudioIODevice (nullptr);
    return true;
}

void UsbDevice::superviseAudioDevice()
{
    if (mode != audio)
        return;

    // Once the stream reports failure, the device is closed so the steps below can reopen it on
    // this same tick.
    if (isAudioDeviceOpen() && audioStream.hasDeviceFailed())
    {
        audioProblem = "its audio device stopped answering";   // the stream has written it to the log
        closeAudioDevice();
    }

    // Order per tick: drop a failed device, then drop one that did not open, then look for it
    // again.
    dropUnopenedAudioDevice();

    if (! isAudioDeviceOpen())
        openAudioDevice();
}

void UsbDevice::reportAudioProblem (const juce::String& text)
{
    // Written once while it lasts: the retries every second would fill the log otherwise.
    if (text != audioProblem)
        writeToLog (text);

    // The text is stored even when it matches, which keeps the same problem from being logged on
    // each retry.
    audioProblem = text;
}

juce::String UsbDevice::findAudioDeviceName (const juce::StringArray& deviceNames, const juce::String& pedalName)
{
    // Exactly its name, else the direct hardware device among those of its card ("TVL-1A2B, USB
    // Audio; Direct hardware device without any conversions"), else none: a device that mixes,
    // converts or is a sibling's decoy would break the round trip.
    if (deviceNames.contains (pedalName))
        return pedalName;

    // All three conditions must hold; the first qualifying name in list order wins.
    for (auto& n : deviceNames)
        if (extractDeviceName (n) == pedalName && n.startsWith (pedalName) && n.contains ("Direct hardware device"))
            return n;

    return {};
}

void UsbDevice::closeAudioDevice()
{
    if (isAudioDeviceOpen())
        audioStream.setAudioIODevice (nullptr);
}

void UsbDevice::startLatencyMeasurement()
{
    // The measurement needs a stream the host has prepared.
    const int length = audioStream.getActiveSetup().getEffectiveDeviceBlockSize();

    // This uses the same rule as opening: there is no measurement before the host has prepared the
    // stream.
    if (length == 0)
        return;

    writeToLog ("calibration started");

    // The detector is armed with the block length. Its callback sends calibrate with a payload
    // byte of 0 and counts the end before looking at the result, so both outcomes are counted.
    latencyDetector.arm (length,
                         [this] (int latency)
                         {
                             const juce::uint8 stop[] = { 0 };
                             sendSysExMessage (PedalProtocol::systemGroup, PedalProtocol::calibrate, stop, 1);
                             ++calibrationsEnded;

                             if (latency == AudioLatencyDetector::noEcho)
                             {
                                 // Nothing was measured: the old figure stays, and whoever asked is told.
                                 writeToLog ("calibration found no echo; the extra latency stays at "
                                             + juce::String (settings.extraLatency.get()) + " samples");
                                 lastCalibrationResult = noEcho;
                                 return;
                             }

                             writeToLog ("calibration measured an extra latency of " + juce::String (latency)
                                         + " samples");
                             lastCalibrationResult = measured;
                             // Only a measured value replaces the stored extra latency.
                             settings.extraLatency.setValue (latency, nullptr);
                         });
}

void UsbDevice::checkLatency()
{
    const auto& setup = audioStream.getActiveSetup();

    // There is no latency to report before a sample rate and host block size exist.
    if (setup.sampleRate == 0.0 || setup.hostBlockSize == 0)
        return;

    const int latency = audioStream.getTotalLatency();

    // Only a positive latency that differs from the last one reported is passed on.
    if (latency > 0 && latency != lastLatency)
        notifyLatencyChanged (latency);
}

void UsbDevice::notifyLatencyChanged (int latencySamples)
{
    // A negative argument means the current total latency is read here instead.
    if (latencySamples < 0)
        latencySamples = audioStream.getTotalLatency();

    lastLatency = latencySamples;
    listeners.call ([latencySamples] (Listener& l) { l.deviceLatencyChanged (latencySamples); });
}

void UsbDevice::applySettingsToStream()
{
    audioStream.setPedalSettings (AudioIODeviceSource::PedalSettings::of (settings));
}

void UsbDevice::settingsChanged()
{
    applySettingsToStream();
    // The stream is told whether a device is open while it updates its audio parameters.
    audioStream.updateAudioParameters (isAudioDeviceOpen());
    checkLatency();
}

//==============================================================================
void UsbDevice::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    // Must hold the message-thread lock, since the stream's setup changes only here.
    jassert (
        juce::MessageManager::existsAndIsLockedByCurrentThread());   // the stream's setup and device change only here
    audioStream.prepareToPlay (samplesPerBlockExpected, sampleRate);

    // A device dropped here is not reopened in this call; the next tick looks for it.
    if (mode == audio && ! dropUnopenedAudioDevice() && ! isAudioDeviceOpen())
        openAudioDevice();   // it was away or busy: the new setup may find it

    checkLatency();
}

void UsbDevice::releaseResources()
{
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    audioStream.releaseResources();
}

// Host audio thread.
void UsbDevice::getNextAudioBlock (const juce::AudioSourceChannelInfo& info) noexcept
{
    audioStream.getNextAudioBlock (info);

    // Clips are checked on the first two channels only, over the block's range; buffers with fewer
    // channels are skipped.
    if (info.buffer != nullptr && info.buffer->getNumChannels() >= 2)
    {
        const juce::AudioBuffer<float> view (info.buffer->getArrayOfWritePointers(), 2, info.startSample,
                                             info.numSamples);
        clipDetector.feed (view);
    }
}
