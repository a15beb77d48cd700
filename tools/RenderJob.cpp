// The main job: hosts the Thornvale processor the way a DAW does, with the simulated pedal standing
// in for the hardware, and renders audio through it: in real time, then offline as a DAW's export
// does, and compares the two.
//
//   thornvale_render [input.wav [output.wav]] [--preset NAME] [--ppm N] [--seconds S]
//                    [--offline | --realtime] [--alsa-sim]
//   thornvale_render --help
//
// With --alsa-sim the pedal's audio goes through the real Linux backend instead: our ALSA device,
// through alsa-lib, on the tests' ALSA bench's card "TVL-1A2B" (a simulated USB card whose sound is
// a plain pass-through), while the simulated pedal answers on MIDI.
//
// With no input it renders a built-in test phrase. It takes the pedal in audio mode, calibrates
// the pedal's latency through the plug-in's own calibration path, applies a factory preset, and
// writes the output aligned to the input (as a DAW's latency compensation would). The offline
// render's host thread calls the blocks as fast as the processor returns them, marked
// non-realtime; the pedal's stream paces it to the pedal's clock. Both renders are measured
// against the simulated pedal's circuit run on the input itself (its exact answer): where the
// pedal's audio lands against the reported latency, and what is left beside it. The pedal's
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
#include "Presets/PresetLibrary.h"
#include "Utilities/BoundedFile.h"
#include "RenderMeasure.h"
#include "ToolCommandLine.h"
#include <cmath>
#include <limits>
#include <functional>
#include <iostream>
#include <optional>
#include <type_traits>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double minPhraseSeconds = 0.1, maxPhraseSeconds = 300.0;   // what a render takes
    const juce::String simulatedPedalName ("TVL-DE30");
    const juce::String benchPedalName ("TVL-1A2B");   // a card of the ALSA bench
    constexpr double benchJitterMicroseconds = 300.0;

    /** The ALSA bench of a build with tests: its configuration and its card's plug-in, beside the
        tools' folder. */
    juce::File findAlsaBench()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
            .getParentDirectory()
            .getSiblingFile ("tests")
            .getChildFile ("AlsaBench");
    }

    /** The input's audio, or why it cannot be rendered. Only a regular file is read, at most what
        300 s of 32-bit float stereo at 192 kHz take, and only the frames the file really holds,
        whatever its header claims (a header may claim 4 GiB). */
    juce::AudioBuffer<float> readWav (const juce::File& file, juce::String& problem)
    {
        constexpr size_t maxBytes = (size_t) 300 * 192000 * 2 * 4 + 4096;
        juce::MemoryBlock data;

        if (const auto read = BoundedFile::read (file, maxBytes, data); read.failed())
        {
            problem = read.getErrorMessage();
            return {};
        }

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, false)));

        if (reader == nullptr || reader->numChannels <= 0 || reader->bitsPerSample <= 0 || reader->sampleRate <= 0.0)
        {
            problem = "it is no WAV, AIFF or FLAC file";
            return {};
        }

        const auto frameBytes = (juce::int64) reader->numChannels
                              * (juce::int64) juce::jmax (1U, reader->bitsPerSample / 8);
        const auto held = juce::jmin (reader->lengthInSamples, (juce::int64) data.getSize() / frameBytes);
        const auto seconds = (double) held / reader->sampleRate;

        if (seconds < minPhraseSeconds || seconds > maxPhraseSeconds)
        {
            problem = "it holds " + juce::String (seconds, 4) + " s of audio; a render takes "
                    + juce::String (minPhraseSeconds) + " to " + juce::String (maxPhraseSeconds) + " s";
            return {};
        }

        if (reader->sampleRate != sampleRate)
            std::cout << "note: " << file.getFileName() << " is at " << reader->sampleRate << " Hz; it is rendered at "
                      << sampleRate << " Hz without conversion\n";

        juce::AudioBuffer<float> audio (2, (int) held);
        reader->read (&audio, 0, (int) held, 0, true, reader->numChannels > 1);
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
        from start to end, as a DAW does: silence until a render starts, silence after it. An
        offline render (an export) calls its blocks as fast as the processor returns them and
        tells the processor so before each one (setNonRealtime), as the plug-in wrappers do; after
        it the thread plays in real time again. */
    class HostThread : public juce::Thread
    {
    public:
        HostThread (juce::AudioProcessor& p, const juce::AudioBuffer<float>& inputToUse)
            : juce::Thread ("Host audio"),
              processor (p),
              input (inputToUse),
              block (2, blockSize)
        {
            stitchPositions.reserve (maxStitchPositions);
        }

        ~HostThread() override { stopThread (2000); }

        /** Feeds the input from the next block on and records this many samples of output, which
            must fit the buffer; stream (optional) is the pedal's, whose stitches are noted. Only
            while no render runs. */
        void startRendering (juce::AudioBuffer<float>& outputToFill, int samplesToRecord, bool nonRealtime,
                             const AudioIODeviceSource* streamToWatch)
        {
            jassert (phase.load() != recording && samplesToRecord <= outputToFill.getNumSamples());
            output = &outputToFill;
            length = samplesToRecord;
            offline = nonRealtime;
            stream = streamToWatch;
            position = 0;
            renderSeconds = 0.0;
            stitchPositions.clear();
            phase = recording;
        }

        bool isFinished() const { return phase.load() == finished; }
        double getProgress() const { return (double) position.load() / juce::jmax (1, length.load()); }

        /** After an offline render: the seconds from the start of its first block to the end of its last. */
        double getRenderSeconds() const { return renderSeconds.load(); }

        /** After a render: the positions in the input (samples) at which the host saw the pedal's
            stream count a new stitch (the stitch itself lies up to the rings' buffering before). */
        const std::vector<int>& getStitchPositions() const { return stitchPositions; }

        void run() override
        {
            // Paced like a device's audio thread: each block is due at its own time on a steady
            // clock, so the blocks keep the host's rate with no more than the wake-up's lateness.
            using clock = std::chrono::steady_clock;
            juce::MidiBuffer midi;
            const auto period = std::chrono::duration<double> (blockSize / sampleRate);
            auto start = clock::now();
            clock::time_point renderStart;
            int stitches = 0;

            for (juce::int64 blocks = 1; ! threadShouldExit(); ++blocks)
            {
                block.clear();
                const int pos = position.load();
                const bool rendering = phase.load() == recording;   // once: the block is fed and recorded alike
                const bool renderingOffline = rendering && offline;

                if (rendering)
                    for (int c = 0; c < 2; ++c)
                        if (pos < input.getNumSamples())
                            block.copyFrom (c, 0, input, c, pos, juce::jmin (blockSize, input.getNumSamples() - pos));

                if (rendering && pos == 0)
                {
                    renderStart = clock::now();
                    stitches = stream != nullptr ? stream->getStitchCount() : 0;
                }

                processor.setNonRealtime (renderingOffline);
                processor.processBlock (block, midi);

                if (rendering)
                {
                    const int n = juce::jmin (blockSize, length.load() - pos);

                    for (int c = 0; c < 2; ++c)
                        output->copyFrom (c, pos, block, c, 0, n);

                    if (stream != nullptr && stream->getStitchCount() != stitches)
                    {
                        stitches = stream->getStitchCount();

                        if (stitchPositions.size() < maxStitchPositions)
                            stitchPositions.push_back (pos);
                    }

                    position = pos + n;

                    if (pos + n >= length.load())
                    {
                        renderSeconds = std::chrono::duration<double> (clock::now() - renderStart).count();
                        phase = finished;
                    }
                }

                if (renderingOffline)
                {
                    // As fast as it can; real time picks up from the end of the render.
                    start = clock::now();
                    blocks = 0;
                    continue;
                }

                std::this_thread::sleep_until (
                    start + std::chrono::duration_cast<clock::duration> (period * (double) blocks));
            }

            processor.setNonRealtime (false);
        }

    private:
        enum Phase
        {
            idle,
            recording,
            finished
        };
        static constexpr size_t maxStitchPositions = 256;

        juce::AudioProcessor& processor;
        const juce::AudioBuffer<float>& input;
        juce::AudioBuffer<float> block;

        // Set by startRendering before the phase says recording; the thread's own until it says finished.
        juce::AudioBuffer<float>* output = nullptr;
        bool offline = false;
        const AudioIODeviceSource* stream = nullptr;
        std::vector<int> stitchPositions;

        std::atomic<int> phase { idle };
        std::atomic<int> position { 0 }, length { 0 };
        std::atomic<double> renderSeconds { 0.0 };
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

    /** The pedal clock offsets the job simulates: as far as a real pedal's crystal goes, which the
        readers' correction (up to 1e-4 around the learnt offset) covers by itself. */
    const double maxPpm = std::round (AudioIODeviceSource::maxCorrection * 1.0e6);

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
    bool offline = true;              // an offline render after the real-time one (not with --realtime)
    bool offlineIsOutput = false;     // --offline: the offline render goes to outputFile, the real-time one beside it
    tvsim_api* alsaBench = nullptr;   // the pedal's audio through the ALSA bench
};

