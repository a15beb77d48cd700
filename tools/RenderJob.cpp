// The main job: hosts the Thornvale processor the way a DAW does, in real time, with the simulated
// pedal standing in for the hardware, and renders audio through it.
//
//   thornvale_render [input.wav [output.wav]] [--preset NAME] [--ppm N] [--seconds S] [--alsa-sim]
//   thornvale_render --help
//
// With --alsa-sim the pedal's audio goes through the real Linux backend instead: our ALSA device,
// through alsa-lib, on the tests' ALSA bench's card "TVL-1A2B" (a simulated USB card whose sound is
// a plain pass-through), while the simulated pedal answers on MIDI.
//
// With no input it renders a built-in test phrase. It takes the pedal in audio mode, calibrates
// the pedal's latency through the plug-in's own calibration path, applies a factory preset, and
// writes the output aligned to the input (as a DAW's latency compensation would). The pedal's
// settings (its calibration among them) live in a scratch home folder for the run, so the
// simulated pedal never lands in the user's own settings.

#include "PluginProcessor.h"
#include <chrono>
#include <thread>
#include <juce_audio_formats/juce_audio_formats.h>
#include "Platform/Platform.h"
#include "Simulator/SimulatedPedals.h"
#include "TemporaryHome.h"
#include "ThornvaleSimControl.h"
#include "ToolJob.h"
#include "PresetLibrary.h"
#include "ToolCommandLine.h"
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <type_traits>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    const juce::String simulatedPedalName ("TVL-DE30");
    const juce::String benchPedalName ("TVL-1A2B");   // a card of the ALSA bench
    constexpr double benchJitterMicroseconds = 300.0;

    /** The ALSA bench of a build with tests: its configuration and its card's plug-in, beside the
        tools' folder. */
    juce::File findAlsaBench()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory()
                   .getSiblingFile ("tests").getChildFile ("AlsaBench");
    }

    /** A short phrase of plucked notes, bass and a chord, made on the spot. */
    juce::AudioBuffer<float> makeTestPhrase (double seconds)
    {
        const int length = (int) (seconds * sampleRate);
        juce::AudioBuffer<float> phrase (2, length);
        phrase.clear();

        const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 246.94, 196.0 };
        const double noteLength = seconds / 10.0;

        for (int k = 0; k < 10; ++k)
        {
            const double f = notes[k % 8] * (k >= 8 ? 0.5 : 1.0);
            const int start = (int) (k * noteLength * sampleRate);

            for (int i = start; i < length; ++i)
            {
                const double t = (i - start) / sampleRate;
                const double envelope = std::exp (-t * 3.0) * 0.35;

                if (envelope < 1.0e-4)
                    break;

                double v = 0.0;
                for (int h = 1; h <= 6; ++h)
                    v += std::sin (juce::MathConstants<double>::twoPi * f * h * t) / (h * h);

                phrase.addSample (0, i, (float) (v * envelope));
                phrase.addSample (1, i, (float) (v * envelope * 0.9));
            }
        }

        return phrase;
    }

    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return {};

        if (reader->sampleRate != sampleRate)
            std::cout << "note: " << file.getFileName() << " is at " << reader->sampleRate
                      << " Hz; it is rendered at " << sampleRate << " Hz without conversion\n";

        juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
        reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, reader->numChannels > 1);
        return audio;
    }

    bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
    {
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (! stream->openedOk())
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));

        if (writer == nullptr)
            return false;

        juce::ignoreUnused (stream.release());   // the writer owns the stream now
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    /** The host's audio thread: calls the block processing at the host's block rate, in real time,
        from start to end, as a DAW does: silence until the render starts, silence after it. */
    class HostThread : public juce::Thread
    {
    public:
        /** The output must hold every sample a render will ask for. */
        HostThread (juce::AudioProcessor& p, const juce::AudioBuffer<float>& inputToUse, juce::AudioBuffer<float>& outputToFill)
            : juce::Thread ("Host audio"), processor (p), input (inputToUse), output (outputToFill),
              block (2, blockSize)
        {
        }

        ~HostThread() override   { stopThread (2000); }

        /** Feeds the input from the next block on and records this many samples of output. */
        void startRendering (int samplesToRecord)
        {
            jassert (samplesToRecord <= output.getNumSamples());
            length = samplesToRecord;
            rendering = true;
        }

        bool isFinished() const { return finished; }
        double getProgress() const   { return (double) position.load() / juce::jmax (1, length.load()); }

        void run() override
        {
            // Paced like a device's audio thread: each block is due at its own time on a steady
            // clock, so the blocks keep the host's rate with no more than the wake-up's lateness.
            using clock = std::chrono::steady_clock;
            juce::MidiBuffer midi;
            const auto period = std::chrono::duration<double> (blockSize / sampleRate);
            const auto start = clock::now();

            for (juce::int64 blocks = 1; ! threadShouldExit(); ++blocks)
            {
                block.clear();
                const int pos = position.load();
                const bool recording = rendering.load() && ! finished.load();   // once: the block is fed and recorded alike

                if (recording)
                    for (int c = 0; c < 2; ++c)
                        if (pos < input.getNumSamples())
                            block.copyFrom (c, 0, input, c, pos, juce::jmin (blockSize, input.getNumSamples() - pos));

                processor.processBlock (block, midi);

                if (recording)
                {
                    const int n = juce::jmin (blockSize, length.load() - pos);

                    for (int c = 0; c < 2; ++c)
                        output.copyFrom (c, pos, block, c, 0, n);

                    position = pos + n;
                    finished = position.load() >= length.load();
                }

                std::this_thread::sleep_until (start + std::chrono::duration_cast<clock::duration> (period * (double) blocks));
            }
        }

    private:
        juce::AudioProcessor& processor;
        const juce::AudioBuffer<float>& input;
        juce::AudioBuffer<float>& output;
        juce::AudioBuffer<float> block;
        std::atomic<bool> rendering { false }, finished { false };
        std::atomic<int> position { 0 }, length { 0 };
    };

    using ToolJob::onMessageThread;
    using ToolJob::waitUntil;

    /** Lets the message thread work for a while. */
    void waitFor (int milliseconds)
    {
        juce::Thread::sleep (milliseconds);
    }

    int fail (const juce::String& message)
    {
        std::cout << "FAILED: " << message << std::endl;
        return 1;
    }

    /** The pedal clock offsets the stream follows: each ring's reader corrects its ratio by up to
        this many ppm. Beyond it the rings drift until the stream restarts, again and again. */
    const double maxPpm = std::round (AudioIODeviceSource::maxCorrection * 1.0e6);
    constexpr double maxPhraseSeconds = 300.0;

    /** A figure for the report; a measurement that has not been made shows as "unknown". */
    juce::String figure (double value, int decimalPlaces)
    {
        return std::isfinite (value) ? juce::String (value, decimalPlaces) : juce::String ("unknown");
    }
}

