#include "Updates/FirmwareDownloadTask.h"

namespace
{
    const juce::String downloadFailed ("Download failed");
    const juce::String notAnArchive ("Downloaded file is not valid");
    const juce::String badContent ("File content is not valid");

}

FirmwareDownloadTask::FirmwareDownloadTask (const juce::URL& urlToDownload)
    : ThreadWithProgress (stopTimeoutMs),
      url (urlToDownload),
      request (urlToDownload, deadlineMs, isAllowedSource)
{
}

FirmwareDownloadTask::~FirmwareDownloadTask()
{
    // The worker uses the fields below: it ends before they go. Its transfer is cut off first,
    // so that it ends at once, whatever the server does.
    request.cancel();
    stopThread (stopTimeoutMs);
}

juce::String FirmwareDownloadTask::progressText (juce::int64 bytesReceived)
{
    return "Downloading... " + juce::File::descriptionOfSizeInBytes (bytesReceived);
}

void FirmwareDownloadTask::run()
{
    firmware.reset();
    outcome = TaskOutcome::running;
    setStatusMessage ("Downloading...");

    juce::MemoryBlock received;

    if (! download (received) || received.isEmpty())
    {
        setStatusMessage (downloadFailed);
        outcome = TaskOutcome::failed;
        return;
    }

    auto extraction = extractFirmware (received.getData(), received.getSize());

    if (extraction.failure.isNotEmpty())
    {
        setStatusMessage (extraction.failure);
        outcome = TaskOutcome::failed;
        return;
    }

    firmware = std::move (extraction.firmware);
    setStatusMessage ("Download complete");
    outcome = TaskOutcome::complete;
}

bool FirmwareDownloadTask::isAllowedSource (const juce::URL& source)
{
    // The address comes from the update server: only https, or plain http to this machine (a
    // server of one's own, the tests'), never a scheme that would send our bytes elsewhere.
    const auto text = source.toString (false);
    const auto scheme = text.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    const auto host = source.getDomain().toLowerCase();
    const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
    return scheme == "https" || (scheme == "http" && loopback);
}

bool FirmwareDownloadTask::download (juce::MemoryBlock& received)
{
    if (! isAllowedSource (url) || request.open (requestHeaders, connectionTimeoutMs) != 200)
        return false;

    // A server that announces too much is not read at all.
    if (request.getAnnouncedLength() > (juce::int64) maxDownloadBytes)
        return false;

    juce::MemoryOutputStream out (received, false);
    juce::HeapBlock<char> chunk (chunkBytes);

    for (;;)
    {
        if (threadShouldExit() || request.isCancelled())
        {
            setStatusMessage ("Aborted");
            return false;
        }

        const int n = request.read (chunk, chunkBytes);

        if (n <= 0)
            return n == 0;   // the end, or a connection that broke, stalled, was cut off or ran out of time

        if (out.getDataSize() + (size_t) n > maxDownloadBytes)
            return false;

        out.write (chunk, (size_t) n);
        setStatusMessage (progressText ((juce::int64) out.getDataSize()));
    }
}

FirmwareDownloadTask::Extraction FirmwareDownloadTask::extractFirmware (const void* archive, size_t size)
{
    const auto failure = [] (const juce::String& why) { return Extraction { {}, why }; };

    juce::MemoryInputStream in (archive, size, false);
    juce::ZipFile zip (in);

    if (zip.getNumEntries() == 0)
        return failure (notAnArchive);

    const int index = zip.getIndexOfFileName (firmwareEntryName, false);

    if (index < 0)
        return failure (notAnArchive);

    const auto claimedSize = zip.getEntry (index)->uncompressedSize;

    if (claimedSize > (juce::int64) maxDownloadBytes)
        return failure (downloadFailed);

    const std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (index));

    if (entry == nullptr)
        return failure (badContent);

    // Never more than the bound, whatever the entry claims: one byte beyond it tells it is too big.
    juce::MemoryBlock content;
    {
        juce::MemoryOutputStream out (content, false);
        juce::HeapBlock<char> chunk (chunkBytes);

        for (;;)
        {
            const auto room = maxDownloadBytes + 1 - out.getDataSize();
            const int n = entry->read (chunk, (int) juce::jmin ((size_t) chunkBytes, room));

            if (n <= 0)
                break;

            out.write (chunk, (size_t) n);

            if (out.getDataSize() > maxDownloadBytes)
                return failure (downloadFailed);
        }
    }

    // Empty, cut short or longer than it said: a damaged entry.
    if (content.isEmpty() || (juce::int64) content.getSize() != claimedSize)
        return failure (badContent);

    return { std::move (content), {} };
}
