/*
 * Tests the plug-in's handling of firmware files, from raw bytes to what a bootloader accepts.
 * FirmwareUpdateTask::loadBuffer splits a block into SysEx messages, and FirmwareUpdateTask::load
 * refuses files that should not be read. FirmwareFormat::check judges the split messages, and
 * FirmwareFormat::Receiver takes them as a bootloader would. Test payloads come from
 * FirmwareFormat::makeCode and buildPayload, and the same generator must reproduce the embedded
 * image exactly. Version text and UsbBootDevice's port-name matching are checked from case tables.
 * Every table row streams its own label into the failure output, so a failing row names itself.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include "Updates/FirmwareImage.h"
#include "Updates/FirmwareUpdateTask.h"
#include "Devices/UsbBootDevice.h"
#include "Devices/FirmwareFormat.h"

namespace
{
    // Appends only the first byte of each int, so values must stay within 0..255: 0x1F0 would
    // silently become 0xF0.
    juce::MemoryBlock bytes (std::initializer_list<int> values)
    {
        juce::MemoryBlock block;
        for (auto v : values)
            block.append (&v, 1);   // little-endian: the low byte
        return block;
    }

    // Reduces a message list to its raw sizes, so a whole split compares against one expected
    // vector; F0 1 2 F7 F0 3 F7 gives {4, 3}.
    std::vector<int> sizesOf (const FirmwareUpdateTask::MessageList& messages)
    {
        std::vector<int> sizes;
        for (const auto& m : messages)
            sizes.push_back (m.getRawDataSize());
        return sizes;
    }
}

TEST (FirmwareImage, LoadBufferSplitsPureSysExAndRefusesAnythingElse)
{
    // The embedded payload with four bytes put in front: the very first byte is not F0, so the
    // split fails with nothing kept.
    const juce::MemoryBlock image (FirmwareImage::getPayload());
    juce::MemoryBlock withHeader;
    withHeader.append ("TVLI", 4);
    withHeader.append (image.getData(), image.getSize());

    // A message longer than MIDI's buffers take was dropped without a word: nothing was sent.
    juce::MemoryBlock huge (70000, true);
    // Only the ends are set, and the zero bytes between are valid data bytes below 0x80, so the
    // block is well formed and can only be refused for its length.
    static_cast<juce::uint8*> (huge.getData())[0] = 0xF0;
    static_cast<juce::uint8*> (huge.getData())[huge.getSize() - 1] = 0xF7;

    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
        bool ok;
        std::vector<int> sizes;
    };
    // The expected sizes also show what loadBuffer leaves behind when it fails. Messages finished
    // before the fault stay, so F0 1 F7 followed by a stray 5 leaves {3}. A second F0 drops the
    // unfinished message before it, so F0 1 F0 2 F7 succeeds with one 3-byte message, F0 2 F7.
    const Case cases[] = {
        // clang-format off
        { "two messages",               bytes ({ 0xF0, 1, 2, 0xF7, 0xF0, 3, 0xF7 }), true,  { 4, 3 } },
        { "a second F0 starts again",   bytes ({ 0xF0, 1, 0xF0, 2, 0xF7 }),          true,  { 3 } },
        { "an image with its header",   withHeader,                                   false, {} },
        { "a byte between messages",    bytes ({ 0xF0, 1, 0xF7, 5, 0xF0, 2, 0xF7 }),  false, { 3 } },
        { "ends inside a message",      bytes ({ 0xF0, 1, 0xF7, 0xF0, 2 }),           false, { 3 } },
        { "a status byte inside",       bytes ({ 0xF0, 1, 0x90, 2, 0xF7 }),           false, {} },
        { "empty",                      {},                                           false, {} },
        { "a message of 70000 bytes",   huge,                                         false, {} },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        // A fresh buffer per case, so the sizes checked come from this case alone.
        FirmwareUpdateTask::MessageList buffer;
        EXPECT_EQ (FirmwareUpdateTask::loadBuffer (buffer, c.data), c.ok) << c.what;
        EXPECT_EQ (sizesOf (buffer), c.sizes) << c.what;
    }
}

// A firmware file comes from the user (dropped on the dialog, named to thornvale_pedal). A link to
// /dev/zero filled memory until the process died, a FIFO blocked for ever, a file of tiny messages
// took minutes: each is refused at once, with the same words as any file that is no firmware.
TEST (FirmwareImage, HostileFilesAreRefusedAtOnce)
{
    // The TemporaryFile only supplies a unique path; a directory is made at that path and removed
    // by hand at the end.
    const juce::TemporaryFile folderName;
    const auto& folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto zero = folder.getChildFile ("zero.syx"), fifo = folder.getChildFile ("fifo.syx"),
               tiny = folder.getChildFile ("tiny.syx");
    // Reading /dev/zero never reaches an end, and a FIFO with no writer blocks on open or read, so
    // load has to refuse both without reading them through.
    ASSERT_EQ (symlink ("/dev/zero", zero.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    juce::MemoryOutputStream messages;
    // i runs from 0 to maxMessages inclusive, so the file holds maxMessages + 1 two-byte messages,
    // one past the bound, and nothing else.
    for (int i = 0; i <= FirmwareUpdateTask::maxMessages; ++i)
        messages << (juce::uint8) 0xF0 << (juce::uint8) 0xF7;
    ASSERT_TRUE (tiny.replaceWithData (messages.getData(), messages.getDataSize()));

    // Our firmware past the size bound: a file is read up to the bound, never to its end.
    const auto big = folder.getChildFile ("big.syx");
    {
        // Code as long as the byte bound itself is what pushes the payload past it; the block
        // count only spreads that code over maxFileBytes / 100 blocks.
        const auto code = FirmwareFormat::makeCode (0x010300, 1, (int) FirmwareUpdateTask::maxFileBytes);
        const auto payload = FirmwareFormat::buildPayload (code, 0x010300,
                                                           (int) FirmwareUpdateTask::maxFileBytes / 100);
        ASSERT_TRUE (big.replaceWithData (payload.getData(), payload.getSize()));
    }

    // The missing file is the plain refusal the others are measured against: every kind must give
    // the same text and an empty message list.
    for (const auto& file : { zero, fifo, tiny, big, folder.getChildFile ("missing.syx") })
    {
        // The empty block as second argument leaves the file as the only source.
        const auto update = FirmwareUpdateTask::load (file.getFullPathName(), {});
        EXPECT_EQ (update.failure, "Failed to load update file") << file.getFileName();
        EXPECT_TRUE (update.messages.empty()) << file.getFileName();
    }

    folder.deleteRecursively();
}

TEST (FirmwareImage, VersionsAreWrittenInDecimal)
{
    // Each byte of the packed int is one part, high byte first, written in decimal: 0x01020B gives
    // 1.2.11 because 0x0B is 11.
    const std::pair<int, const char*> cases[] = { { 0x010203, "1.2.3" },
                                                  { 0x0A0000, "10.0.0" },
                                                  { 0x01020B, "1.2.11" },
                                                  { 0xFFFFFF, "255.255.255" },
                                                  { 0, "0.0.0" } };

    for (auto& [packed, text] : cases)
        EXPECT_EQ (Version (packed).toString(), text);
}

TEST (FirmwareImage, TheEmbeddedImageIsVersion123In1121Messages)
{
    // The packed version 0x010203 reads as 1.2.3, and it is checked again below from what the
    // receiver installs.
    EXPECT_EQ (FirmwareImage::getFirmwareVersion(), 0x010203);

    const auto payload = FirmwareImage::getPayload();
    ASSERT_EQ ((int) payload.getSize(), FirmwareImage::payloadSize);
    EXPECT_EQ ((juce::uint8) payload[0], 0xF0);
    EXPECT_EQ ((juce::uint8) payload[payload.getSize() - 1], 0xF7);

    FirmwareUpdateTask::MessageList messages;
    ASSERT_TRUE (FirmwareUpdateTask::loadBuffer (messages, payload));
    EXPECT_EQ ((int) messages.size(), FirmwareImage::numMessages);

    // And the bootloader takes it whole.
    FirmwareFormat::Receiver bootloader;
    // Starting at refused means an empty list, where receive is never called, also fails the
    // check.
    auto last = FirmwareFormat::Receiver::Result::refused;
    for (const auto& m : messages)
        last = bootloader.receive (m.getRawData(), m.getRawDataSize());
    EXPECT_EQ (last, FirmwareFormat::Receiver::Result::complete);
    EXPECT_EQ (bootloader.getVersion(), 0x010203);
    EXPECT_EQ (bootloader.getNumRefused(), 0);
}

TEST (FirmwareImage, TheGeneratorMatchesTheEmbeddedImage)
{
    // The same version, the same makeCode argument and the release size and block count must
    // rebuild the embedded payload byte for byte, so a change to the generator or the image shows
    // up here.
    const auto code = FirmwareFormat::makeCode (0x010203, 0x5EED, FirmwareFormat::releaseCodeSize);
    const auto payload = FirmwareFormat::buildPayload (code, 0x010203, FirmwareFormat::releaseNumBlocks);
    EXPECT_TRUE (payload == FirmwareImage::getPayload());
}

TEST (FirmwareFormat, TheBootloaderRefusesASpoiltUpdateUntilANewOneStarts)
{
    // 300 code bytes over 10 blocks give 11 messages, one more than the blocks. The assert on 11
    // keeps the indexes used below (3, 4 and the last) inside the list.
    const auto code = FirmwareFormat::makeCode (0x020000, 7, 300);
    const auto payload = FirmwareFormat::buildPayload (code, 0x020000, 10);
    FirmwareUpdateTask::MessageList messages;
    ASSERT_TRUE (FirmwareUpdateTask::loadBuffer (messages, payload));
    const auto& list = messages;
    ASSERT_EQ (list.size(), 11u);

    using R = FirmwareFormat::Receiver::Result;
    auto corrupt = [] (const juce::MidiMessage& m, int index)
    {
        // Flips bit 0 of one byte in a copy. A data byte below 0x80 stays below 0x80, so the
        // message is still well-formed SysEx and only the format's own checks can catch it.
        juce::MemoryBlock raw (m.getRawData(), (size_t) m.getRawDataSize());
        raw[(size_t) index] = (char) (raw[(size_t) index] ^ 0x01);
        return juce::MidiMessage (raw.getData(), (int) raw.getSize());
    };

    // The cases are built by copying into fresh lists: JUCE 7.0.5's move assignment of a MidiMessage
    // leaks the heap data it replaces, and erasing from or inserting into a vector moves.
    auto changed = [&list] (const std::function<void (std::vector<juce::MidiMessage>&, size_t)>& add)
    {
        std::vector<juce::MidiMessage> l;
        // add is called once per index of the good list and decides what goes into the fresh
        // vector. One extra slot is reserved for the case that pushes a message twice, so no push
        // reallocates.
        l.reserve (list.size() + 1);
        for (size_t i = 0; i < list.size(); ++i)
            add (l, i);
        return l;
    };

    struct Case
    {
        const char* what;
        std::vector<juce::MidiMessage> messages;
    };
    const Case spoilt[] = {
        // clang-format off
        { "a flipped data bit",  changed ([&] (auto& l, size_t i) { l.push_back (i == 3 ? corrupt (list[i], 12) : list[i]); }) },
        { "a block missing",     changed ([&] (auto& l, size_t i) { if (i != 4) l.push_back (list[i]); }) },
        { "a block twice",       changed ([&] (auto& l, size_t i) { l.push_back (list[i]); if (i == 3) l.push_back (list[i]); }) },
        { "the end cut off",     changed ([&] (auto& l, size_t i) { if (i + 1 < list.size()) l.push_back (list[i]); }) },
        { "a wrong version",     changed ([&] (auto& l, size_t i) { l.push_back (i + 1 == list.size() ? corrupt (list[i], 7) : list[i]); }) },
        // clang-format on
    };

    for (auto& c : spoilt)
    {
        // The plug-in's check refuses it before any pedal sees it.
        EXPECT_FALSE (FirmwareFormat::check (c.messages).wasOk()) << c.what;

        FirmwareFormat::Receiver bootloader;
        // last keeps only the result of the final receive; a spoilt list must never end on
        // complete.
        R last = R::accepted;
        for (auto& m : c.messages)
            last = bootloader.receive (m);
        EXPECT_NE (last, R::complete) << c.what;

        // A retry from the first block finishes the job.
        for (auto& m : list)
            last = bootloader.receive (m);
        EXPECT_EQ (last, R::complete) << c.what;
        EXPECT_EQ (bootloader.getVersion(), 0x020000) << c.what;
    }
}

// Any well-formed SysEx passed the old check, and a pedal sent into its bootloader with it stayed
// there. Only whole firmware of ours with a real version is taken, and the version it installs is
// known before the pedal is touched.
TEST (FirmwareFormat, TheCheckTakesOnlyWholeFirmwareWithAVersion)
{
    // Joins payloads into one block before splitting, so two good images become one list that
    // check must judge as a whole. Foreign SysEx is still well formed, so the split itself
    // succeeds.
    auto messagesOf = [] (std::initializer_list<juce::MemoryBlock> payloads)
    {
        juce::MemoryBlock all;
        for (auto& p : payloads)
            all.append (p.getData(), p.getSize());
        FirmwareUpdateTask::MessageList messages;
        EXPECT_TRUE (FirmwareUpdateTask::loadBuffer (messages, all));
        return messages;
    };

    const auto code = FirmwareFormat::makeCode (0x010300, 9, 500);
    const auto good = FirmwareFormat::buildPayload (code, 0x010300, 5);
    // The same code with version 0, so the version field is the only difference from good.
    const auto versionZero = FirmwareFormat::buildPayload (code, 0, 5);

    struct Case
    {
        const char* what;
        FirmwareUpdateTask::MessageList messages;
        int version;
        const char* failure;
    };
    // Every refused row expects version 0, and failure is empty only for accepted firmware; the
    // texts are the exact dialog wording, line breaks included.
    const Case cases[] = {
        // clang-format off
        { "our firmware",             messagesOf ({ good }),                      0x010300, "" },
        { "the embedded image",       messagesOf ({ FirmwareImage::getPayload() }), 0x010203, "" },
        { "version 0.0.0",            messagesOf ({ versionZero }),               0, "The update's firmware\nhas no version" },
        { "two images in one",        messagesOf ({ good, good }),                0, "The update holds more\nthan one firmware" },
        { "foreign SysEx",            messagesOf ({ bytes ({ 0xF0, 0x43, 1, 2, 0xF7 }) }), 0, "The update is not firmware\nfor this pedal" },
        { "nothing",                  {},                                         0, "The update is not firmware\nfor this pedal" },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        const auto result = FirmwareFormat::check (c.messages);
        EXPECT_EQ (result.version, c.version) << c.what;
        EXPECT_EQ (result.failure, c.failure) << c.what;
    }

    // Through a file, the failure is the update's status text and nothing is kept to send.
    const juce::TemporaryFile file (".syx");
    // Written to a file so the same refusal can be checked through load.
    ASSERT_TRUE (file.getFile().replaceWithData (versionZero.getData(), versionZero.getSize()));
    const auto update = FirmwareUpdateTask::load (file.getFile().getFullPathName(), {});
    EXPECT_EQ (update.failure, "The update's firmware\nhas no version");
    EXPECT_TRUE (update.messages.empty());
    // With an empty path, load uses the block it is given, here the embedded image, and reports
    // that image's version.
    EXPECT_EQ (FirmwareUpdateTask::load ({}, FirmwareImage::getPayload()).version, 0x010203);
}

TEST (UsbBootDevice, BootloadersAreKnownByTheirWholeWords)
{
    // A name matches only when the bootloader words stand whole and in their exact case. A letter
    // or digit joined to either end fails, as in XTVL, Bootloaders, Bootloader2 and MyUSB. A
    // suffix after a space, or parentheses around the words, still match, and the result is the
    // words alone.
    const std::pair<const char*, const char*> cases[] = {
        { "TVL MIDI Bootloader", "TVL MIDI Bootloader" },
        { "TVL MIDI Bootloader MIDI 1", "TVL MIDI Bootloader" },
        { "hw:2 (TVL MIDI Bootloader)", "TVL MIDI Bootloader" },
        { "USB MIDI Bootloader", "USB MIDI Bootloader" },
        { "XTVL MIDI Bootloader", "" },
        { "TVL MIDI Bootloaders", "" },
        { "TVL MIDI Bootloader2", "" },
        { "MyUSB MIDI Bootloader", "" },
        { "TVL-5EED MIDI 1", "" },
        { "tvl midi bootloader", "" },
    };

    for (auto& [port, name] : cases)
        EXPECT_EQ (UsbBootDevice::extractDeviceName (port), name) << port;
}
