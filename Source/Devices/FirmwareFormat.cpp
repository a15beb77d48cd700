/*
 * Builds and checks the pedal's SysEx firmware. makeCode and buildPayload turn code into block
 * messages followed by one finish message, buildImage puts a header before that payload, and
 * Receiver parses messages one at a time as the bootloader does. check feeds an update through a
 * fresh Receiver and accepts it only when every message but the last is accepted and the last
 * completes. The sender and the receiver share the 7-bit field helpers, the 7-to-8 packing, the
 * sum checksum and the CRC-32 over the unpacked code, so a change to one side must be made to the
 * other.
 */
#include "FirmwareFormat.h"

namespace
{
    // CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320), in its running form: start with
    // 0xFFFFFFFF, finish by inverting. A byte a step: the check of an update runs on the message
    // thread.
    struct CrcTable
    {
        // Fills all 256 entries once: each entry is that byte's CRC after eight shift-and-xor
        // steps.
        CrcTable() noexcept
        {
            for (juce::uint32 n = 0; n < 256; ++n)
            {
                auto c = n;

                // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
                // polynomial is xored in without a branch.
                for (int bit = 0; bit < 8; ++bit)
                    c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));

                entries[n] = c;
            }
        }

        juce::uint32 entries[256];
    };

    juce::uint32 crcUpdate (juce::uint32 crc, const juce::uint8* data, size_t size) noexcept
    {
        // A function-local static, built on first use and initialised once even if two threads
        // arrive together.
        static const CrcTable table;

        // The caller passes the running value and finishes it by inverting, so Receiver can carry
        // one CRC across many blocks.
        for (size_t i = 0; i < size; ++i)
            crc = table.entries[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);

        return crc;
    }

    int packedSize (int numBytes) noexcept
    {
        // Each full group of seven bytes takes eight, and a partial group of k bytes takes k + 1.
        // For 10 bytes: 10 / 7 * 8 = 8, plus 3 + 1 = 4, giving 12.
        return numBytes / 7 * 8 + (numBytes % 7 != 0 ? numBytes % 7 + 1 : 0);
    }

    void addSevenBit (juce::MemoryOutputStream& out, juce::uint32 value, int numBytes)
    {
        // Low seven bits first: 300 in three bytes gives 2C 02 00. Bits above 7 * numBytes are
        // dropped.
        for (int i = 0; i < numBytes; ++i)
            out.writeByte ((char) ((value >> (7 * i)) & 0x7F));
    }

    juce::uint32 readSevenBit (const juce::uint8* p, int numBytes) noexcept
    {
        juce::uint32 value = 0;

        // The inverse of addSevenBit; the top bit of each byte is masked off.
        for (int i = 0; i < numBytes; ++i)
            value |= (juce::uint32) (p[i] & 0x7F) << (7 * i);

        return value;
    }

    juce::uint8 checksum (const juce::uint8* p, size_t size) noexcept
    {
        unsigned sum = 0;

        for (size_t i = 0; i < size; ++i)
            sum += p[i];

        // Masked to seven bits so that the checksum is itself a valid SysEx data byte.
        return (juce::uint8) (sum & 0x7F);
    }

    /** Writes the message's body (after the type) and then its checksum and F7. */
    void finishMessage (juce::MemoryOutputStream& out, const juce::MemoryOutputStream& body)
    {
        out.write (body.getData(), body.getDataSize());
        out.writeByte ((char) checksum (static_cast<const juce::uint8*> (body.getData()), body.getDataSize()));
        out.writeByte ((char) 0xF7);
    }

    constexpr int prefixSize = (int) sizeof (FirmwareFormat::prefix);
    // This comes to 21 bytes. The finish message has only fixed fields, so Receiver refuses one of
    // any other length.
    constexpr int finishSize = prefixSize + 1 + 6 + 3 + 5 + 1 + 1;   // prefix, type, version, length, crc, checksum, F7
}

juce::uint32 FirmwareFormat::crc32 (const void* data, size_t size) noexcept
{
    return ~crcUpdate (0xFFFFFFFFu, static_cast<const juce::uint8*> (data), size);
}

