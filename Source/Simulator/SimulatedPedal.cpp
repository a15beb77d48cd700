/*
 * Plays the pedal's side of the protocol. receive() filters frames from the plug-in by id and
 * channel and dispatches them to the system, preset and parameter handlers. These change presets,
 * the live preset and the mode under stateLock, and mirror the live bytes into the shared sound
 * parameters. Replies and the person-at-the-pedal actions go through send() and post() into a
 * queue, which the pedal's own thread drains into the connected input callback. Restarts move the
 * stage through restarting to the pedal or the bootloader, and run() ends a timed restart when it
 * falls due. In the bootloader, messages feed the firmware receiver instead of the protocol.
 */
#include "SimulatedPedal.h"
#include "Platform/Platform.h"

namespace
{
    using P = PedalProtocol;

    // clang-format off
    float knob (int v)   { return (float) juce::jlimit (0, 127, v) / 127.0f; }
    // Clamps to 0..127 and scales so that 63 is unity: 63 gives 1.0, 127 gives about 2.02 and 0
    // gives 0. knob() above maps 127 to 1.0 instead.
    float gain (int v)   { return (float) juce::jlimit (0, 127, v) / 63.0f; }
    // clang-format on
}

// The thread is started only at the end, once presets, the live state and the sound parameters are
// set.
SimulatedPedal::SimulatedPedal (const juce::String& pedalName, const Options& optionsToUse)
    : juce::Thread ("Simulated MIDI " + pedalName),
      name (pedalName),
      options (optionsToUse),
      firmwareVersion (optionsToUse.firmwareVersion),
      sound (std::make_shared<FuzzModel::Parameters>())
{
    // send() treats an id of 0 as "use options.sysexId", and receive() accepts id 0 from a plug-in
    // that has not yet been told the id, so the pedal's own id must not be 0.
    jassert (options.sysexId != 0);

    for (int i = 0; i < P::numPresetSlots; ++i)
        presets[i] = factoryPreset (i);

    // The live state starts as a copy of preset 0, with its first byte set to the live slot marker
    // instead of a slot number.
    live = presets[0];
    live.bytes[0] = P::liveSlot;
    // The flags byte holds only the bypass flag here, which applyLiveStateToSound() reads as
    // engaged, and no modified flag.
    live.bytes[PRESET::flagsOffset] = PRESET::bypassFlag;   // the fuzz is engaged
    applyLiveStateToSound();
    startThread();
}

SimulatedPedal::~SimulatedPedal()
{
    // The event is signalled so run() wakes from its wait at once instead of after up to 100 ms;
    // stopThread then waits up to two seconds.
    signalThreadShouldExit();
    messageWaiting.signal();
    stopThread (2000);
}

juce::String SimulatedPedal::getInputIdentifier() const
{
    // The bootloader stage gets identifiers with different suffixes, so identifiers of ports
    // opened on the pedal's firmware no longer match once it is in its bootloader. While
    // restarting it keeps the pedal's ones.
    return Platform::simulatedPrefix + name + (stage == Stage::bootloader ? ":boot-in" : ":in");
}

juce::String SimulatedPedal::getOutputIdentifier() const
{
    return Platform::simulatedPrefix + name + (stage == Stage::bootloader ? ":boot-out" : ":out");
}

juce::String SimulatedPedal::getCurrentInputPortName() const
{
    // The stage is read once so both comparisons see the same value; while restarting, both names
    // are empty.
    const auto s = stage.load();
    return s == Stage::pedal ? getInputPortName()
                             : (s == Stage::bootloader ? juce::String (bootloaderPortName) : juce::String());
}

juce::String SimulatedPedal::getCurrentOutputPortName() const
{
    const auto s = stage.load();
    return s == Stage::pedal ? getOutputPortName()
                             : (s == Stage::bootloader ? juce::String (bootloaderPortName) : juce::String());
}

