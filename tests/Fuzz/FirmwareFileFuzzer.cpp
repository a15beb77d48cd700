// Feeds arbitrary bytes to what reads a firmware file: the split into SysEx messages that the
// update sends, the check an update passes before a pedal is sent into its bootloader, and the
// simulated pedal's bootloader, which checks each message. Whatever a
// dropped or downloaded file holds, neither may read outside it, and the split must keep every
// message whole.

#include "Updates/FirmwareUpdateTask.h"
#include "FuzzSupport.h"
#include "Devices/FirmwareFormat.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    silenceJuceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::MemoryBlock file (data, size);
    FirmwareUpdateTask::MessageList messages;
    const bool loaded = FirmwareUpdateTask::loadBuffer (messages, file);
    FirmwareFormat::Receiver bootloader;
    auto last = FirmwareFormat::Receiver::Result::ignored;
    size_t total = 0;

    for (const auto& message : messages)
    {
        // Each message is one whole SysEx message, and they come in the file's order.
        const auto* data = message.getRawData();
        const int numBytes = message.getRawDataSize();

        if (numBytes < 2 || data[0] != 0xF0 || data[numBytes - 1] != 0xF7)
            __builtin_trap();

        total += (size_t) numBytes;
        last = bootloader.receive (data, numBytes);
    }

    // What the check passes, a bootloader takes whole, at the version the check names.
    const auto checked = FirmwareFormat::check (messages);

    if (checked.wasOk()
        && (last != FirmwareFormat::Receiver::Result::complete || bootloader.getVersion() != checked.version
            || checked.version <= 0))
        __builtin_trap();

    // The messages are the file's own bytes (a message cut short by a new F0 is dropped), and a
    // file that loads holds at least one.
    if (total > size || (loaded && messages.empty()))
        __builtin_trap();

    return 0;
}