FirmwareFormat::Check FirmwareFormat::check (const std::vector<juce::MidiMessage>& messages)
{
    // A fresh Receiver for each check, so nothing from an earlier update carries over.
    Receiver bootloader;
    const auto numMessages = messages.size();

    for (size_t i = 0; i < numMessages; ++i)
    {
        const auto result = bootloader.receive (messages[i]);
        const bool last = i + 1 == numMessages;

        // Completing before the end means messages follow a whole image, so the update is
        // rejected.
        if (result == Receiver::Result::complete && ! last)
            return { 0, "The update holds more\nthan one firmware" };

        // Every message but the last must be accepted, and the last must complete. A last message
        // that is only accepted is a block with no finish, so it is reported as incomplete;
        // anything refused or ignored is reported as not this pedal's firmware.
        if (result != (last ? Receiver::Result::complete : Receiver::Result::accepted))
            return { 0, last && result == Receiver::Result::accepted ? "The update's firmware\nis incomplete"
                                                                     : "The update is not firmware\nfor this pedal" };
    }

    // An empty list skips the loop and is caught here.
    if (numMessages == 0)
        return { 0, "The update is not firmware\nfor this pedal" };

    // 0.0.0 is what a pedal reports when it knows no version: no firmware may claim it.
    if (bootloader.getVersion() <= 0)
        return { 0, "The update's firmware\nhas no version" };

    return { bootloader.getVersion(), {} };
}

juce::MemoryBlock FirmwareFormat::makeCode (int version, juce::int64 seed, int codeSize)
{
    // A negative size gives empty code.
    juce::MemoryBlock code ((size_t) juce::jmax (0, codeSize));
    juce::Random random (seed);

    for (size_t i = 0; i < code.getSize(); ++i)
        code[i] = (char) random.nextInt (256);

    // The version's three bytes, from high to low, are shown as major.minor.patch: 0x010203 reads
    // 1.2.3.
    const auto banner = "THORNVALE FIRMWARE " + juce::String ((version >> 16) & 0xFF) + "."
                      + juce::String ((version >> 8) & 0xFF) + "." + juce::String (version & 0xFF);
    // Clipped to the code's size, so small code holds only the start of the banner.
    code.copyFrom (banner.toRawUTF8(), 0, juce::jmin (code.getSize(), banner.getNumBytesAsUTF8()));
    return code;
}

juce::MemoryBlock FirmwareFormat::buildPayload (const juce::MemoryBlock& code, int version, int numBlocks)
{
    const auto codeSize = (int) code.getSize();
    // n must fit the single 7-bit count byte, so every block holds between 1 and 127 bytes.
    jassert (numBlocks >= 1 && numBlocks <= codeSize && (codeSize + 126) / 127 <= numBlocks);

    juce::MemoryOutputStream out;
    auto* bytes = static_cast<const juce::uint8*> (code.getData());
    int address = 0;

    for (int block = 0; block < numBlocks; ++block)
    {
        // An even split, with the remainder spread over the first blocks: 10 bytes in 3 blocks
        // gives 4, 3, 3.
        const int n = codeSize / numBlocks + (block < codeSize % numBlocks ? 1 : 0);
        juce::MemoryOutputStream body;
        addSevenBit (body, (juce::uint32) address, 3);
        body.writeByte ((char) n);

        for (int group = 0; group < n; group += 7)
        {
            const int count = juce::jmin (7, n - group);
            juce::uint8 high = 0;

            // Bit i of the high byte carries bit 7 of the group's byte i.
            for (int i = 0; i < count; ++i)
                high = (juce::uint8) (high | ((bytes[address + group + i] >> 7) << i));

            body.writeByte ((char) high);

            for (int i = 0; i < count; ++i)
                body.writeByte ((char) (bytes[address + group + i] & 0x7F));
        }

        out.write (prefix, (size_t) prefixSize);
        out.writeByte ((char) blockType);
        finishMessage (out, body);
        address += n;
    }

    juce::MemoryOutputStream body;

    // Six nibbles, from bit 20 down to bit 0: version 0x010203 becomes 0 1 0 2 0 3.
    for (int i = 0; i < 6; ++i)
        body.writeByte ((char) ((version >> (20 - 4 * i)) & 0x0F));

    addSevenBit (body, (juce::uint32) codeSize, 3);
    // The CRC covers the whole unpacked code, which Receiver recomputes block by block.
    addSevenBit (body, crc32 (code.getData(), code.getSize()), 5);
    out.write (prefix, (size_t) prefixSize);
    out.writeByte ((char) finishType);
    finishMessage (out, body);
    return out.getMemoryBlock();
}