PRESET SimulatedPedal::factoryPreset (int slot)
{
    static const char* const names[] = { "Thorn", "Bramble", "Briar", "Nettle", "Hawthorn",
                                         "Sloe",  "Teasel",  "Gorse", "Holly",  "Bracken" };
    PRESET r;
    r.bytes[0] = (juce::uint8) slot;
    // The name index is clamped, so a slot past 9 takes the last name.
    r.setName (names[juce::jlimit (0, 9, slot)]);
    // Example for slot 2: volume 60, tone 40, sustain 109, switches 0. Slots where slot % 3 is 1
    // (1, 4, 7) get the 0x10 switch bit, which applyLiveStateToSound() reads as toneLattice.
    r.bytes[PRESET::volOffset] = (juce::uint8) (50 + 5 * slot);
    r.bytes[PRESET::tonOffset] = (juce::uint8) (20 + 10 * slot);
    r.bytes[PRESET::susOffset] = (juce::uint8) (127 - 9 * slot);
    r.bytes[PRESET::adcOffset] = 63;
    r.bytes[PRESET::switchesOffset] = (juce::uint8) (slot % 3 == 1 ? 0x10 : 0x00);
    return r;
}

//==============================================================================
void SimulatedPedal::setMidiPresent (bool present)
{
    midiPresent = present;

    if (! present)
    {
        {
            // Unplugged, a bootloader loses the update in progress.
            const juce::ScopedLock sl (stateLock);
            // Unplugging resets the firmware receiver and the gap clock, so a replugged bootloader
            // starts a fresh update and the time spent unplugged is not counted as a gap.
            bootloader.reset();
            lastBootMessageMs = 0.0;
        }

        const juce::ScopedLock sl (outgoingLock);
        // Queued messages are discarded, and undelivered drops by their count so isSending() turns
        // false. A message already popped by run() is still counted down there.
        undelivered -= (int) outgoing.size();
        outgoing.clear();
    }
}

void SimulatedPedal::connectInput (juce::MidiInputCallback* callback)
{
    const juce::ScopedLock sl (callbackLock);
    // Replacing the callback leaves input stopped until setInputStarted() is called for the new
    // one.
    inputCallback = callback;
    inputStarted = false;
}

void SimulatedPedal::disconnectInput (juce::MidiInputCallback* callback)
{
    const juce::ScopedLock sl (callbackLock);   // waits for a delivery in progress

    // Only the current callback is cleared, so closing an older port does not cut off one opened
    // after it.
    if (inputCallback == callback)
    {
        inputCallback = nullptr;
        inputStarted = false;
    }
}

void SimulatedPedal::setInputStarted (juce::MidiInputCallback* callback, bool started)
{
    const juce::ScopedLock sl (callbackLock);

    // A start or stop from a callback that is no longer connected is ignored.
    if (inputCallback == callback)
        inputStarted = started;
}

void SimulatedPedal::run()
{
    while (! threadShouldExit())
    {
        const auto restartAt = restartAtMs.load();
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // Waits until a message is posted, or at most 100 ms. With a timed restart pending, it
        // waits until just past its deadline, clamped to 1..100 ms: 250 ms away waits 100, 0.4 ms
        // away waits 1.
        messageWaiting.wait (restartAt >= 0.0 ? juce::jlimit (1, 100, (int) (restartAt - now) + 1) : 100);

        if (restartAt >= 0.0 && juce::Time::getMillisecondCounterHiRes() >= restartAt)
            finishRestart();

        // Drains the whole queue. Each message is popped under outgoingLock and delivered under
        // callbackLock, never both at once, so post() can queue while a callback runs.
        for (;;)
        {
            juce::MidiMessage message;

            {
                const juce::ScopedLock sl (outgoingLock);

                if (outgoing.empty())
                    break;

                message = outgoing.front();
                outgoing.pop_front();
            }

            {
                const juce::ScopedLock sl (callbackLock);

                // A message taken while unplugged, without a callback or while stopped is lost,
                // but it is still counted down from undelivered.
                if (midiPresent && inputCallback != nullptr && inputStarted)
                    inputCallback->handleIncomingMidiMessage (nullptr, message);
            }

            --undelivered;
        }
    }
}

