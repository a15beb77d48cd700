// Loads the installed Thornvale plug-ins the way a host does and prints what a host sees.
//
//   thornvale_host_check [--vst3 PATH] [--lv2 PATH]
//   thornvale_host_check --help
//
// With no arguments it looks in the user's plug-in folders (~/.vst3, ~/.lv2).

#include <juce_events/juce_events.h>
#include "PluginProbe.h"
#include "ToolCommandLine.h"
#include <cmath>

namespace
{
    int check (ToolCommandLine& commandLine)
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        // Both defaults are absolute paths under the home folder. A relative --vst3 or --lv2 value
        // is resolved against the working directory when the bundles are built below, because
        // getChildFile returns an absolute path unchanged.
        const auto vst3 = commandLine.takeValue ("--vst3",
                                                 home.getChildFile (".vst3/Thornvale.vst3").getFullPathName());
        const auto lv2 = commandLine.takeValue ("--lv2", home.getChildFile (".lv2/Thornvale.lv2").getFullPathName());
        // The tool takes no positional arguments, only the two options.
        commandLine.takePositionals (0);

        // Held for the rest of the function, so JUCE stays initialised while both plug-ins are
        // loaded, described and run.
        juce::ScopedJuceInitialiser_GUI juce;

        const std::pair<PluginProbe::Format, juce::File> bundles[] = {
            // clang-format off
            { PluginProbe::Format::vst3, cwd.getChildFile (vst3) },
            { PluginProbe::Format::lv2,  cwd.getChildFile (lv2) },
            // clang-format on
        };

        // Counts the bundles that failed to load and the bundles whose audio peak was not finite,
        // so the exit code is 0 only when both bundles pass both steps.
        int failures = 0;
        constexpr double sampleRate = 48000.0;
        constexpr int blockSize = 256;

        for (auto& [format, bundle] : bundles)
        {
            std::cout << (format == PluginProbe::Format::vst3 ? "VST3" : "LV2") << " from " << bundle.getFullPathName()
                      << "\n";

            juce::String error;
            // A null instance means the load failed, and error holds the reason. The loop then
            // moves to the next bundle without running audio.
            auto instance = PluginProbe::load (format, bundle, sampleRate, blockSize, error);

            if (instance == nullptr)
            {
                std::cout << "  FAILED: " << error << "\n\n";
                ++failures;
                continue;
            }

            std::cout << PluginProbe::describe (*instance);
            // Fifty blocks of 256 frames at 48 kHz is 12800 frames, about 0.27 s of audio. A NaN
            // or infinite peak counts as a failure even though the plug-in loaded.
            const auto peak = PluginProbe::runAudio (*instance, sampleRate, blockSize, 50);
            std::cout << "  audio:       50 blocks of " << blockSize << " processed, output peak ";

            if (std::isfinite (peak))
            {
                std::cout << juce::String (peak, 3) << "\n\n";
            }
            else
            {
                std::cout << "not a finite number: FAILED\n\n";
                ++failures;
            }
        }

        // "Some plug-ins did not load" is also printed when every plug-in loaded but one gave
        // audio that was not finite.
        std::cout << (failures == 0 ? "Both plug-ins load." : "Some plug-ins did not load.") << std::endl;
        return failures == 0 ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary = "Loads the installed Thornvale VST3 and LV2 through JUCE's own plug-in hosting, prints what a\n"
                   "host sees (name, buses, MIDI, latency, programs, parameters) and runs a few blocks of audio\n"
                   "through each.";
    help.usage = { "[--vst3 PATH] [--lv2 PATH]" };
    help.details = "Options:\n"
                   "  --vst3 PATH     the VST3 bundle (default: ~/.vst3/Thornvale.vst3)\n"
                   "  --lv2 PATH      the LV2 bundle (default: ~/.lv2/Thornvale.lv2)\n"
                   "\n"
                   "Exit codes: 0 both load, 1 one or both did not, 2 the command line was refused.";
    help.examples = { "", "--vst3 build/Thornvale_artefacts/Debug/VST3/Thornvale.vst3 --lv2 "
                          "build/Thornvale_artefacts/Debug/LV2/Thornvale.lv2" };

    return ToolCommandLine::run (argc, argv, help, check);
}