juce::MemoryBlock FirmwareFormat::buildImage (const juce::MemoryBlock& payload, int version)
{
    juce::MemoryOutputStream out;
    out.write ("TVLI", 4);
    // Each field is written by OutputStream::writeInt as four little-endian bytes, which makes the
    // header 16 bytes.
    out.writeInt ((int) payload.getSize());
    out.writeInt (version);
    out.writeInt ((int) crc32 (payload.getData(), payload.getSize()));
    out << payload;
    return out.getMemoryBlock();
}

//==============================================================================
FirmwareFormat::Receiver::Result FirmwareFormat::Receiver::receive (const juce::uint8* data, int size)
{
    // Once the update is spoilt, malformed messages are ignored rather than refused, so numRefused
    // counts only the message that spoilt it.
    if (data == nullptr || size < prefixSize + 1 || std::memcmp (data, prefix, (size_t) prefixSize) != 0
        || data[size - 1] != 0xF7)
        return spoilt ? Result::ignored : refuse();

    const auto type = data[prefixSize];
    const auto* body = data + prefixSize + 1;
    const int bodySize = size - prefixSize - 3;   // without the checksum and F7

    // Every byte from the type to the checksum must be a data byte. This also keeps n below 128,
    // so the 127-byte code buffer below is large enough.
    for (int i = prefixSize + 1; i < size - 1; ++i)
        if (data[i] >= 0x80)
            return spoilt ? Result::ignored : refuse();

    // A message too short to hold a checksum gives a negative bodySize and counts as a bad
    // checksum.
    const bool checksumGood = bodySize >= 0 && checksum (body, (size_t) bodySize) == data[size - 2];

    if (type == blockType)
    {
        if (bodySize < 4 || ! checksumGood)
            return spoilt ? Result::ignored : refuse();

        const auto address = (int) readSevenBit (body, 3);
        const int n = body[3];

        // The exact length check also ensures that the unpacking below reads only bytes of this
        // message.
        if (n < 1 || bodySize != 4 + packedSize (n))
            return spoilt ? Result::ignored : refuse();

        if (address == 0)   // a new update starts here, whatever came before
        {
            // Resets the position and the running CRC and clears spoilt, so an address-0 block
            // recovers a spoilt update.
            expectedAddress = 0;
            spoilt = false;
            started = true;
            crc = 0xFFFFFFFFu;
        }
        else if (spoilt)
        {
            return Result::ignored;
        }
        else if (! started || address != expectedAddress)
        {
            // A block before any address-0 block, or one that skips or repeats bytes, spoils the
            // update.
            return refuse();
        }

        juce::uint8 code[127];
        const auto* packed = body + 4;

        // Reverses buildPayload's packing. k walks the packed bytes: one high-bit byte, then up to
        // seven low bytes per group.
        for (int group = 0, k = 0; group < n; group += 7)
        {
            const int count = juce::jmin (7, n - group);
            const auto high = packed[k++];

            for (int i = 0; i < count; ++i)
                code[group + i] = (juce::uint8) (packed[k++] | (((high >> i) & 1) << 7));
        }

        crc = crcUpdate (crc, code, (size_t) n);
        expectedAddress += n;
        return Result::accepted;
    }

    // A finish that arrives while the update is spoilt falls through to the last line and is
    // ignored.
    if (type == finishType && ! spoilt)
    {
        // Requires a started update, so a second finish after complete is refused.
        if (size != finishSize || ! checksumGood || ! started)
            return refuse();

        int newVersion = 0;

        for (int i = 0; i < 6; ++i)
            newVersion = (newVersion << 4) | (body[i] & 0x0F);

        const auto length = (int) readSevenBit (body + 6, 3);
        const auto expectedCrc = readSevenBit (body + 9, 5);

        // The length must equal the bytes received, and the CRC must equal the inverted running
        // value, as crc32 computes it.
        if (length != expectedAddress || expectedCrc != ~crc)
            return refuse();

        version = newVersion;
        // With started cleared, further blocks need a new address-0 block.
        started = false;
        return Result::complete;
    }

    return spoilt ? Result::ignored : refuse();
}