void SimulatedPedal::post (const juce::MidiMessage& message)
{
    // Messages are dropped, not queued, while silent, unplugged or outside the pedal stage.
    // Anything that must go out before a restart has to be sent before restartInto() changes the
    // stage.
    if (silent || ! midiPresent || stage != Stage::pedal)
        return;

    if (toDrop > 0)
    {
        // Each of the next toDrop messages that would go out is discarded, duplicates included
        // since none gets queued.
        --toDrop;
        return;
    }

    {
        const juce::ScopedLock sl (outgoingLock);
        outgoing.push_back (message);
        ++undelivered;

        // A duplicate is queued right behind its original and uses up one of toDuplicate.
        if (toDuplicate > 0)
        {
            --toDuplicate;
            outgoing.push_back (message);
            ++undelivered;
        }
    }

    messageWaiting.signal();
}

void SimulatedPedal::send (juce::uint8 group, juce::uint8 value, const void* payload, int length, juce::uint8 idToSend)
{
    // An idToSend of 0 means the pedal's own sysex id; the group byte also carries
    // options.channel.
    post (P::buildMessage (idToSend != 0 ? idToSend : options.sysexId, P::pedalGroupByte (group, options.channel),
                           value, payload, length));
}

void SimulatedPedal::sendRaw (const void* data, int size)
{
    post (juce::MidiMessage (data, size));
}

//==============================================================================
void SimulatedPedal::receive (const juce::MidiMessage& message)
{
    if (! midiPresent)
        return;

    // Outside the pedal stage only the bootloader takes messages; a message arriving during a
    // restart is dropped without being recorded.
    if (stage != Stage::pedal)
    {
        if (stage == Stage::bootloader)
            receiveInBootloader (message);

        return;
    }

    const juce::ScopedLock sl (stateLock);
    // Recorded before parsing, so malformed messages and those that arrive while silent are kept
    // too.
    received.push_back (message);

    P::Frame frame;

    if (silent || ! P::parse (message, frame))
        return;

    const bool selectMode = frame.getGroup() == P::systemGroup
                         && (frame.value == P::selectModeAudio || frame.value == P::selectModeControl);

    // Until it has announced itself the pedal listens to id 0; it always checks its channel
    // (channel + 1 on the wire), except on the mode selection that starts a connection.
    if (frame.id != 0 && frame.id != options.sysexId)
        return;

    // On the wire the channel is options.channel + 1, wrapped to four bits: channel 0 expects 1,
    // channel 15 expects 0.
    if (! selectMode && frame.getChannel() != ((options.channel + 1) & 0x0F))
        return;

    switch (frame.getGroup())
    {
        // clang-format off
        case P::systemGroup:    handleSystem (frame); break;
        case P::presetGroup:    handlePreset (frame); break;
            // clang-format on

        case P::parameterGroup:
            // The payload is controller/value pairs; a trailing odd byte is ignored and each
            // controller is cut to seven bits. The sound is updated once, after all pairs.
            for (int i = 0; i + 1 < frame.payloadSize; i += 2)
                applyParameter (frame.payload[i] & 0x7F, frame.payload[i + 1]);
            applyLiveStateToSound();
            break;

        default:
            break;
    }
}

void SimulatedPedal::sendModeStatus()
{
    const auto value = (juce::uint8) (mode == 1 ? P::modeStatusAudio
                                                : (mode == 2 ? P::modeStatusControl : P::modeStatusNone));

    // With no mode selected the status carries no payload; otherwise it carries the firmware
    // version as nibbles.
    if (mode == 0)
    {
        send (P::systemGroup, value);
        return;
    }

    juce::uint8 nibbles[P::versionNibbles];
    P::unpackVersion (firmwareVersion, nibbles);
    send (P::systemGroup, value, nibbles, P::versionNibbles);
}

