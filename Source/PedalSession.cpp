/*
 * Binds one instance to at most one pedal from the shared device manager and carries the traffic
 * between them. setUsbDevice and takePendingDevice attach a pedal, and setDevice records it and
 * tells the owner. releaseDevice, a removal or a pedal that reports no mode gives it up. A pending
 * name and mode let a restarted pedal be taken again when the manager adds it. Outgoing calls send
 * parameter changes, live state and preset records as SysEx. incomingMidiMessage parses the
 * pedal's frames into preset table updates, parameter sets, program changes and footswitch state.
 */
#include "PedalSession.h"
#include "Devices/PedalProtocol.h"
#include "Utilities/AdvisorySection.h"

PedalSession::PedalSession (Owner& ownerToTell, AudioValueTreeState& parameters, PresetTable& pedalPresets,
                            UsbBaseDeviceManager<UsbDevice>& manager)
    : owner (ownerToTell),
      parameterState (parameters),
      hardwarePresets (pedalPresets),
      deviceManager (manager)
{
    deviceManager.addListener (this);
}

PedalSession::~PedalSession()
{
    jassert (device == nullptr);   // the owner gives the pedal up while it is still whole
    deviceManager.removeListener (this);
}

//==============================================================================
void PedalSession::setUsbDevice (juce::StringRef name, UsbDevice::Mode mode)
{
    // A name the manager does not know does nothing.
    auto* pedal = deviceManager.findDevice (name);

    if (pedal == nullptr)
        return;

    // For the pedal already held, only the mode may change. The request is remembered, and a mode
    // select is sent only when the pedal is in another mode.
    if (pedal == device)
    {
        requestedMode = mode;

        if (pedal->getMode() != mode)
            pedal->sendSysExMessage (PedalProtocol::systemGroup, mode == UsbDevice::control
                                                                     ? PedalProtocol::selectModeControl
                                                                     : PedalProtocol::selectModeAudio);
        return;
    }

    if (pedal->isInUse())
        return;   // another instance has it

    // setDevice(nullptr) detaches the previous pedal without releasing it, unlike releaseDevice.
    if (device != nullptr)
        setDevice (nullptr);   // the old pedal stays as it is, only no longer ours

    requestedMode = mode;
    pedal->attach (this, mode);
    setDevice (pedal);
}

void PedalSession::releaseDevice()
{
    if (device == nullptr)
        return;

    device->release();
    // The footswitch bits are cleared so the owner sees no footswitch state left from a pedal no
    // longer held.
    footswitchState = 0;
    setDevice (nullptr);
}

void PedalSession::setDevice (UsbDevice* newDevice)
{
    // Only a pedal being replaced is detached. Setting the same device again keeps it attached and
    // keeps its table marked as read.
    if (device != nullptr && device != newDevice)
        device->detach (this);

    if (device != newDevice)
        presetTableRead = false;

    device = newDevice;
    // The owner is told on every call, even when the device did not change.
    owner.pedalTaken (newDevice);
}

void PedalSession::setPendingDevice (const juce::String& name, UsbDevice::Mode mode)
{
    pendingDeviceName = name;
    pendingDeviceMode = mode;
}

void PedalSession::takePendingDevice()
{
    // Does nothing while a pedal is held or when no name is pending.
    if (pendingDeviceName.isNotEmpty() && device == nullptr)
        setUsbDevice (pendingDeviceName, pendingDeviceMode);
}

//==============================================================================
void PedalSession::sendParameterChange (const AudioValueTreeState::Parameter& parameter, int value,
                                        int controllerNumber)
{
    // Sends nothing for a parameter with no controller (−1 in the table), with no pedal, while a
    // pedal message is being handled or while a program is loading.
    if (controllerNumber < 0 || device == nullptr || isHandlingDeviceMessage() || isLoadingProgram())
        return;

    const juce::uint8 pair[] = { (juce::uint8) controllerNumber,
                                 (juce::uint8) PedalProtocol::sentValue (value, parameter.isBoolean()) };
    device->sendSysExMessage (PedalProtocol::parameterGroup, PedalProtocol::parameterChange, pair, 2);
}

void PedalSession::sendState (const PRESET& record)
{
    if (device != nullptr)
        device->sendSysExMessage (PedalProtocol::presetGroup, PedalProtocol::setLiveState, record.bytes, PRESET::size);
}

juce::Array<int> PedalSession::sendHardwarePresets (const juce::Array<PRESET>& records, bool writeBack)
{
    juce::Array<int> written;

    if (device == nullptr)
        return written;

    for (int i = 0; i < records.size(); ++i)
    {
        const auto& record = records.getReference (i);
        // A record's first byte is its slot. Records with a slot at or past numPresets are skipped
        // and left out of the returned list.
        const int slot = record.bytes[0];

        if (slot >= PresetTable::numPresets)
            continue;

        // The command byte combines the optional write-back flag with the record's index in the
        // list, masked to its low four bits; index 17, for example, is sent as 1.
        const auto value = (unsigned char) ((writeBack ? PedalProtocol::writeBackFlag : 0) | (i & 0x0F));
        device->sendSysExMessage (PedalProtocol::presetGroup, value, record.bytes, PRESET::size);
        // The local table is updated at once, and the request after the loop has the pedal send
        // its table back.
        hardwarePresets[slot] = record;
        written.add (slot);
    }

    device->sendSysExMessage (PedalProtocol::presetGroup, PedalProtocol::requestPresetTable);
    return written;
}

