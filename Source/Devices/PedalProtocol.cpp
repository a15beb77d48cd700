/*
 * Builds and reads the pedal's SysEx frames: F0, the five header bytes, id, group/channel byte,
 * value, payload and F7. It then interprets parsed frames as version reports, preset table chunks,
 * preset records, program changes, parameter pairs and footswitch states. parse fills a Frame
 * whose payload points into the caller's bytes, so every reader taking a Frame must run while
 * those bytes still exist. route decides first, from the id already known, whether a frame is
 * taken at all.
 */
#include "PedalProtocol.h"
#include "Updates/FirmwareImage.h"

juce::MidiMessage PedalProtocol::buildMessage (juce::uint8 id, juce::uint8 groupAndChannel, juce::uint8 value,
                                               const void* payload, int length)
{
    jassert (length >= 0 && (length == 0 || payload != nullptr));
    length = juce::jmax (0, length);

    // Layout: index 0 is F0, 1 to 5 the header, 6 the id, 7 group/channel, 8 the value, 9 onward
    // the payload, and F7 last. A 25-byte preset record therefore gives a 35-byte message.
    juce::HeapBlock<juce::uint8> bytes ((size_t) (length + frameOverhead));
    bytes[0] = 0xF0;
    std::copy (std::begin (header), std::end (header), bytes.get() + 1);
    // Masking keeps these three bytes below 0x80, as SysEx data requires; the payload bytes are
    // copied as given.
    bytes[6] = (juce::uint8) (id & 0x7F);
    bytes[7] = (juce::uint8) (groupAndChannel & 0x7F);
    bytes[8] = (juce::uint8) (value & 0x7F);

    if (length > 0)
        std::memcpy (bytes.get() + 9, payload, (size_t) length);

    bytes[9 + length] = 0xF7;
    return juce::MidiMessage (bytes.get(), length + frameOverhead);
}

juce::uint8 PedalProtocol::pluginGroupByte (int group, int pedalChannel) noexcept
{
    // The group is cut to three bits so the byte stays below 0x80. Worked example: group 2,
    // channel 3 gives 0x20 | 4 = 0x24.
    return (juce::uint8) (((group & 0x07) << 4) | ((pedalChannel + 1) & 0x0F));
}

juce::uint8 PedalProtocol::pedalGroupByte (int group, int pedalChannel) noexcept
{
    return (juce::uint8) (((group & 0x07) << 4) | (pedalChannel & 0x0F));
}

bool PedalProtocol::parse (const juce::uint8* data, int size, Frame& frame) noexcept
{
    // Size is checked before data[size - 1] or the header is read, so a buffer shorter than 10
    // bytes is never indexed past its end. Because size is at least frameOverhead, payloadSize
    // below is never negative.
    if (data == nullptr || size < frameOverhead || data[0] != 0xF0 || data[size - 1] != 0xF7)
        return false;

    if (! std::equal (std::begin (header), std::end (header), data + 1))
        return false;

    frame.id = data[6];
    frame.groupAndChannel = data[7];
    frame.value = data[8];
    frame.payloadSize = size - frameOverhead;
    frame.payload = frame.payloadSize > 0 ? data + 9 : nullptr;
    return true;
}

bool PedalProtocol::parse (const juce::MidiMessage& message, Frame& frame) noexcept
{
    return parse (message.getRawData(), message.getRawDataSize(), frame);
}

PedalProtocol::Routing PedalProtocol::route (const Frame& frame, juce::uint8 knownId) noexcept
{
    // An id of 0 is dropped even when the frame is an announce.
    if (frame.id == 0)
        return Routing::drop;

    if (knownId == 0)
        return (frame.getGroup() == systemGroup && frame.value == announceId) ? Routing::adoptId : Routing::drop;

    return frame.id == knownId ? Routing::accept : Routing::drop;
}