void SimulatedPedal::handleSystem (const PedalProtocol::Frame& frame)
{
    switch (frame.value)
    {
        case P::selectModeAudio:
        case P::selectModeControl:
            // The id announcement is queued before the mode status, so it reaches the plug-in
            // first.
            mode = frame.value == P::selectModeAudio ? 1 : 2;
            send (P::systemGroup, P::announceId);
            sendModeStatus();
            break;

        case P::releasePedal:
            mode = 0;
            sendModeStatus();
            break;

        case P::enterBootloader:
            mode = 0;
            // The status is sent while the stage is still pedal, since post() drops everything
            // once restartInto() has switched to restarting.
            sendModeStatus();
            restartInto (Stage::bootloader, options.bootloaderRestartMs);
            break;

        case P::resetFactoryPresets:
            for (int i = 0; i < P::numPresetSlots; ++i)
                presets[i] = factoryPreset (i);
            break;

        case P::resetFactoryFirmware:
            // Restores the factory version from options and restarts into the pedal stage, with no
            // status reply.
            mode = 0;
            firmwareVersion = options.firmwareVersion;
            restartInto (Stage::pedal, options.pedalRestartMs);
            break;

        case P::keepAlive:
            // Keep-alives are echoed only while a mode is selected.
            if (mode != 0)
                send (P::systemGroup, P::keepAlive);
            break;

        case P::calibrate:
            // A payload starting with 1 turns pass-through on and is answered with
            // startMeasurement. Any other payload, or none, turns it off without a reply.
            if (frame.payloadSize >= 1 && frame.payload[0] == 1)
            {
                sound->passThrough = true;
                send (P::systemGroup, P::startMeasurement);
            }
            else
            {
                sound->passThrough = false;
            }
            break;

        default:
            break;
    }
}

void SimulatedPedal::handlePreset (const PedalProtocol::Frame& frame)
{
    if (frame.value == P::requestPresetTable)
    {
        // The table goes out in two messages: the first maxRecordsPerChunk slots in one chunk,
        // then the last slot alone.
        juce::uint8 chunk[P::maxRecordsPerChunk * PRESET::size];

        for (int i = 0; i < P::maxRecordsPerChunk; ++i)
            std::memcpy (chunk + i * PRESET::size, presets[i].bytes, PRESET::size);

        send (P::presetGroup, 0, chunk, (int) sizeof (chunk));
        send (P::presetGroup, P::numPresetSlots - 1, presets[P::numPresetSlots - 1].bytes, PRESET::size);
    }
    else if (frame.value == P::requestLiveState)
    {
        send (P::presetGroup, P::liveState, live.bytes, PRESET::size);
    }
    else if (frame.value == P::setLiveState && frame.payloadSize == PRESET::size)
    {
        // The whole live record is replaced, its first byte and flags included.
        std::memcpy (live.bytes, frame.payload, PRESET::size);
        applyLiveStateToSound();
    }
    else if ((frame.value & ~(P::writeBackFlag | 0x0F)) == 0 && frame.payloadSize == PRESET::size)
    {
        // A preset write is a value with only the write-back flag and low-nibble bits set. The
        // target slot comes from the record's first byte, not from the value, and an out-of-range
        // slot is ignored.
        const int slot = frame.payload[0];

        if (slot < P::numPresetSlots)
            std::memcpy (presets[slot].bytes, frame.payload, PRESET::size);
    }
}

