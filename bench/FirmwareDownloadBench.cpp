// Peak memory of the firmware download, from a server on the loopback: a 3 MB archive, which
// succeeds, and 64 MB that are refused (a body with its length announced, the same without, and a
// small archive whose firmware.syx expands to 64 MB).
//
// Peak memory is the process's peak resident set above its resident set when the download
// starts: Linux's high-water mark (VmHWM), reset to the current size through /proc/self/clear_refs
// before each download. Large blocks are kept out of the heap (a fixed mmap threshold) and the
// heap is trimmed before each download, so that memory freed by one case does not hide the next
// one's. The server's bodies are built before the measurement (a large one repeats 64 KiB).
//
//   thornvale_bench_download
//   thornvale_bench_download --help

#include "Updates/FirmwareDownloadTask.h"
#include "LoopbackHttpServer.h"
#include "MessageLoop.h"
#include "ToolCommandLine.h"
#include <fstream>
#include <iostream>
#include <malloc.h>

namespace
{
    constexpr juce::int64 megabyte = 1024 * 1024;

    /** A field of /proc/self/status in kB ("VmHWM", "VmRSS"), or -1. */
    juce::int64 statusKilobytes (const juce::String& field)
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/status").loadFileAsString());

        for (const auto& line : lines)
            if (line.startsWith (field + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

        return -1;
    }

    bool resetPeak()
    {
        std::ofstream clearRefs ("/proc/self/clear_refs");
        clearRefs << "5";
        clearRefs.flush();
        return clearRefs.good();
    }

    juce::MemoryBlock makeArchive (const juce::MemoryBlock& firmware, int compression)
    {
        juce::ZipFile::Builder builder;
        const juce::Time time (2024, 0, 1, 12, 0);   // a ZIP file's dates start in 1980
        builder.addEntry (new juce::MemoryInputStream (firmware, true), compression, "firmware.syx", time);
        juce::MemoryOutputStream out;
        builder.writeToStream (out, nullptr);
        return out.getMemoryBlock();
    }

    struct Case
    {
        const char* name;
        juce::String path;
    };

    int runBench (ToolCommandLine& commandLine)
    {
        commandLine.takePositionals (0);

        const juce::ScopedJuceInitialiser_GUI juce;
        mallopt (M_MMAP_THRESHOLD, 128 * 1024);   // fixed: large blocks go back to the system when freed

        LoopbackHttpServer server;

        if (! server.isListening())
        {
            std::cerr << "no port on 127.0.0.1 to listen on\n";
            return 1;
        }

        juce::Random random (7);
        juce::MemoryBlock threeMegabytes ((size_t) (3 * 1000 * 1000));

        for (size_t i = 0; i < threeMegabytes.getSize(); ++i)
            threeMegabytes[i] = (char) random.nextInt (256);

        LoopbackHttpServer::Response archive;
        archive.body = makeArchive (threeMegabytes, 0);
        server.serve ("/3mb.zip", archive);

        LoopbackHttpServer::Response large;
        large.body.setSize (65536, true);
        large.length = 64 * megabyte;
        server.serve ("/64mb-announced.zip", large);
        large.announceLength = false;
        server.serve ("/64mb.zip", large);

        LoopbackHttpServer::Response bomb;
        bomb.body = makeArchive (juce::MemoryBlock ((size_t) (64 * megabyte), true), 9);
        auto* bytes = static_cast<juce::uint8*> (bomb.body.getData());

        for (size_t i = 0; i + 28 <= bomb.body.getSize(); ++i)   // the directory claims 1000 bytes
            if (juce::ByteOrder::littleEndianInt (bytes + i) == 0x02014b50)
                bytes[i + 24] = 0xe8, bytes[i + 25] = 0x03, bytes[i + 26] = bytes[i + 27] = 0;

        server.serve ("/bomb.zip", bomb);

        const Case cases[] = { { "3 MB archive", "/3mb.zip" },
                               { "64 MB body, length announced", "/64mb-announced.zip" },
                               { "64 MB body, length not announced", "/64mb.zip" },
                               { "archive expanding to 64 MB", "/bomb.zip" } };

        const auto sizeOf = [] (size_t bytes) { return juce::File::descriptionOfSizeInBytes ((juce::int64) bytes); };

        std::cout << "Firmware download from the loopback: peak resident memory above the start of the download\n"
                  // clang-format off
                  << "(limit " << sizeOf (FirmwareDownloadTask::maxDownloadBytes)
                  << ", archive of the first case " << sizeOf (archive.body.getSize())
                  << ", of the last " << sizeOf (bomb.body.getSize()) << ")\n\n"
                  << "case                                 outcome                        firmware    peak MB    ms\n";
        // clang-format on

        for (const auto& c : cases)
        {
            FirmwareDownloadTask controller (server.getURL (c.path));

            malloc_trim (0);
            const bool reset = resetPeak();
            const auto before = statusKilobytes ("VmRSS");
            const auto start = juce::Time::getMillisecondCounterHiRes();

            controller.launchThread();
            MessageLoop::pumpUntil ([&] { return ! controller.isThreadRunning(); }, 30000);

            const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
            const auto peak = statusKilobytes ("VmHWM");
            const auto peakMegabytes = (double) juce::jmax ((juce::int64) 0, peak - before) / 1024.0;
            const auto peakText = reset && peak >= 0 && before >= 0 ? juce::String (peakMegabytes, 1)
                                                                    : juce::String ("n/a");

            std::cout << juce::String (c.name).paddedRight (' ', 37)
                      << controller.getStatusMessage().paddedRight (' ', 31)
                      << sizeOf (controller.firmware.getSize()).paddedRight (' ', 10) << peakText.paddedLeft (' ', 7)
                      << juce::String (juce::roundToInt (elapsed)).paddedLeft (' ', 6) << "\n";
        }

        return 0;
    }
}

int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary = "Peak memory of the firmware download from a server on the loopback: a 3 MB archive (which\n"
                   "succeeds), a 64 MB body with and without its length announced, and a small archive whose\n"
                   "firmware.syx expands to 64 MB (all refused at the download's limit). Peak memory is the peak\n"
                   "resident set above the resident set at the start of each download (VmHWM, reset through\n"
                   "/proc/self/clear_refs). It takes no arguments.";
    help.usage = { "" };
    help.examples = { "" };

    return ToolCommandLine::run (argc, argv, help, runBench);
}
