// Builds the firmware of our simulated pedal: the plug-in's embedded image
// (Resources/Firmware/firmware.fw) or a firmware file for its bootloader (.syx, the payload alone).
//
//   thornvale_make_firmware [--version 1.2.3] [--seed N] [--code-size BYTES] [--blocks N] [--syx] OUT
//
// The same version and seed give the same bytes. The format is described in
// Source/Devices/FirmwareFormat.h.

#include "Devices/FirmwareFormat.h"
#include "ToolCommandLine.h"
#include <iostream>

namespace
{
    // Packs major.minor.patch into one int, one byte per part, with major in bits 16 to 23. For
    // "1.2.3" the loop goes 0, then 1, then 0x102, then 0x10203. The output line at the end of
    // make unpacks it with the same shifts.
    int parseVersion (ToolCommandLine& commandLine, const juce::String& text)
    {
        const auto parts = juce::StringArray::fromTokens (text, ".", {});

        if (parts.size() != 3)
            commandLine.fail ("--version must be major.minor.patch, not \"" + text + "\"");

        int packed = 0;

        // Each part is checked to lie between 0 and 255, so the shift by 8 never lets one part
        // spill into the next.
        for (auto& part : parts)
            packed = (packed << 8) | commandLine.toInteger (part, "a part of --version", 0, 255);

        return packed;
    }

    int make (ToolCommandLine& commandLine)
    {
        const auto version = parseVersion (commandLine, commandLine.takeValue ("--version", "1.2.3"));
        // The default 0x5EED is 24301, the value named in the help text.
        const auto seed = (juce::int64) commandLine.takeNumber ("--seed", 0x5EED, 0, 2147483647.0);
        const auto codeSize = (int) commandLine.takeNumber ("--code-size", FirmwareFormat::releaseCodeSize, 1, 2097151,
                                                            " bytes");
        const auto blocks = (int) commandLine.takeNumber ("--blocks", FirmwareFormat::releaseNumBlocks, 1, 2097151);
        const bool syx = commandLine.takeFlag ("--syx");

        const auto positionals = commandLine.takePositionals (1);

        if (positionals.isEmpty())
            commandLine.fail ("the output file is missing");

        // The code must fit the blocks at 127 bytes per block or fewer, with at least one byte
        // each. With the default 34526 bytes, (34526 + 126) / 127 = 272, so --blocks may be 272 to
        // 34526, and the default 1120 lies inside.
        if (blocks > codeSize || (codeSize + 126) / 127 > blocks)
            commandLine.fail ("--blocks must lie between " + juce::String ((codeSize + 126) / 127) + " and "
                              + juce::String (codeSize) + " for " + juce::String (codeSize) + " bytes of code");

        // The code depends only on version, seed and size, which is why the same version and seed
        // give the same bytes. The payload splits that code into blocks, and unless --syx is given
        // the payload is wrapped into the image.
        const auto code = FirmwareFormat::makeCode (version, seed, codeSize);
        const auto payload = FirmwareFormat::buildPayload (code, version, blocks);
        const auto bytes = syx ? payload : FirmwareFormat::buildImage (payload, version);

        const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (positionals[0]);
        // The bytes go to a temporary file beside the output first, then replace it. A failed
        // write leaves any existing file as it was.
        juce::TemporaryFile temporary (out);

        if (! temporary.getFile().replaceWithData (bytes.getData(), bytes.getSize())
            || ! temporary.overwriteTargetFileWithTemporary())
        {
            std::cerr << commandLine.getToolName() << ": could not write " << out.getFullPathName() << std::endl;
            return 1;
        }

        // The message count is blocks + 1: one more message than there are code blocks, as the
        // help text's 1120 blocks and 1121 messages show.
        std::cout << out.getFullPathName() << ": " << (syx ? "firmware file" : "image") << " of version "
                  << ((version >> 16) & 0xFF) << "." << ((version >> 8) & 0xFF) << "." << (version & 0xFF) << ", "
                  << payload.getSize() << " bytes of payload in " << (blocks + 1) << " messages, " << bytes.getSize()
                  << " bytes in all" << std::endl;
        return 0;
    }
}

int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary = "Builds the firmware of the simulated Thornvale pedal: the image the plug-in embeds, or a firmware\n"
                   "file (.syx) for the pedal's bootloader. The same version and seed give the same bytes.";
    help.usage = { "[--version X.Y.Z] [--seed N] [--code-size BYTES] [--blocks N] [--syx] OUT" };
    help.details = "Options:\n"
                   "  --version X.Y.Z     the firmware's version (default 1.2.3)\n"
                   "  --seed N            the seed of its code (default 24301)\n"
                   "  --code-size BYTES   the size of its code (default 34526: a payload of 52467 bytes)\n"
                   "  --blocks N          the number of code blocks (default 1120: 1121 messages)\n"
                   "  --syx               write the payload alone, as a firmware file, not the image\n"
                   "\n"
                   "Exit codes: 0 written, 1 the file could not be written, 2 the command line was refused.";
    help.examples = { "Resources/Firmware/firmware.fw", "--version 1.3.0 --syx firmware.syx" };

    // ToolCommandLine::run handles --help and refused command lines, which the help text gives
    // exit code 2.
    return ToolCommandLine::run (argc, argv, help, make);
}