void SimulatedPedal::applyParameter (int controller, int value)
{
    auto& b = live.bytes;
    // For the switch controllers, any nonzero value turns the switch on.
    const bool on = value != 0;

    switch (controller)
    {
        // clang-format off
        case P::volumeController:  b[PRESET::volOffset] = (juce::uint8) (value & 0x7F); break;
        case P::toneController:  b[PRESET::tonOffset] = (juce::uint8) (value & 0x7F); break;
        case P::sustainController: b[PRESET::susOffset] = (juce::uint8) (value & 0x7F); break;
        // The linked control sets left input gain through the live byte and right gain directly.
        // For example, value 63 makes both 1.0 once the sound is updated.
        case P::adcLinkedController: b[PRESET::adcOffset] = (juce::uint8) (value & 0x7F); sound->inputGainRight = gain (value); break;
        case P::adcLeftController: b[PRESET::adcOffset] = (juce::uint8) (value & 0x7F); break;
        // The right gain has no live byte, so it returns before marking the live state modified.
        case P::adcRightController: sound->inputGainRight = gain (value); return;
        case P::toneBypassController: b[PRESET::switchesOffset] = (juce::uint8) ((b[PRESET::switchesOffset] & ~0x01) | (on ? 0x01 : 0)); break;
        case P::toneLatticeController: b[PRESET::switchesOffset] = (juce::uint8) ((b[PRESET::switchesOffset] & ~0x10) | (on ? 0x10 : 0)); break;
        case P::bypassFootswitchController: b[PRESET::flagsOffset] = (juce::uint8) ((b[PRESET::flagsOffset] & ~PRESET::bypassFlag) | (on ? PRESET::bypassFlag : 0)); break;
        // clang-format on
        default:
            // Unknown controllers change nothing and do not set the modified flag.
            return;
    }

    // Any change to a live byte marks the live state as modified.
    b[PRESET::flagsOffset] |= PRESET::modifiedFlag;
}

void SimulatedPedal::applyLiveStateToSound()
{
    const auto& b = live.bytes;
    // Each byte is clamped to 0..127 before scaling, so out-of-range bytes from a live-state write
    // saturate: 200 gives volume 1.0. Right input gain keeps whatever the controller last set.
    sound->volume = knob (b[PRESET::volOffset]);
    sound->tone = knob (b[PRESET::tonOffset]);
    sound->sustain = knob (b[PRESET::susOffset]);
    sound->inputGainLeft = gain (b[PRESET::adcOffset]);
    sound->toneBypass = (b[PRESET::switchesOffset] & 0x01) != 0;
    sound->toneLattice = (b[PRESET::switchesOffset] & 0x10) != 0;
    sound->engaged = (b[PRESET::flagsOffset] & PRESET::bypassFlag) != 0;
}

//==============================================================================
void SimulatedPedal::restartInto (Stage target, int delayMs)
{
    // What it has already sent still goes out; from now on its ports are gone until it is up.
    restartTarget = target;
    stage = Stage::restarting;
    // A negative delay leaves restartAtMs at -1, so run() never ends the restart and
    // finishRestart() must. The signal wakes run() to recompute its wait.
    restartAtMs = delayMs >= 0 ? juce::Time::getMillisecondCounterHiRes() + delayMs : -1.0;
    messageWaiting.signal();
}

void SimulatedPedal::finishRestart()
{
    const juce::ScopedLock sl (stateLock);

    // Returns at once when no restart is pending, so the thread and a test may both call it.
    if (stage != Stage::restarting)
        return;

    restartAtMs = -1.0;
    // The receiver and gap clock are reset so each bootloader visit starts a fresh update; mode is
    // cleared for either target.
    bootloader.reset();
    lastBootMessageMs = 0.0;
    mode = 0;
    stage = restartTarget.load();
}

void SimulatedPedal::enterBootloader()
{
    const juce::ScopedLock sl (stateLock);

    // Only acts from the pedal stage. Unlike the protocol's EnterBootloader, no mode status is
    // sent.
    if (stage == Stage::pedal)
    {
        mode = 0;
        restartInto (Stage::bootloader, options.bootloaderRestartMs);
    }
}

