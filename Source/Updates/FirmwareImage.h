#pragma once

#include <juce_core/juce_core.h>
#include "Updates/Version.h"

/** The pedal firmware the plug-in carries: the resource "firmware_fw", a 16-byte header (all
    fields unsigned 32-bit little-endian: the magic "TVLI", the payload's length, the packed
    version, four bytes the plug-in does not read) and the payload, the SysEx messages for the
    pedal's bootloader, which the plug-in never looks into.

    Versions are packed as 0x00MMmmpp (major, minor, patch), for the firmware and the plug-in
    alike, so that they compare as integers. Any thread.
*/
namespace FirmwareImage
{
    constexpr int headerSize = 16;
    constexpr int payloadSize = 52467;   ///< this release's payload
    constexpr int numMessages = 1121;    ///< SysEx messages in this release's payload

    /** The packed version in the embedded image's header (0 for a field that cannot be read). */
    int getFirmwareVersion();

    /** The payload of the embedded image, a copy. */
    juce::MemoryBlock getPayload();

    /** The header fields of an image (all 0 when the image is shorter than the header). */
    struct Header final
    {
        juce::uint32 magic = 0, payloadLength = 0, version = 0, reserved = 0;
    };

    Header readHeader (const void* image, size_t size);
}