/** The file beside the output for the render that is not the output: NAME-offline.wav, NAME-realtime.wav. */
static juce::File besideOutput (const juce::File& output, const juce::String& suffix)
{
    return output.getSiblingFile (output.getFileNameWithoutExtension() + "-" + suffix + output.getFileExtension());
}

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
            onMessageThread (
                [this]
                {
                    if (processor != nullptr)
                        processor->releaseResources();

                    processor.reset();
                    Platform::getInstance().getSimulatedPedals().removeAllPedals();
                });
        }
    } cleanUp { processor, host };

    UsbDevice* pedal = nullptr;
    std::shared_ptr<FuzzModel::Parameters>
        pedalSound;   // the simulated pedal's circuit (none: the bench's pass-through card)

    onMessageThread (
        [&]
        {
            // The simulated pedal, on a clock of its own.
            SimulatedPedal::Options pedalOptions;
            pedalOptions.audio.ppmOffset = ppm;
            pedalOptions.audio.converterLatency = 40;
            pedalOptions.audio.realtime = true;   // as a USB audio driver's thread
            auto& simulated = platform.getSimulatedPedals().addPedal (pedalName, pedalOptions);

            if (options.alsaBench != nullptr)
                simulated.setAudioPresent (
                    false);   // its MIDI stays simulated; its audio is the bench's card of its name
            else
                pedalSound = simulated.getSoundParameters();

            processor = std::make_unique<ThornvaleAudioProcessor>();
            processor->enableAllBuses();
            processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
            processor->prepareToPlay (sampleRate, blockSize);
        });

    std::cout << "Thornvale " << THORNVALE_VERSION_STRING << " render job, " << sampleRate << " Hz, host blocks of "
              << blockSize << "\n";

    if (! waitUntil ([&] { return processor->getDeviceManager().findDevice (pedalName) != nullptr; }, 3000))
        return fail ("the simulated pedal was not found");

    pedal = onMessageThread (
        [&]
        {
            processor->getSession().setUsbDevice (pedalName, UsbDevice::audio);
            return processor->getDevice();
        });

    if (pedal == nullptr)
        return fail ("the pedal could not be taken");

    auto& stream = *onMessageThread ([&] { return &pedal->getAudioStream(); });
    const bool hasInput = options.inputFile != juce::File();
    juce::String inputProblem;
    juce::AudioBuffer<float> input = hasInput ? readWav (options.inputFile, inputProblem)
                                              : RenderMeasure::makeTestPhrase (options.phraseSeconds, sampleRate);

    if (input.getNumSamples() == 0)
        return fail ("cannot read " + options.inputFile.getFullPathName()
                     + (inputProblem.isNotEmpty() ? ": " + inputProblem : juce::String()));

    const auto signedPpm = ToolCommandLine::formatNumber (ppm, true);
    std::cout << "Pedal:        " << onMessageThread ([&] { return pedal->getName(); })
              << (options.alsaBench != nullptr ? " (simulated MIDI; audio through ALSA on the bench's card, clock "
                                               : " (simulated, clock ")
              << signedPpm << " ppm)\n";
    std::cout << "Input:        "
              << (hasInput ? options.inputFile.getFullPathName() : juce::String ("built-in test phrase")) << ", "
              << juce::String (input.getNumSamples() / sampleRate, 2) << " s\n";
    std::cout << "Renders:      "
              << (! options.offline ? "in real time"
                  : options.offlineIsOutput
                      ? "in real time (the reference), then offline as a DAW's export does (the output)"
                      : "in real time (the output), then offline as a DAW's export does")
              << "\n";

    host = std::make_unique<HostThread> (*processor, input);
    int latencyBefore = 0;

    {
        // Silence while the pedal connects and its stream locks.
        // A DAW's audio thread runs at a realtime priority where the system allows it.
        if (! host->startRealtimeThread ({}))
            host->startThread (juce::Thread::Priority::highest);

        if (! waitUntil (
                [&]
                {
                    return pedal->getMode() == UsbDevice::audio
                        && pedal->getAudioStream().getStreamState() == AudioIODeviceSource::streaming;
                },
                5000))
            return fail ("the pedal's audio stream did not start");

        // The bench's card runs on its configured clock until it is told otherwise, once it is open.
        if (options.alsaBench != nullptr
            && options.alsaBench->set_clock (pedalName.toRawUTF8(), ppm, benchJitterMicroseconds) != 0)
            return fail ("the ALSA bench's card " + pedalName + " did not take its clock");

        // Calibration, as the device options' button does it: the pedal answers, the plug-in measures.
        const int extraBefore = onMessageThread (
            [&]
            {
                latencyBefore = processor->getBlockPath().getLatency();
                const juce::uint8 start[] = { 1 };
                const int extra = pedal->getSettings().extraLatency;
                pedal->sendSysExMessage (PedalProtocol::systemGroup, PedalProtocol::calibrate, start, 1);
                return extra;
            });

        if (! waitUntil (
                [&]
                {
                    return pedal->getSettingsTree().hasProperty ("extraLatency")
                        && (int) pedal->getSettings().extraLatency != extraBefore;
                },
                8000)
            && ! onMessageThread ([&] { return pedal->getSettingsTree().hasProperty ("extraLatency"); }))
            return fail ("the latency calibration did not finish");

        waitUntil ([&] { return pedal->getAudioStream().getStreamState() == AudioIODeviceSource::streaming; }, 3000);
    }

    onMessageThread (
        [&]
        {
            std::cout << "Calibration:  round trip beyond the rings " << (int) pedal->getSettings().extraLatency
                      << " samples (\"extraLatency\")\n";

            processor->setCurrentProgram (options.program);

            std::cout << "Preset:       " << processor->getPrograms().getLoaded().name << " (program "
                      << processor->getCurrentProgram() << ")\n";
        });

    waitFor (300);   // the preset reaches the pedal, the crossfades settle

    const int latency = onMessageThread ([&] { return processor->getBlockPath().getLatency(); });
    const int restartsBeforeRender = onMessageThread ([&] { return stream.getRestartCount(); });
    const int inputLength = input.getNumSamples();

    // Each render records the input followed by the latency (and a block, for the alignment's search).
    const int renderLength = inputLength + latency + blockSize;
    juce::AudioBuffer<float> realtimeRender (2, renderLength), offlineRender (2, options.offline ? renderLength : 1);
    realtimeRender.clear();
    offlineRender.clear();

    double outCorrections = 0.0, inCorrections = 0.0;
    int looks = 0;

    const auto renderWithProgress = [&] (juce::AudioBuffer<float>& into, bool offline)
    {
        const juce::String label = offline ? "Offline" : "Real time";
        host->startRendering (into, renderLength, offline, &stream);
        int shown = -1;

        while (! host->isFinished())
        {
            waitFor (50);

            // The drift correction, averaged over the real-time render: at any one moment it also
            // holds the controller's answer to the latest timing jitter. (Offline both readers'
            // ratios are exactly 1.)
            if (! offline)
            {
                onMessageThread (
                    [&]
                    {
                        outCorrections += stream.getOutControl().correction;
                        inCorrections += stream.getInControl().correction;
                    });
                ++looks;
            }

            const int percent = (int) (host->getProgress() * 100.0);

            if (percent / 5 != shown)
            {
                shown = percent / 5;
                std::cout << "\r" << label.paddedRight (' ', 12) << " ["
                          << juce::String::repeatedString ("#", shown).paddedRight ('.', 20) << "] " << percent << " %"
                          << std::flush;
            }
        }

        std::cout << "\r" << label.paddedRight (' ', 12) << " [" << juce::String::repeatedString ("#", 20)
                  << "] 100 %\n";
    };

    renderWithProgress (realtimeRender, false);
    const int restartsRealtime = onMessageThread ([&] { return stream.getRestartCount(); }) - restartsBeforeRender;

    int restartsOffline = 0, stitches = 0;
    juce::int64 stitchedSamples = 0;
    double offlineSeconds = 0.0, drySeconds = 0.0;
    RenderMeasure::Ranges nearStitches;

    if (options.offline)
    {
        waitFor (500);   // silence in real time between the renders: the circuit forgets the first

        const int restartsBefore = onMessageThread ([&] { return stream.getRestartCount(); });
        const int stitchesBefore = stream.getStitchCount();
        const auto stitchedBefore = stream.getStitchedSamples();

        renderWithProgress (offlineRender, true);

        offlineSeconds = host->getRenderSeconds();
        stitches = stream.getStitchCount() - stitchesBefore;
        stitchedSamples = stream.getStitchedSamples() - stitchedBefore;

        // A stitch lies up to the rings' buffering before the block that saw it; its damage lasts
        // as long as the circuit remembers the silence it heard.
        for (const int position : host->getStitchPositions())
            nearStitches.push_back ({ juce::jmax (0, position - (int) (0.1 * sampleRate)),
                                      juce::jmin (inputLength, position + (int) (0.3 * sampleRate)) });

        // The processor reports a render's dry seconds once the host plays in real time again
        // (its block watch looks twice a second).
        waitFor (2 * ThornvaleAudioProcessor::blockWatchIntervalMs + 200);
        restartsOffline = onMessageThread ([&] { return stream.getRestartCount(); }) - restartsBefore;
        drySeconds = onMessageThread ([&] { return processor->getLastRenderDrySeconds(); });
    }

    host->stopThread (2000);

    // Like a DAW's latency compensation: drop the reported latency from the front.
    const auto align = [&] (const juce::AudioBuffer<float>& rendered)
    {
        juce::AudioBuffer<float> aligned (2, inputLength);
        for (int c = 0; c < 2; ++c)
            aligned.copyFrom (c, 0, rendered, c, latency, inputLength);
        return aligned;
    };

    const auto realtimeAligned = align (realtimeRender);
    const auto offlineAligned = options.offline ? align (offlineRender) : juce::AudioBuffer<float>();

    onMessageThread (
        [&]
        {
            std::cout << "Latency:      " << latency << " samples reported to the host (" << latencyBefore
                      << " before calibration), " << juce::String (latency * 1000.0 / sampleRate, 1) << " ms";
            if (const int now = processor->getBlockPath().getLatency(); now != latency)
                std::cout << "; " << now << " after the render" << (options.offline ? "s" : "");
            std::cout << "\n";

            const auto meanPpm = [looks] (double sum) { return figure (looks > 0 ? sum / looks * 1.0e6 : 0.0, 1); };
            // The learnt offset settles over some tens of seconds: the balance between the rings also
            // answers the timing jitter of the moment, which on a loaded machine is large.
            std::cout << "Drift:        pedal clock learnt at " << figure (stream.getLearntClockOffset() * 1.0e6, 1)
                      << " ppm so far (simulated at " << signedPpm << " ppm; clock trackers "
                      << figure (stream.getFeedForward() * 1.0e6, 1) << " (host "
                      << figure (stream.getHostTracker().getRateOffset() * 1.0e6, 1) << ", pedal "
                      << figure (stream.getDeviceTracker().getRateOffset() * 1.0e6, 1) << ")"
                      << ", balance trim "
                      << figure ((stream.getLearntClockOffset() - stream.getFeedForward()) * 1.0e6, 1)
                      << "); correction on average while rendering in real time " << meanPpm (outCorrections)
                      << " ppm to the pedal, " << meanPpm (inCorrections) << " ppm back\n";
            // The stream forgets its measurement when it restarts, until the host's next block.
            const double ringDelay = stream.getMeasuredRingDelay();

            if (std::isfinite (ringDelay))
                std::cout << "Rings:        hold " << juce::String (ringDelay, 2) << " samples of the "
                          << stream.getRingDelayTarget()
                          << " the latency leaves them beside the pedal's own round trip\n";
            else
                std::cout << "Rings:        not measured since the stream last restarted ("
                          << stream.getRingDelayTarget()
                          << " samples is what the latency leaves them beside the pedal's own round trip)\n";

            std::cout << "Restarts:     " << restartsRealtime << " while rendering in real time";
            if (options.offline)
                std::cout << ", " << restartsOffline << " offline";
            std::cout << " (" << restartsBeforeRender
                      << " before rendering, while the pedal connected and calibrated)\n";
        });

    // The pedal's circuit on the input itself, sample for sample: where and how exactly each
    // render gives it back. The DAC gains scale what the pedal hears. On a long input the
    // measurements beside the residual look at its first 30 s.
    const auto dac = onMessageThread (
        [&]
        {
            auto& state = processor->getParameterState();
            return std::make_pair ((float) state.getParameter ("dacL")->get() / 127.0f,
                                   (float) state.getParameter ("dacR")->get() / 127.0f);
        });
    const auto circuit = RenderMeasure::circuitAnswer (input, pedalSound, dac.first, dac.second, sampleRate);
    const int looked = juce::jmin (inputLength, (int) (30.0 * sampleRate));
    const juce::String lookedAt = looked < inputLength ? " (its first 30 s)" : "";
    const auto dB = [] (double value) { return figure (value, 1) + " dB"; };
    const auto samples = [] (double value)
    {
        if (! std::isfinite (value))
            return juce::String ("unknown");

        const double rounded = std::round (value * 100.0) / 100.0;
        return (rounded < 0.0 ? "-" : "+") + juce::String (std::abs (rounded), 2);
    };

    // Where a render lands: over the whole, and the range over its stretches of 0.5 s.
    const int stretch = (int) (0.5 * sampleRate);
    const auto offOver = [&] (const juce::AudioBuffer<float>& rendered)
    { return RenderMeasure::samplesOff (rendered, latency, circuit, 0, looked); };
    const auto offRange = [&] (const juce::AudioBuffer<float>& rendered)
    {
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (int start = 0; start + stretch <= looked; start += stretch)
        {
            const double o = RenderMeasure::samplesOff (rendered, latency, circuit, start, stretch);
            low = juce::jmin (low, o);
            high = juce::jmax (high, o);
        }
        return std::isfinite (low)
                 ? samples (low) + " .. " + samples (high) + " samples off the latency over 0.5 s stretches"
                 : samples (offOver (rendered)) + " samples off the latency over the whole render";
    };

    const double realtimeOff = offOver (realtimeRender);

    if (options.offline)
    {
        const double audioSeconds = (renderLength + blockSize - 1) / blockSize * blockSize
                                  / sampleRate;   // whole blocks
        const double offlineOff = offOver (offlineRender);

        std::cout << "Offline:      " << juce::String (audioSeconds, 2) << " s of audio in "
                  << juce::String (offlineSeconds, 2)
                  << " s: " << figure (offlineSeconds > 0.0 ? audioSeconds / offlineSeconds : std::nan (""), 3)
                  << " x real time (the pedal's clock, " << signedPpm << " ppm, paces the render); "
                  << juce::String (drySeconds, 1) << " s went out dry\n";
        // clang-format off
        std::cout << "Stitches:     " << stitches << " (" << stitchedSamples << " samples of silence sent to the pedal for want of the host's)\n";
        std::cout << "Alignment:    offline the pedal's audio lands " << samples (offlineOff) << " samples off the reported latency"
                  // clang-format on
                  << ", in real time " << samples (realtimeOff)
                  << " (expected 0: a whole sample would be a lost or repeated one)\n";

        const auto& reference = realtimeAligned;
        std::cout << "Residual:     offline against real time "
                  << dB (RenderMeasure::residualDb (offlineAligned, reference, 0, inputLength, nearStitches))
                  << " over the whole render (worst 0.1 s: "
                  << dB (RenderMeasure::worstWindowDb (offlineAligned, reference, inputLength, (int) (0.1 * sampleRate),
                                                       nearStitches))
                  << ")" << (nearStitches.empty() ? "" : ", away from the stitches (0.1 s before to 0.3 s after each)")
                  << "\n";

        // What limits it, measured.
        const auto atItsOff = RenderMeasure::delayedBy (circuit,
                                                        juce::jlimit (-1.0, 1.0,
                                                                      std::isfinite (offlineOff) ? offlineOff : 0.0));
        const auto halfIn = RenderMeasure::circuitAnswer (RenderMeasure::delayedBy (input, 0.5), pedalSound, dac.first,
                                                          dac.second, sampleRate);
        const auto halfOut = RenderMeasure::delayedBy (circuit, 0.5);
        const int edge = 256;

        std::cout
            << "              What limits it: the renders differ by fractions of a sample, and the "
            << (pedalSound != nullptr ? "fuzz turns them into" : "interpolation leaves")
            << " a\n"
               // clang-format off
                     "              residual" << lookedAt << ":\n"
                     "              - where they land: in real time each ring's reader runs at a ratio that moves (up to 1e-4\n"
                     "                around the clock offset), so the fraction of a sample it interpolates at sweeps and the\n"
                     "                round trip wanders, " << offRange (realtimeRender) << ";\n"
                     "                offline both ratios are exactly 1 and the render keeps the offset it started with, " << samples (offlineOff) << ";\n";
        std::cout << "              - against the circuit's own answer (the pedal's " << (pedalSound != nullptr ? "fuzz" : "pass-through")
                  // clang-format on
                  << " on the input, no latency): real time\n"
                     "                "
                  << dB (RenderMeasure::residualDb (realtimeAligned, circuit, 0, looked)) << ", offline "
                  << dB (RenderMeasure::residualDb (offlineAligned, circuit, 0, looked, nearStitches))
                  << ", offline against that answer moved by its own offset "
                  << dB (RenderMeasure::residualDb (offlineAligned, atItsOff, 0, looked, nearStitches))
                  << (pedalSound != nullptr ? ";\n" : ".\n");

        if (pedalSound != nullptr)
            std::cout << "              - the circuit itself: its answer to the input moved by half a sample is "
                      << dB (RenderMeasure::residualDb (halfIn, halfOut, edge, looked - 2 * edge))
                      << " off its\n"
                         // clang-format off
                         "                answer moved by half a sample (it runs at the stream's rate, so its harmonics reach the\n"
                         "                Nyquist frequency and fold back); renders that read its input at different fractions\n"
                         "                of a sample differ by about that much, whatever the stream does.\n";
        // clang-format on
    }
    else
    {
        std::cout << "Alignment:    the pedal's audio lands " << samples (realtimeOff)
                  << " samples off the reported latency"
                  << " (expected 0: a whole sample would be a lost or repeated one; " << offRange (realtimeRender)
                  << ")\n";
        std::cout << "Residual:     against the circuit's own answer (the pedal's "
                  << (pedalSound != nullptr ? "fuzz" : "pass-through") << " run on the input, no latency) "
                  << dB (RenderMeasure::residualDb (realtimeAligned, circuit, 0, inputLength)) << "\n";
    }

    const auto peak = [] (const juce::AudioBuffer<float>& audio)
    { return figure (juce::Decibels::gainToDecibels (audio.getMagnitude (0, audio.getNumSamples())), 1) + " dBFS"; };

    std::cout << "Output peak:  " << peak (realtimeAligned)
              << (options.offline ? " in real time, " + peak (offlineAligned) + " offline" : juce::String()) << "\n";

    // The output is the render the run is about; the other one goes beside it.
    const auto& output = options.offlineIsOutput ? offlineAligned : realtimeAligned;

    if (! writeWav (options.outputFile, output))
        return fail ("cannot write " + options.outputFile.getFullPathName());

    std::cout << "Wrote:        " << options.outputFile.getFullPathName()
              << (options.offline ? (options.offlineIsOutput ? " (offline)" : " (real time)") : "") << "\n";

    if (options.offline)
    {
        const auto other = besideOutput (options.outputFile, options.offlineIsOutput ? "realtime" : "offline");

        if (! writeWav (other, options.offlineIsOutput ? realtimeAligned : offlineAligned))
            return fail ("cannot write " + other.getFullPathName());

        std::cout << "              " << other.getFullPathName()
                  << (options.offlineIsOutput ? " (real time)" : " (offline)") << "\n";
    }

    return 0;
}

