#pragma once

#include "Utilities/ThreadWithProgress.h"
#include "Utilities/WebRequest.h"
#include "TaskOutcome.h"

/** Downloads a firmware archive (a ZIP file holding "firmware.syx") in the background and keeps the
    firmware it holds. The status texts tell the user how far it got: "Downloading... 12.0 KB",
    then "Download complete", or the reason it stopped.

    Everything it is sent is bounded: the download stops beyond maxDownloadBytes, and the firmware
    entry is read with the same bound whatever size the archive claims for it (a small archive can
    claim a small entry and expand to gigabytes).

    Worker: run(). Message thread: everything else. The owner reads the outcome and the firmware
    once the task has told its listeners it has ended.
*/
class FirmwareDownloadTask final : public ThreadWithProgress
{
public:
    static constexpr int stopTimeoutMs = 10000;
    static constexpr int connectionTimeoutMs = 3000;
    static constexpr int chunkBytes = 8192;
    /** The whole download gives up after this long, however slowly the server keeps it alive. */
    static constexpr int deadlineMs = 5 * 60 * 1000;

    /** Whether a firmware address may be downloaded: https, or plain http to this machine. */
    static bool isAllowedSource (const juce::URL& source);
    /** A firmware archive is tens of kilobytes: a few megabytes is ample. */
    static constexpr size_t maxDownloadBytes = 4 * 1024 * 1024;
    static constexpr const char* firmwareEntryName = "firmware.syx";
    static constexpr const char* requestHeaders = "User-Agent: mfp-plugin";

    explicit FirmwareDownloadTask (const juce::URL& urlToDownload);
    ~FirmwareDownloadTask() override;

    void run() override;

    /** "Downloading... " and the size in words (File::descriptionOfSizeInBytes: "1 byte",
        "512 bytes", "2.0 KB", "3.1 MB"). */
    static juce::String progressText (juce::int64 bytesReceived);

    /** What an archive gives: the firmware, or (firmware empty) the status text that says why not. */
    struct Extraction final
    {
        juce::MemoryBlock firmware;
        juce::String failure;
    };

    /** The content of the archive's entry "firmware.syx" (exact name), read with the size bound:
        failure "Downloaded file is not valid" when the bytes are no archive or hold no such entry,
        "Download failed" when the entry claims or turns out to hold more than maxDownloadBytes,
        "File content is not valid" when it is empty or its bytes are not the size it claims.
        Any thread. */
    static Extraction extractFirmware (const void* archive, size_t size);

    const juce::URL url;
    WebRequest request;   // cancelled by the destructor: a blocked read ends at once
    /** complete after a download whose archive held firmware, failed after any other end. */
    [[nodiscard]] TaskOutcome getOutcome() const noexcept { return outcome.load(); }
    /** The downloaded firmware.syx (cleared when the task starts). Written by the worker only;
        read by the message thread only after the worker has ended. */
    juce::MemoryBlock firmware;

private:
    std::atomic<TaskOutcome> outcome { TaskOutcome::running };

    /** The body of the response, or false when the download failed or was stopped. */
    bool download (juce::MemoryBlock& received);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareDownloadTask)
};