void PedalSession::readPresetTableAgain()
{
    if (device == nullptr)
        return;

    presetTableRead = false;
    device->sendSysExMessage (PedalProtocol::presetGroup, PedalProtocol::requestPresetTable);
    owner.pedalStateChanged();
}

//==============================================================================
void PedalSession::incomingMidiMessage (UsbDevice* pedal, const juce::MidiMessage& message)
{
    const ScopedDeviceMessage section (*this);
    using P = PedalProtocol;

    P::Frame frame;

    if (! P::parse (message, frame) || ! P::isForProcessor (frame))
        return;

    PRESET record;
    int firstSlot = 0, numRecords = 0;

    switch (frame.getGroup())
    {
        case P::presetGroup:
            if (P::readPresetTableChunk (frame, firstSlot, numRecords))
            {
                for (int i = 0; i < numRecords; ++i)
                    std::memcpy (stagedPresets[firstSlot + i].bytes, frame.payload + i * PRESET::size, PRESET::size);

                if (firstSlot + numRecords == PresetTable::numPresets)
                    presetTableRead = true;

                // The owner hears of it only when the full table differs from the held copy, so
                // reading an unchanged table again sends no notice.
                if (firstSlot + numRecords == PresetTable::numPresets
                    && std::memcmp (&stagedPresets, &hardwarePresets, sizeof (PresetTable)) != 0)
                {
                    hardwarePresets = stagedPresets;
                    owner.pedalStateChanged();
                }
            }
            else if (P::readPresetRecalled (frame, record))
            {
                owner.pedalRecalledPreset (record);
            }
            else if (P::readLiveState (frame, record))
            {
                owner.pedalSentLiveState (record);
            }
            break;

        case P::parameterGroup:
            // Only frames on the held pedal's channel set parameters.
            if (pedal != nullptr && frame.getChannel() == pedal->getChannel())
            {
                const auto& parameters = parameterState.getParameters();

                for (int pair = 0; pair < P::numParameterPairs (frame); ++pair)
                {
                    // Each pair is a controller number, masked to seven bits, and a wire value.
                    const int c = frame.payload[2 * pair] & 0x7F;
                    const int wireValue = frame.payload[2 * pair + 1];

                    for (auto* p : parameters)
                    {
                        // A parameter whose own controller matches ends the search for this pair.
                        // Parameters before it that share the controller have already been set, so
                        // one value can set several parameters.
                        if (p->controllerNumber == c)
                        {
                            p->set (P::receivedValue (wireValue, p->isBoolean()), GestureTracker::sourcePedal);
                            break;
                        }

                        if (p->sharedControllerNumber == c)
                            p->set (P::receivedValue (wireValue, p->isBoolean()), GestureTracker::sourcePedal);
                    }
                }
            }
            break;

        case P::programGroup:
            // A negative result means no program, and the frame is ignored.
            if (const int program = P::programForProgramChange (frame); program >= 0)
                owner.pedalSelectedProgram (program);
            break;

        case P::statusGroup:
            if (const int bits = P::readFootswitchState (frame); bits >= 0)
            {
                footswitchState = (juce::uint8) bits;
                owner.pedalStateChanged();
            }
            break;

        default:
            break;
    }
}

void PedalSession::deviceStatusChanged (UsbDevice* pedal)
{
    // A held pedal that reports no mode is released.
    if (pedal == device && pedal->getMode() == UsbDevice::none)
        releaseDevice();

    owner.pedalStateChanged();
}

void PedalSession::deviceConnected (UsbDevice* pedal)
{
    // Every pedal that connects is asked for its preset table and sent the connect query, whether
    // or not this session holds it.
    pedal->sendSysExMessage (PedalProtocol::presetGroup, PedalProtocol::requestPresetTable);
    pedal->sendSysExMessage (PedalProtocol::presetGroup, PedalProtocol::connectQuery);
    owner.pedalConnected (*pedal);
}

void PedalSession::deviceLatencyChanged (int)
{
    owner.pedalLatencyChanged();
}

void PedalSession::deviceAdded (UsbDevice* pedal)
{
    // A pedal that appears under the pending name is taken, in the pending mode, but only while no
    // pedal is held.
    if (device == nullptr && pedal->getName() == pendingDeviceName)
        setUsbDevice (pendingDeviceName, pendingDeviceMode);
}

void PedalSession::deviceRemoved (UsbDevice* removed)
{
    if (removed == device)
        releaseDevice();
}

bool PedalSession::expectsAudio() const noexcept
{
    const auto* pedal = getDevice();

    // With no pedal held, audio is expected only while a pending pedal is awaited in audio mode.
    if (pedal == nullptr)
        return pendingDeviceName.isNotEmpty() && pendingDeviceMode == UsbDevice::audio;

    // While the held pedal reports no mode, the requested mode decides.
    return (pedal->getMode() == UsbDevice::none ? requestedMode : pedal->getMode()) == UsbDevice::audio;
}

StateCodec::Pedal PedalSession::getPedalToSave() const
{
    if (const auto* pedal = getDevice())
        return { pedal->getName(), pedal->getMode() == UsbDevice::control };

    // With no pedal held, the pending name and mode are saved, and the name may be empty.
    return { pendingDeviceName, pendingDeviceMode == UsbDevice::control };
}