static int render (ToolCommandLine& commandLine)
{
    const auto presetName = commandLine.takeValue ("--preset", "Rock Factory");
    const double ppm = commandLine.takeNumber ("--ppm", 35.0, -maxPpm, maxPpm, "ppm");
    const bool phraseLengthGiven = commandLine.hasOption ("--seconds");
    const double phraseSeconds = commandLine.takeNumber ("--seconds", 8.0, minPhraseSeconds, maxPhraseSeconds, "s");
    const bool alsaSim = commandLine.takeFlag ("--alsa-sim");
    const bool offlineOutput = commandLine.takeFlag ("--offline");
    const bool realtimeOnly = commandLine.takeFlag ("--realtime");
    const auto files = commandLine.takePositionals (2);

    if (offlineOutput && realtimeOnly)
        commandLine.fail ("--offline and --realtime exclude each other: --realtime renders in real time only");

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
                    : factoryIndex >= 0                       ? PresetLibrary::firstFactoryProgram + factoryIndex
                                                              : -1;

    if (options.program < 0)
        commandLine.fail ("no preset \"" + presetName
                          + "\"; the factory presets are: " + factoryPresets.joinIntoString (", ") + " (or Default)");

    options.ppm = ppm;
    options.phraseSeconds = phraseSeconds;
    options.inputFile = inputFile;
    options.outputFile = outputFile;
    options.offline = ! realtimeOnly;
    options.offlineIsOutput = offlineOutput;

    tvsim_api bench {};

    if (alsaSim)
    {
        // Before anything reads ALSA's configuration: the bench's, which shows its cards only.
        const auto folder = findAlsaBench();
        const auto configuration = folder.getChildFile ("alsa-bench.conf");
        const auto plugIn = folder.getChildFile ("libasound_module_pcm_thornvale_sim.so");
        void* library = plugIn.existsAsFile() ? dlopen (plugIn.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_GLOBAL)
                                              : nullptr;

        if (! configuration.existsAsFile() || library == nullptr || tvsim_resolve (library, &bench) != 0)
            commandLine.fail ("--alsa-sim needs the ALSA bench of a build with tests (" + folder.getFullPathName()
                              + ")");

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
    help.summary = "Renders audio through the Thornvale processor and a simulated pedal, hosting the processor\n"
                   "as a DAW does: it takes the pedal in audio mode, calibrates the pedal's latency, applies a\n"
                   "factory preset, renders the input in real time and then offline (as a DAW's export: the\n"
                   "blocks as fast as the processor returns them, marked non-realtime, which the pedal paces),\n"
                   "writes both aligned to the input and compares them. The pedal's settings live in a scratch\n"
                   "home folder for the run.";
    help.usage = {
        "[input.wav [output.wav]] [--preset NAME] [--ppm N] [--seconds S] [--offline | --realtime] [--alsa-sim]"
    };
    help.details = "Arguments:\n"
                   // clang-format off
                   "  input.wav       the audio to render (default: a built-in test phrase of plucked notes)\n"
                   "  output.wav      where the output goes (default: thornvale-render.wav); the run's other\n"
                   "                  render goes beside it, as output-offline.wav (or output-realtime.wav)\n"
                   "\n"
                   "Options:\n"
                   "  --preset NAME   a factory preset by name, or Default (default: Rock Factory); a name\n"
                   "                  that is not one is refused with the list of the factory presets\n"
                   "  --ppm N         the simulated pedal's clock offset, from " + ToolCommandLine::formatNumber (-maxPpm)
                   + " to " + ToolCommandLine::formatNumber (maxPpm, true) + " ppm\n"
                   "                  (default: +35): the drift the stream corrects without restarting\n"
                   "  --offline       the output is the offline render (the real-time one, still made first\n"
                   "                  as the reference, goes beside it)\n"
                   "  --realtime      the real-time render alone (no offline render, no comparison)\n"
                   "  --alsa-sim      the pedal's audio through the real Linux backend (our ALSA device, through\n"
                   "                  alsa-lib) on the ALSA bench's simulated card TVL-1A2B, a pass-through; only\n"
                   "                  in a build with tests, which builds the bench\n"
                   "  --seconds S     the length of the built-in test phrase, from 0.1 to "
                 // clang-format on
                 + ToolCommandLine::formatNumber (maxPhraseSeconds)
                 + " s (default: 8)\n"
                   "\n"
                   "Each render takes as long as the input: offline the pedal's clock paces the host, so an\n"
                   "export through the pedal runs at real-time speed. The offline render's report: its speed\n"
                   "against real time, where the pedal's audio lands against the reported latency, the\n"
                   "stitches (silence sent to the pedal for want of the host's samples) and its residual\n"
                   "against the real-time render. Exit codes: 0 done, 1 the render failed, 2 the command line\n"
                   "was refused.";
    help.examples = { "",
                      "input.wav out.wav --preset \"Nice Lead\" --ppm -80",
                      "--alsa-sim --ppm 35",
                      "--seconds 4 --ppm 0 --preset Default",
                      "input.wav exported.wav --offline",
                      "--realtime --seconds 20" };

    return ToolCommandLine::run (argc, argv, help, render);
}