//==============================================================================
int PedalProtocol::packVersion (const juce::uint8 n[versionNibbles]) noexcept
{
    // Only the low nibble of each input byte counts. Worked example: nibbles 1,2,3,4,5,6 pack to
    // 0x123456.
    const auto byteOf = [] (int high, int low) { return ((high & 0x0F) << 4) | (low & 0x0F); };
    return (byteOf (n[0], n[1]) << 16) | (byteOf (n[2], n[3]) << 8) | byteOf (n[4], n[5]);
}

void PedalProtocol::unpackVersion (int packedVersion, juce::uint8 n[versionNibbles]) noexcept
{
    // This is the inverse of packVersion: nibble i comes from bits 20 − 4i upward, so 0x123456
    // gives 1,2,3,4,5,6.
    for (int i = 0; i < versionNibbles; ++i)
        n[i] = (juce::uint8) ((packedVersion >> (20 - 4 * i)) & 0x0F);
}

bool PedalProtocol::readVersion (const Frame& frame, int& packedVersion) noexcept
{
    if (frame.getGroup() != systemGroup || (frame.value != modeStatusAudio && frame.value != modeStatusControl)
        || frame.payloadSize < versionNibbles)
        return false;

    packedVersion = packVersion (frame.payload);
    return true;
}

bool PedalProtocol::readPresetTableChunk (const Frame& frame, int& firstSlot, int& numRecords) noexcept
{
    // The value's high nibble must be zero; its low nibble is the first slot.
    if (frame.getGroup() != presetGroup || (frame.value & 0xF0) != 0)
        return false;

    const int n = frame.value & 0x0F;
    // k counts whole 25-byte records; any shorter remainder is ignored. Worked example: 75 payload
    // bytes at slot 8 give k = 3, and 8 + 3 > 10 refuses the chunk.
    const int k = frame.payloadSize / PRESET::size;

    if (n > numPresetSlots - 1 || k < 1 || k > maxRecordsPerChunk || n + k > numPresetSlots)
        return false;

    firstSlot = n;
    numRecords = k;
    return true;
}

static bool readRecord (const PedalProtocol::Frame& frame, PRESET& record) noexcept
{
    // The payload must be exactly one record long; a longer or shorter payload is refused.
    if (frame.payloadSize != PRESET::size)
        return false;

    std::memcpy (record.bytes, frame.payload, PRESET::size);
    return true;
}

bool PedalProtocol::readPresetRecalled (const Frame& frame, PRESET& record) noexcept
{
    // Only the high nibble of the value is compared; the slot in its low nibble is not
    // range-checked here.
    return frame.getGroup() == presetGroup && (frame.value & 0xF0) == presetRecalledBase && readRecord (frame, record);
}

bool PedalProtocol::readLiveState (const Frame& frame, PRESET& record) noexcept
{
    return frame.getGroup() == presetGroup && frame.value == liveState && readRecord (frame, record);
}

int PedalProtocol::programForProgramChange (const Frame& frame) noexcept
{
    if (frame.getGroup() != programGroup)
        return -1;

    const int v = frame.value & 0x7F;

    // Worked example: values 0 to 9 give programs 1 to 10, value 10 (liveSlot) gives 0, and 11 to
    // 127 give −1.
    if (v < numPresetSlots)
        return v + 1;

    return v == liveSlot ? 0 : -1;
}

int PedalProtocol::programForRecord (const PRESET& record) noexcept
{
    // Byte 0 at 10 or above, including liveSlot and outsideSlot, maps to program 0.
    return record.bytes[0] < numPresetSlots ? record.bytes[0] + 1 : 0;
}

int PedalProtocol::numParameterPairs (const Frame& frame) noexcept
{
    // An odd trailing payload byte is ignored by the integer division.
    return frame.getGroup() == parameterGroup ? frame.payloadSize / 2 : 0;
}

int PedalProtocol::readFootswitchState (const Frame& frame) noexcept
{
    if (frame.getGroup() != statusGroup || frame.value != footswitchState || frame.payloadSize < 1)
        return -1;

    // The byte is returned as it stands, with no range check.
    return frame.payload[0];
}