struct JobOptions
{
    int program = 0;
    double ppm = 0.0, phraseSeconds = 0.0;
    juce::File inputFile, outputFile;
    tvsim_api* alsaBench = nullptr;   // the pedal's audio through the ALSA bench
};

/** The job, on a thread of its own while the message thread dispatches. */
static int runJob (const JobOptions& options)
{
    const double ppm = options.ppm;
    const auto& pedalName = options.alsaBench != nullptr ? benchPedalName : simulatedPedalName;
    auto& platform = Platform::getInstance();
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    std::unique_ptr<HostThread> host;

    // Whatever way the job ends, the host thread stops, then the processor goes on the message
    // thread, then the simulated pedal.
    struct CleanUp
    {
        std::unique_ptr<ThornvaleAudioProcessor>& processor;
        std::unique_ptr<HostThread>& host;

        ~CleanUp()
        {
            host.reset();
            onMessageThread ([this]
            {
                if (processor != nullptr)
                    processor->releaseResources();

                processor.reset();
                Platform::getInstance().getSimulatedPedals().removeAllPedals();
            });
        }
    } cleanUp { processor, host };

    UsbDevice* pedal = nullptr;

    onMessageThread ([&]
    {
        // The simulated pedal, on a clock of its own.
        SimulatedPedal::Options pedalOptions;
        pedalOptions.audio.ppmOffset = ppm;
        pedalOptions.audio.converterLatency = 40;
        pedalOptions.audio.realtime = true;   // as a USB audio driver's thread
        auto& simulated = platform.getSimulatedPedals().addPedal (pedalName, pedalOptions);

        if (options.alsaBench != nullptr)
            simulated.setAudioPresent (false);   // its MIDI stays simulated; its audio is the bench's card of its name

        processor = std::make_unique<ThornvaleAudioProcessor>();
        processor->enableAllBuses();
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
    });

    std::cout << "Thornvale " << THORNVALE_VERSION_STRING << " render job, " << sampleRate << " Hz, host blocks of "
              << blockSize << "\n";

    if (! waitUntil ([&] { return processor->getDeviceManager().findDevice (pedalName) != nullptr; }, 3000))
        return fail ("the simulated pedal was not found");

    pedal = onMessageThread ([&]
    {
        processor->setUsbDevice (pedalName, UsbDevice::audio);
        return processor->getDevice();
    });

    if (pedal == nullptr)
        return fail ("the pedal could not be taken");

    const bool hasInput = options.inputFile != juce::File();
    juce::AudioBuffer<float> input = hasInput ? readWav (options.inputFile) : makeTestPhrase (options.phraseSeconds);

    if (input.getNumSamples() == 0)
        return fail ("cannot read " + options.inputFile.getFullPathName());

    const auto signedPpm = ToolCommandLine::formatNumber (ppm, true);
    std::cout << "Pedal:        " << onMessageThread ([&] { return pedal->getName(); })
              << (options.alsaBench != nullptr ? " (simulated MIDI; audio through ALSA on the bench's card, clock "
                                               : " (simulated, clock ")
              << signedPpm << " ppm)\n";
    std::cout << "Input:        " << (hasInput ? options.inputFile.getFullPathName() : juce::String ("built-in test phrase"))
              << ", " << juce::String (input.getNumSamples() / sampleRate, 2) << " s\n";

    // Room for the input followed by the longest latency the processor can report.
    juce::AudioBuffer<float> rendered (2, input.getNumSamples() + AudioIODeviceSource::maxDelayedBlock + blockSize);
    rendered.clear();
    host = std::make_unique<HostThread> (*processor, input, rendered);
    int latencyBefore = 0;

    {
        // Silence while the pedal connects and its stream locks.
        // A DAW's audio thread runs at a realtime priority where the system allows it.
        if (! host->startRealtimeThread ({}))
            host->startThread (juce::Thread::Priority::highest);

        if (! waitUntil ([&] { return pedal->getMode() == UsbDevice::audio
                                      && pedal->getAudioStream().getStreamState() == AudioIODeviceSource::streaming; }, 5000))
            return fail ("the pedal's audio stream did not start");

        // The bench's card runs on its configured clock until it is told otherwise, once it is open.
        if (options.alsaBench != nullptr && options.alsaBench->set_clock (pedalName.toRawUTF8(), ppm, benchJitterMicroseconds) != 0)
            return fail ("the ALSA bench's card " + pedalName + " did not take its clock");

        // Calibration, as the device options' button does it: the pedal answers, the plug-in measures.
        const int extraBefore = onMessageThread ([&]
        {
            latencyBefore = processor->getReportedLatency();
            const juce::uint8 start[] = { 1 };
            const int extra = pedal->getSettings().extraLatency;
            pedal->sendSysExMessage (PedalProtocol::systemGroup, PedalProtocol::calibrate, start, 1);
            return extra;
        });

        if (! waitUntil ([&] { return pedal->getSettingsTree().hasProperty ("extraLatency")
                                      && (int) pedal->getSettings().extraLatency != extraBefore; }, 8000)
             && ! onMessageThread ([&] { return pedal->getSettingsTree().hasProperty ("extraLatency"); }))
            return fail ("the latency calibration did not finish");

        waitUntil ([&] { return pedal->getAudioStream().getStreamState() == AudioIODeviceSource::streaming; }, 3000);
    }

    onMessageThread ([&]
    {
        std::cout << "Calibration:  round trip beyond the rings " << (int) pedal->getSettings().extraLatency
                  << " samples (\"extraLatency\")\n";

        processor->setCurrentProgram (options.program);

        std::cout << "Preset:       " << processor->getPresetName() << " (program " << processor->getCurrentProgram() << ")\n";
    });

    waitFor (300);   // the preset reaches the pedal, the crossfades settle

    const int latency = onMessageThread ([&] { return processor->getReportedLatency(); });
    const int restartsBeforeRender = onMessageThread ([&] { return pedal->getAudioStream().getRestartCount(); });

    host->startRendering (input.getNumSamples() + latency + blockSize);

    int shown = -1;
    double outCorrections = 0.0, inCorrections = 0.0;
    int looks = 0;

    while (! host->isFinished())
    {
        waitFor (50);

        // The drift correction, averaged over the render: at any one moment it also holds the
        // controller's answer to the latest timing jitter.
        onMessageThread ([&]
        {
            outCorrections += pedal->getAudioStream().getOutControl().correction;
            inCorrections += pedal->getAudioStream().getInControl().correction;
        });
        ++looks;

        const int percent = (int) (host->getProgress() * 100.0);

        if (percent / 5 != shown)
        {
            shown = percent / 5;
            std::cout << "\rRendering    [" << juce::String::repeatedString ("#", shown).paddedRight ('.', 20) << "] "
                      << percent << " %" << std::flush;
        }
    }

    host->stopThread (2000);
    std::cout << "\rRendering    [" << juce::String::repeatedString ("#", 20) << "] 100 %\n";

    // Like a DAW's latency compensation: drop the reported latency from the front.
    juce::AudioBuffer<float> aligned (2, input.getNumSamples());
    for (int c = 0; c < 2; ++c)
        aligned.copyFrom (c, 0, rendered, c, latency, input.getNumSamples());

    onMessageThread ([&]
    {
        auto& stream = pedal->getAudioStream();
        std::cout << "Latency:      " << latency << " samples reported to the host (" << latencyBefore
                  << " before calibration), " << juce::String (latency * 1000.0 / sampleRate, 1) << " ms\n";
        const auto meanPpm = [looks] (double sum) { return figure (looks > 0 ? sum / looks * 1.0e6 : 0.0, 1); };
        // The learnt offset settles over some tens of seconds: the balance between the rings also
        // answers the timing jitter of the moment, which on a loaded machine is large.
        std::cout << "Drift:        pedal clock learnt at " << figure (stream.getLearntClockOffset() * 1.0e6, 1)
                  << " ppm so far (simulated at " << signedPpm << " ppm; clock trackers " << figure (stream.getFeedForward() * 1.0e6, 1)
                  << " (host " << figure (stream.getHostTracker().getRateOffset() * 1.0e6, 1) << ", pedal "
                  << figure (stream.getDeviceTracker().getRateOffset() * 1.0e6, 1) << ")" << ", balance trim " << figure ((stream.getLearntClockOffset() - stream.getFeedForward()) * 1.0e6, 1)
                  << "); correction on average while rendering "
                  << meanPpm (outCorrections) << " ppm to the pedal, " << meanPpm (inCorrections) << " ppm back\n";
        // The stream forgets its measurement when it restarts, until the host's next block.
        const double ringDelay = stream.getMeasuredRingDelay();

        if (std::isfinite (ringDelay))
            std::cout << "Rings:        hold " << juce::String (ringDelay, 2) << " samples of the " << stream.getRingDelayTarget()
                      << " the latency leaves them beside the pedal's own round trip\n";
        else
            std::cout << "Rings:        not measured since the stream last restarted (" << stream.getRingDelayTarget()
                      << " samples is what the latency leaves them beside the pedal's own round trip)\n";

        std::cout << "Restarts:     " << stream.getRestartCount() - restartsBeforeRender << " while rendering ("
                  << restartsBeforeRender << " before rendering, while the pedal connected and calibrated)\n";
    });

    std::cout << "Output peak:  " << figure (juce::Decibels::gainToDecibels (aligned.getMagnitude (0, aligned.getNumSamples())), 1)
              << " dBFS\n";

    if (! writeWav (options.outputFile, aligned))
        return fail ("cannot write " + options.outputFile.getFullPathName());

    std::cout << "Wrote:        " << options.outputFile.getFullPathName() << "\n";
    return 0;
}

