// Feeds arbitrary bytes to the archive step of the firmware download, as a server (or anything
// between it and us) could send them: whatever the bytes, the step gives either firmware within
// the size bound or one of its three failure texts, and never reads or expands beyond the bound.

#include "Updates/FirmwareDownloadTask.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    silenceJuceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto result = FirmwareDownloadTask::extractFirmware (data, size);

    if (result.failure.isEmpty())
    {
        if (result.firmware.isEmpty() || result.firmware.getSize() > FirmwareDownloadTask::maxDownloadBytes)
            __builtin_trap();
    }
    else
    {
        if (! result.firmware.isEmpty())
            __builtin_trap();

        if (result.failure != "Downloaded file is not valid" && result.failure != "File content is not valid"
            && result.failure != "Download failed")
            __builtin_trap();
    }

    return 0;
}
