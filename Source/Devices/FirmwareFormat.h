#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The format of our pedal's firmware as its bootloader takes it: a sequence of SysEx messages,
    sent in order. The plug-in checks an update against it (check()) before it sends a pedal into
    its bootloader, so that nothing but whole, sound firmware of a real version reaches one; the
    messages go out as they are.

    Every message starts F0 7D 54 42 (the non-commercial manufacturer id, then "TB"), then a type:
    - 01, a block of code: its address (three 7-bit bytes, low first), the number n of code bytes
      (1..127), the n bytes packed 7 to 8 (a byte of high bits, bit i for byte i, then the low
      seven bits of up to seven bytes), a checksum, F7;
    - 02, the last message: the new version (six nibbles, high first: major, minor, patch), the
      code's length (three 7-bit bytes, low first), the CRC-32 of the code (five 7-bit bytes, low
      first), a checksum, F7.
    The checksum is the sum of the bytes after the type, masked to 7 bits. Blocks come in address
    order from 0, without gaps.

    build() makes an image from a version and a seed (tools/MakeFirmware writes the plug-in's
    resource with it); Receiver is the bootloader's side, which the simulated pedal uses and the
    check runs the update through. Any thread.
*/
namespace FirmwareFormat
{
    constexpr juce::uint8 prefix[] = { 0xF0, 0x7D, 0x54, 0x42 };
    constexpr juce::uint8 blockType = 0x01, finishType = 0x02;

    /** The code of the release image: split into this many blocks as evenly as can be, it makes
        a payload of 52467 bytes in 1121 messages. */
    constexpr int releaseCodeSize = 34526;
    constexpr int releaseNumBlocks = 1120;

    juce::uint32 crc32 (const void* data, size_t size) noexcept;

    /** What check() found: the version an update installs, or why it is no firmware of ours
        (failure empty when it is). */
    struct Check final
    {
        int version = 0;
        juce::String failure;

        bool wasOk() const noexcept { return failure.isEmpty(); }
    };

    /** Runs the messages through a bootloader's check: every message a sound block in order, the
        last one the finish whose length and CRC-32 match the code, and a version above 0.0.0.
        Linear in the messages' size. */
    Check check (const std::vector<juce::MidiMessage>& messages);

    /** Pseudo-random code of the given size from the seed, starting with a readable banner. */
    juce::MemoryBlock makeCode (int version, juce::int64 seed, int codeSize);

    /** The payload (the bootloader's messages, concatenated) for the code, split into numBlocks
        blocks as evenly as can be (the first ones one byte longer). numBlocks must lie within
        [ceil (codeSize / 127), codeSize]. */
    juce::MemoryBlock buildPayload (const juce::MemoryBlock& code, int version, int numBlocks);

    /** An image: the 16-byte header ("TVLI", payload length, version, CRC-32 of the payload) and
        the payload. */
    juce::MemoryBlock buildImage (const juce::MemoryBlock& payload, int version);

    /** The bootloader's side: takes the messages one by one and knows when an image is complete
        and sound. Any message that breaks the format (an unknown or malformed message, a bad
        checksum, a block out of order, a last message that does not match what came) spoils
        the update until a block at address 0 starts a new one. */
    class Receiver final
    {
    public:
        enum class Result
        {
            accepted,   ///< a sound block
            refused,    ///< broke the format: the update is spoilt
            ignored,    ///< the update is spoilt and this message does not start a new one
            complete    ///< the last message of a sound image: getVersion() tells the new version
        };

        // clang-format off
        Result receive (const juce::uint8* data, int size);
        Result receive (const juce::MidiMessage& m)   { return receive (m.getRawData(), m.getRawDataSize()); }
        // clang-format on

        /** Forgets the update in progress (a restart of the bootloader). */
        // clang-format off
        void reset() noexcept              { expectedAddress = 0; crc = 0; spoilt = started = false; }
        int getVersion() const noexcept    { return version; }
        int getBytesReceived() const noexcept   { return expectedAddress; }
        int getNumRefused() const noexcept      { return numRefused; }
        // clang-format on

    private:
        Result refuse() noexcept
        {
            spoilt = true;
            ++numRefused;
            return Result::refused;
        }

        int expectedAddress = 0;
        juce::uint32 crc = 0;
        bool spoilt = false, started = false;
        int version = 0;
        int numRefused = 0;
    };
}