static int render (ToolCommandLine& commandLine)
{
    const auto presetName = commandLine.takeValue ("--preset", "Rock Factory");
    const double ppm = commandLine.takeNumber ("--ppm", 35.0, -maxPpm, maxPpm, "ppm");
    const bool phraseLengthGiven = commandLine.hasOption ("--seconds");
    const double phraseSeconds = commandLine.takeNumber ("--seconds", 8.0, 0.1, maxPhraseSeconds, "s");
    const bool alsaSim = commandLine.takeFlag ("--alsa-sim");
    const auto files = commandLine.takePositionals (2);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const bool hasInput = files.size() > 0;
    const auto inputFile = hasInput ? cwd.getChildFile (files[0]) : juce::File();
    const auto outputFile = files.size() > 1 ? cwd.getChildFile (files[1]) : cwd.getChildFile ("thornvale-render.wav");

    if (hasInput && ! inputFile.existsAsFile())
        commandLine.fail ("no input file " + inputFile.getFullPathName());

    if (outputFile.isDirectory() || ! outputFile.getParentDirectory().isDirectory())
        commandLine.fail ("cannot write " + outputFile.getFullPathName() + ": "
                          + (outputFile.isDirectory() ? "it is a folder" : "its folder does not exist"));

    if (hasInput && phraseLengthGiven)
        std::cout << "note: --seconds sets the length of the built-in test phrase; " << inputFile.getFileName()
                  << " is rendered whole\n";

    // A factory preset (or the processor's default program), by name.
    const PresetLibrary library;
    juce::StringArray factoryPresets;

    for (auto* preset : library.getFactoryPresets())
        factoryPresets.add (preset->getName());

    const int factoryIndex = factoryPresets.indexOf (presetName, true);

    JobOptions options;
    options.program = presetName.equalsIgnoreCase ("Default") ? 0
                    : factoryIndex >= 0 ? PresetLibrary::firstFactoryProgram + factoryIndex
                                        : -1;

    if (options.program < 0)
        commandLine.fail ("no preset \"" + presetName + "\"; the factory presets are: "
                          + factoryPresets.joinIntoString (", ") + " (or Default)");

    options.ppm = ppm;
    options.phraseSeconds = phraseSeconds;
    options.inputFile = inputFile;
    options.outputFile = outputFile;

    tvsim_api bench {};

    if (alsaSim)
    {
        // Before anything reads ALSA's configuration: the bench's, which shows its cards only.
        const auto folder = findAlsaBench();
        const auto configuration = folder.getChildFile ("alsa-bench.conf");
        const auto plugIn = folder.getChildFile ("libasound_module_pcm_thornvale_sim.so");
        void* library = plugIn.existsAsFile() ? dlopen (plugIn.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_GLOBAL) : nullptr;

        if (! configuration.existsAsFile() || library == nullptr || tvsim_resolve (library, &bench) != 0)
            commandLine.fail ("--alsa-sim needs the ALSA bench of a build with tests (" + folder.getFullPathName() + ")");

        setenv ("ALSA_CONFIG_PATH", configuration.getFullPathName().toRawUTF8(), 1);
        options.alsaBench = &bench;
    }

    const TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    // This thread is the message thread and dispatches the messages (timers, the pedal's MIDI,
    // asynchronous calls) until the job, on its own thread, is done.
    return ToolJob::run ("Render job", [&options] { return runJob (options); });
}