void SimulatedPedal::receiveInBootloader (const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (stateLock);

    if (stage != Stage::bootloader)
        return;

    received.push_back (message);
    const auto now = juce::Time::getMillisecondCounterHiRes();

    // A gap is measured only from the second message on, since 0 marks no previous one. The worst
    // gap is kept across visits.
    if (lastBootMessageMs > 0.0 && now - lastBootMessageMs > worstBootGapMs.load())
        worstBootGapMs = now - lastBootMessageMs;

    lastBootMessageMs = now;
    const auto result = bootloader.receive (message);

    // Refused and ignored messages count as refused; every other result, the completing one
    // included, counts as received.
    if (result == FirmwareFormat::Receiver::Result::refused || result == FirmwareFormat::Receiver::Result::ignored)
        ++bootMessagesRefused;
    else
        ++bootMessagesReceived;

    if (result == FirmwareFormat::Receiver::Result::complete)
    {
        // The new version comes from the update, and the restart back to the pedal stage uses
        // pedalRestartMs.
        firmwareVersion = bootloader.getVersion();
        restartInto (Stage::pedal, options.pedalRestartMs);
    }
    else if (vanishAfter > 0 && --vanishAfter == 0)
    {
        // With n = 3, the third message that does not complete the update unplugs MIDI and audio;
        // -1 stops it firing again. setMidiPresent() takes stateLock again, which
        // juce::CriticalSection allows.
        vanishAfter = -1;
        setMidiPresent (false);
        setAudioPresent (false);
    }
}

//==============================================================================
void SimulatedPedal::turnKnob (int controller, int value)
{
    const juce::ScopedLock sl (stateLock);
    applyParameter (controller, value);
    applyLiveStateToSound();

    // The pair sent is controller and value, with value cut to seven bits, after the pedal has
    // applied it itself.
    const juce::uint8 pair[] = { (juce::uint8) controller, (juce::uint8) (value & 0x7F) };
    send (P::parameterGroup, 0, pair, 2);
}

void SimulatedPedal::recallPreset (int slot)
{
    const juce::ScopedLock sl (stateLock);
    slot = juce::jlimit (0, P::numPresetSlots - 1, slot);
    // Only the current bypass flag survives the recall. The preset's own flags, modified included,
    // are replaced, so a recalled preset starts unmodified.
    const auto bypass = live.bytes[PRESET::flagsOffset] & PRESET::bypassFlag;
    live = presets[slot];
    live.bytes[PRESET::flagsOffset] = (juce::uint8) bypass;
    applyLiveStateToSound();
    // The recalled record goes out with value presetRecalledBase + slot, using the clamped slot.
    send (P::presetGroup, (juce::uint8) (P::presetRecalledBase + slot), live.bytes, PRESET::size);
}

void SimulatedPedal::changeProgram (int value)
{
    send (P::programGroup, (juce::uint8) (value & 0x7F));
}

void SimulatedPedal::setFootswitches (int bits)
{
    // Only the two low bits of bits are sent.
    const juce::uint8 payload[] = { (juce::uint8) (bits & 0x03) };
    send (P::statusGroup, P::footswitchState, payload, 1);
}

//==============================================================================
std::vector<juce::MidiMessage> SimulatedPedal::getReceivedMessages() const
{
    const juce::ScopedLock sl (stateLock);
    // A copy is returned so callers can read it without holding the lock.
    return received;
}

void SimulatedPedal::clearReceivedMessages()
{
    const juce::ScopedLock sl (stateLock);
    received.clear();
}

int SimulatedPedal::countReceived (int group, int value) const
{
    const juce::ScopedLock sl (stateLock);
    int count = 0;

    for (auto& m : received)
    {
        P::Frame f;

        // Messages that fail to parse are not counted.
        if (P::parse (m, f) && f.getGroup() == group && f.value == value)
            ++count;
    }

    return count;
}

PRESET SimulatedPedal::getPreset (int slot) const
{
    const juce::ScopedLock sl (stateLock);
    // The slot is clamped as in recallPreset, so -1 reads slot 0.
    return presets[juce::jlimit (0, P::numPresetSlots - 1, slot)];
}

PRESET SimulatedPedal::getLiveState() const
{
    const juce::ScopedLock sl (stateLock);
    return live;
}
