/*
 * Reads the 16-byte header of the firmware image embedded as a resource and hands out its version
 * and the payload after it.
 */
#include "Updates/FirmwareImage.h"
#include "BinaryData.h"

FirmwareImage::Header FirmwareImage::readHeader (const void* image, size_t size)
{
    Header header;
    juce::MemoryInputStream in (image, size, false);
    auto field = [&in]
    {
        juce::uint32 value = 0;
        // A field the image is too short to hold reads as 0; each field is stored little-endian
        // and swapped only on a big-endian host.
        return in.read (&value, 4) == 4 ? juce::ByteOrder::swapIfBigEndian (value) : 0u;
    };

    header.magic = field();
    header.payloadLength = field();
    header.version = field();
    header.reserved = field();
    return header;
}

int FirmwareImage::getFirmwareVersion()
{
    const auto header = readHeader (BinaryData::firmware_fw, (size_t) BinaryData::firmware_fwSize);
    jassert (header.payloadLength == (juce::uint32) payloadSize);
    return (int) header.version;
}

juce::MemoryBlock FirmwareImage::getPayload()
{
    const auto size = (size_t) BinaryData::firmware_fwSize;

    // Without this, an image no longer than its header would make the subtraction below wrap.
    if (size <= (size_t) headerSize)
        return {};

    return { BinaryData::firmware_fw + headerSize, size - (size_t) headerSize };
}