int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary = "Renders audio through the Thornvale processor and a simulated pedal in real time, hosting the\n"
                   "processor as a DAW does: it takes the pedal in audio mode, calibrates the pedal's latency,\n"
                   "applies a factory preset and writes the output aligned to the input. The pedal's settings\n"
                   "live in a scratch home folder for the run.";
    help.usage = { "[input.wav [output.wav]] [--preset NAME] [--ppm N] [--seconds S] [--alsa-sim]" };
    help.details = "Arguments:\n"
                   "  input.wav       the audio to render (default: a built-in test phrase of plucked notes)\n"
                   "  output.wav      where the output goes (default: thornvale-render.wav)\n"
                   "\n"
                   "Options:\n"
                   "  --preset NAME   a factory preset by name, or Default (default: Rock Factory); a name\n"
                   "                  that is not one is refused with the list of the factory presets\n"
                   "  --ppm N         the simulated pedal's clock offset, from " + ToolCommandLine::formatNumber (-maxPpm)
                   + " to " + ToolCommandLine::formatNumber (maxPpm, true) + " ppm\n"
                   "                  (default: +35): the drift the stream corrects without restarting\n"
                   "  --alsa-sim      the pedal's audio through the real Linux backend (our ALSA device, through\n"
                   "                  alsa-lib) on the ALSA bench's simulated card TVL-1A2B, a pass-through; only\n"
                   "                  in a build with tests, which builds the bench\n"
                   "  --seconds S     the length of the built-in test phrase, from 0.1 to "
                   + ToolCommandLine::formatNumber (maxPhraseSeconds) + " s (default: 8)\n"
                   "\n"
                   "The render runs in real time. Exit codes: 0 done, 1 the render failed, 2 the command line\n"
                   "was refused.";
    help.examples = { "",
                      "input.wav out.wav --preset \"Nice Lead\" --ppm -80",
                      "--alsa-sim --ppm 35",
                      "--seconds 4 --ppm 0 --preset Default" };

    return ToolCommandLine::run (argc, argv, help, render);
}
