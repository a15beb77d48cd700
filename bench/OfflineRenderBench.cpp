// An offline render (an export, a bounce) through the whole processor and the simulated pedal with
// its fuzz engaged (the factory preset "Rock Factory"), the render job's built-in phrase as the
// input, printed as figures:
//
//   speed     how fast an offline render goes against the pedal's clock (the goal: 0.98 or more):
//             on real threads (the pedal's device thread on its own clock, a host thread that
//             calls the blocks as fast as it can, idle, or busy with work of its own for 90 % of
//             each block's time, or 105 %: slower than the pedal), and in virtual time;
//   residual  the offline render against a real-time render of the same input through the same
//             pedal (the goal: -40 dB or lower), with no stitch in either, and what limits it:
//             where each render lands against the reported latency, and what each leaves beside
//             the pedal's circuit run on the input itself;
//   stitch    what a stitch costs: a host that stalls, at five places in the phrase, against the
//             same render without stalls: how long the circuit's memory of the silence it heard
//             makes the damage last and how loud it is; and hosts slower than the pedal all along.
//
// Figures only: nothing here passes or fails.
//
// The residual and stitch sections run in virtual time (VirtualTimeDriver), with 10 % jitter on
// both clocks; each compares renders of one processor and pedal, one after the other with half a
// second of silence between (the circuit forgets the last), so that they share the stream's state.
//
//   thornvale_bench_offline [speed] [residual] [stitch]
//   thornvale_bench_offline --help

#include "PluginProcessor.h"
#include "Presets/PresetLibrary.h"
#include "RenderMeasure.h"
#include "TemporaryHome.h"
#include "MessageLoop.h"
#include "Platform/Platform.h"
#include "Simulator/SimulatedPedals.h"
#include "Simulator/VirtualTimeDriver.h"
#include "ToolCommandLine.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
    // Both clocks run at this nominal rate; all sample counts and seconds below convert through
    // it.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double phraseSeconds = 8.0;
    // In samples; given to the simulated device and, through Instance, to the stored extra
    // latency.
    constexpr int converterLatency = 40;
    const juce::String pedalName ("TVL-0FF1");
    const juce::String defaultPreset ("Rock Factory");

    // Formats with an explicit sign: figure (35, 0) gives "+35", and figure (-1.23, 1) gives
    // "-1.2"; an infinity prints as "inf" or "-inf", and NaN keeps the "-" placeholder.
    juce::String figure (double value, int decimalPlaces)
    {
        char text[64] = "-";

        if (std::isfinite (value))
            std::snprintf (text, sizeof (text), "%+.*f", decimalPlaces, value);
        else if (std::isinf (value))
            std::snprintf (text, sizeof (text), "%s", value < 0.0 ? "-inf" : "inf");

        return text;
    }

    // Maps a factory preset's name to its program number, which is firstFactoryProgram plus its
    // position in the list; an unknown name gives program 0.
    int findProgram (const juce::String& name)
    {
        const PresetLibrary library;
        const auto& presets = library.getFactoryPresets();

        for (int i = 0; i < presets.size(); ++i)
            if (presets[i]->getName() == name)
                return PresetLibrary::firstFactoryProgram + i;

        return 0;
    }

    /** The processor with the simulated pedal in audio mode, calibrated as calibration stores it,
        the preset applied. */
    struct Instance
    {
        // Returns early, leaving isReady() false, when no device was found or the audio device did
        // not open within 3 s; the calibration and preset steps are then skipped.
        Instance (const SimulatedPedal::Options& options, int resampler, const juce::String& preset)
        {
            auto& platform = Platform::getInstance();
            auto& simulated = platform.getSimulatedPedals().addPedal (pedalName, options);
            sound = simulated.getSoundParameters();

            processor = std::make_unique<ThornvaleAudioProcessor>();
            processor->getDeviceManager().scanForDevices();
            processor->getSession().setUsbDevice (pedalName, UsbDevice::audio);
            device = processor->getDevice();

            // The lambda captures `this`, because `device` is read each time the condition is
            // polled.
            if (device == nullptr || ! MessageLoop::pumpUntil ([this] { return device->isAudioDeviceOpen(); }, 3000))
                return;

            // Stores the latency that calibration would have measured: the converter's latency
            // less the detector's own offset.
            device->getSettings().extraLatency.setValue (options.audio.converterLatency
                                                             - AudioLatencyDetector::resultOffset,
                                                         nullptr);
            device->getSettings().resampler.setValue (resampler, nullptr);

            // The preset reaches the pedal over its (simulated) MIDI: until the pedal's sound has
            // kept still for 200 ms.
            processor->setCurrentProgram (findProgram (preset));
            // Joins the four sound parameters into one string, so that any change to any of them
            // registers as a change.
            const auto soundNow = [this]
            {
                return juce::String (sound->sustain.load()) + " " + juce::String (sound->tone.load()) + " "
                     + juce::String (sound->volume.load()) + " " + juce::String ((int) sound->toneBypass.load());
            };
            auto last = soundNow();
            auto stillSince = juce::Time::getMillisecondCounter();

            // Ends once nothing has changed for 200 ms, and after 3 s at most, even if the sound
            // is still moving.
            MessageLoop::pumpUntil (
                [&]
                {
                    const auto now = soundNow();
                    if (now != last)
                        last = now, stillSince = juce::Time::getMillisecondCounter();
                    // Unsigned millisecond counters, so the difference stays right when the
                    // counter wraps.
                    return juce::Time::getMillisecondCounter() - stillSince >= 200;
                },
                3000);

            // Takes the plug-in's two DAC parameters (0..127) as gains from 0 to 1; circuitAnswer
            // uses them to scale its model the same way.
            auto& state = processor->getParameterState();
            dac[0] = (float) state.getParameter ("dacL")->get() / 127.0f;
            dac[1] = (float) state.getParameter ("dacR")->get() / 127.0f;
        }

        // Releases the processor's resources before destroying it. Because removeAllPedals removes
        // every simulated pedal, only one Instance should exist at a time.
        ~Instance()
        {
            if (processor != nullptr)
                processor->releaseResources();

            processor.reset();
            Platform::getInstance().getSimulatedPedals().removeAllPedals();
        }

        // clang-format off
        bool isReady() const   { return device != nullptr && device->isAudioDeviceOpen(); }
        // Dereferences `device`, so call it only when isReady() is true.
        AudioIODeviceSource& getStream() const   { return device->getAudioStream(); }
        // clang-format on

        std::unique_ptr<ThornvaleAudioProcessor> processor;
        UsbDevice* device = nullptr;
        // Shared with the simulated pedal. Its fields are atomics read live, and Rig writes
        // passThrough through it.
        std::shared_ptr<FuzzModel::Parameters> sound;
        float dac[2] { 1.0f, 1.0f };
    };

    //==============================================================================
    /** A render rig in virtual time: renders the input in real time or offline, with stalls. */
    struct Rig
    {
        struct Settings
        {
            // The pedal clock's offset from nominal, in parts per million (+35 runs fast).
            double ppm = 35.0;
            double jitter = 0.1;   ///< both clocks
            int resampler = DeviceSettings::standardResampler;
            bool fuzz = true;           ///< false: the pedal passes its audio through
            // Silence played in real time before the first render, so the stream has settled
            // before the latency is read.
            double lockSeconds = 6.0;   ///< real time before the first render
            juce::String preset = defaultPreset;
        };

        // A host stall: once the render's recorded output passes atSeconds, the host stops for
        // `seconds`.
        struct Stall
        {
            double atSeconds, seconds;
        };

        struct Render
        {
            juce::AudioBuffer<float> raw;       ///< the host's output from the render's first sample on
            juce::AudioBuffer<float> aligned;   ///< the same, less the reported latency
            double audioSeconds = 0.0;
            double pacedSeconds = 0.0;     ///< the host's blocks after the first (the last one whole)
            double virtualSeconds = 0.0;   ///< from the end of its first block to the end of its last
            double pedalSeconds = 0.0;   ///< the pedal's own clock meanwhile (its device's samples / the nominal rate)
            // Differences of the stream's counters across the render, so earlier renders on the
            // same stream are not counted.
            int stitches = 0, restarts = 0;
            juce::int64 stitchedSamples = 0;
        };

        // External pacing hands the device's clock to the VirtualTimeDriver rather than a thread
        // of its own.
        static SimulatedPedal::Options pedalOptions (const Settings& s)
        {
            SimulatedPedal::Options options;
            options.audio.pacing = SimulatedAudioIODevice::Pacing::external;
            options.audio.ppmOffset = s.ppm;
            options.audio.jitter = s.jitter;
            options.audio.converterLatency = converterLatency;
            return options;
        }

        // `instance` is initialised after `settings` and `input`, following the members'
        // declaration order.
        Rig (const Settings& s, const juce::AudioBuffer<float>& inputToRender)
            : settings (s),
              input (inputToRender),
              instance (pedalOptions (s), s.resampler, s.preset)
        {
            if (! instance.isReady())
                return;

            // With fuzz off, the pedal returns its input, which isolates what the stream alone
            // does.
            instance.sound->passThrough = ! s.fuzz;

            VirtualTimeDriver::Options options;
            options.hostJitter = s.jitter;
            driver = std::make_unique<VirtualTimeDriver> (instance.getStream(), options);
            // The driver calls the processor's processBlock as the host would, with an empty MIDI
            // buffer.
            driver->hostProcess = [this] (juce::AudioBuffer<float>& b) { instance.processor->processBlock (b, midi); };
            instance.processor->prepareToPlay (sampleRate, blockSize);
            driver->prepare (sampleRate, blockSize);

            // Feeds the input into the host's blocks only while rendering. The render's first
            // block fixes renderFirst, and later blocks copy from their offset from it; blocks
            // past the input's end stay silent. For example, the block starting 1024 samples after
            // renderFirst takes input samples 1024 to 1535.
            driver->beforeHostBlock = [this] (juce::AudioBuffer<float>& b, juce::int64 first)
            {
                b.clear();

                if (! rendering)
                    return;

                if (renderFirst < 0)
                    renderFirst = first;

                const auto pos = first - renderFirst;

                for (int c = 0; c < 2; ++c)
                    if (pos < input.getNumSamples())
                        b.copyFrom (c, 0, input, c, (int) pos,
                                    (int) juce::jmin ((juce::int64) b.getNumSamples(), input.getNumSamples() - pos));
            };

            // Copies each host output block into the current render at the same offset, cutting
            // the last block at the buffer's end; `recorded` is what ends render()'s loop.
            driver->afterHostBlock = [this] (juce::AudioBuffer<float>& b, juce::int64 first)
            {
                if (! rendering || renderFirst < 0 || current == nullptr)
                    return;

                const auto pos = first - renderFirst;
                const auto length = (juce::int64) current->raw.getNumSamples();
                const int n = (int) juce::jmin ((juce::int64) b.getNumSamples(), length - pos);

                for (int c = 0; c < 2 && n > 0; ++c)
                    current->raw.copyFrom (c, (int) pos, b, c, 0, n);

                recorded = pos + b.getNumSamples();

                if (pos
                    == 0)   // the pace is measured from the end of the first block (which may wait a block for the pedal)
                    spanStart = { driver->getTime(), driver->getDeviceBlocks() };

                // Marks the block that fills the buffer. Later blocks give n ≤ 0, so the first
                // such block is the only one recorded.
                if (n > 0 && recorded >= length)   // the render's last block
                    spanEnd = { driver->getTime(), driver->getDeviceBlocks() };
            };

            // Runs the lock period in real time, since setOffline has not been called yet; only
            // then is the processor's latency read and kept for every render.
            driver->run (s.lockSeconds);
            latency = instance.processor->getBlockPath().getLatency();
        }

        bool isReady() const { return driver != nullptr; }

        // The processor and the driver switch together; hostSpeed is the host's block rate as a
        // multiple of the pedal's pace.
        void setOffline (bool offline, double hostSpeed = 100.0)
        {
            instance.processor->setNonRealtime (offline);
            driver->setNonRealtime (offline);
            driver->setHostSpeed (hostSpeed);
        }

        /** Silence, in the current mode. */
        void idle (double seconds) { driver->run (seconds); }

        /** Renders the input, offline at the host's speed (times the pedal's) or in real time. */
        Render render (bool offline, double hostSpeed = 100.0, std::vector<Stall> stalls = {})
        {
            setOffline (offline, hostSpeed);

            Render r;
            // Holds the input plus the latency plus one block of slack, so the aligned copy can
            // start at `latency` and still span the whole input.
            r.raw.setSize (2, input.getNumSamples() + latency + blockSize);
            r.raw.clear();

            auto& stream = instance.getStream();
            // Null when the stream's device is not simulated; pedalSeconds then counts in host
            // block sizes.
            auto* simulated = dynamic_cast<SimulatedAudioIODevice*> (stream.getAudioIODevice());
            const int stitchesBefore = stream.getStitchCount();
            const auto stitchedBefore = stream.getStitchedSamples();
            const int restartsBefore = stream.getRestartCount();

            // These must be reset before `rendering` turns on, because the driver's hooks read
            // them on the next run.
            current = &r;
            renderFirst = -1;
            recorded = 0;
            rendering = true;

            std::sort (stalls.begin(), stalls.end(),
                       [] (const Stall& a, const Stall& b) { return a.atSeconds < b.atSeconds; });
            size_t nextStall = 0;

            // Advances virtual time in 2 ms slices. After each slice the earliest pending stall
            // fires if the recording has passed its time, so at most one stall fires per slice.
            while (recorded < r.raw.getNumSamples())
            {
                driver->run (0.002);

                if (nextStall < stalls.size() && (double) recorded >= stalls[nextStall].atSeconds * sampleRate)
                    driver->stallHost (stalls[nextStall++].seconds);
            }

            rendering = false;
            current = nullptr;

            // For example, a 385000-sample buffer spans (385000 + 511) / 512 = 752 blocks, so
            // pacedSeconds = 751 × 512 / 48000 ≈ 8.01 s.
            r.audioSeconds = r.raw.getNumSamples() / sampleRate;
            const int blocks = (r.raw.getNumSamples() + blockSize - 1) / blockSize;
            r.pacedSeconds = (blocks - 1) * blockSize / sampleRate;
            r.virtualSeconds = spanEnd.seconds - spanStart.seconds;
            // Counts the device blocks between the two marks, times the device's buffer size, then
            // converts at the nominal rate.
            r.pedalSeconds = (double) (spanEnd.deviceBlocks - spanStart.deviceBlocks)
                           * (simulated != nullptr ? simulated->getCurrentBufferSizeSamples() : blockSize) / sampleRate;
            r.stitches = stream.getStitchCount() - stitchesBefore;
            r.stitchedSamples = stream.getStitchedSamples() - stitchedBefore;
            r.restarts = stream.getRestartCount() - restartsBefore;

            // Drops the first `latency` samples, so sample i of the aligned output answers sample
            // i of the input.
            r.aligned.setSize (2, input.getNumSamples());
            for (int c = 0; c < 2; ++c)
                r.aligned.copyFrom (c, 0, r.raw, c, latency, input.getNumSamples());

            return r;
        }

        /** The pedal's circuit on the input itself: each render's answer at no latency. */
        juce::AudioBuffer<float> circuitAnswer() const
        {
            return RenderMeasure::circuitAnswer (input, settings.fuzz ? instance.sound : nullptr, instance.dac[0],
                                                 instance.dac[1], sampleRate);
        }

        Settings settings;
        // A reference: the caller's buffer must outlive the Rig.
        const juce::AudioBuffer<float>& input;
        Instance instance;
        std::unique_ptr<VirtualTimeDriver> driver;
        juce::MidiBuffer midi;
        int latency = 0;

        struct Moment
        {
            double seconds = 0.0;
            juce::int64 deviceBlocks = 0;
        };

        // State shared between render() and the driver's two hooks; all of it runs on the thread
        // that calls the driver.
        bool rendering = false;
        juce::int64 renderFirst = -1, recorded = 0;
        Moment spanStart, spanEnd;   // the render's first host block, and the end of its last
        Render* current = nullptr;
    };

    //==============================================================================
    /** A host on a real thread: plays in real time until told to render, then renders this many
        samples offline as fast as it can, spending busyFraction of a block's time on work of its
        own before each block (a heavy session). */
    class RealHost : public juce::Thread
    {
    public:
        // `deviceSamplesToUse` returns the pedal device's running sample count and is sampled at
        // the start and end of the offline render.
        RealHost (juce::AudioProcessor& p, std::function<juce::int64()> deviceSamplesToUse)
            : juce::Thread ("Host audio"),
              processor (p),
              deviceSamples (std::move (deviceSamplesToUse))
        {
        }
        ~RealHost() override { stopThread (2000); }

        // `offline` is stored last; since every store is sequentially consistent, run() sees the
        // new target and busy share once it sees offline turn true.
        void renderOffline (juce::int64 samples, double busy)
        {
            busyFraction = busy;
            toRender = samples;
            done = false;
            offline = true;
        }

        bool isDone() const { return done.load(); }

        // Written on the host thread before `done` is set, and read only after isDone() turns
        // true.
        double seconds = 0.0;           // the offline render's wall-clock time
        juce::int64 pedalSamples = 0;   // the pedal's device's samples meanwhile
        double longestBlock = 0.0;      // the longest processBlock call, in seconds

        // Plays real-time blocks on absolute deadlines until an offline render is requested. It
        // then spins for busyFraction of a block's period, calls processBlock without sleeping,
        // and returns to real time after toRender samples.
        void run() override
        {
            using clock = std::chrono::steady_clock;
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            const auto period = std::chrono::duration<double> (blockSize / sampleRate);
            auto start = clock::now();
            juce::int64 blocks = 0, rendered = 0;
            clock::time_point renderStart;
            juce::int64 pedalStart = 0;

            while (! threadShouldExit())
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    // A 0.2-amplitude sine indexed by `rendered`. That count stays 0 in real time,
                    // so every real-time block carries the same stretch.
                    const auto v = (float) (0.2 * std::sin (0.02 * (double) (rendered + i)));
                    block.setSample (0, i, v);
                    block.setSample (1, i, v);
                }

                const bool renderingOffline = offline.load();

                if (renderingOffline)
                {
                    // The host's own work for this block.
                    const auto workEnd = clock::now()
                                       + std::chrono::duration_cast<clock::duration> (period * busyFraction.load());
                    // Busy-waits rather than sleeping, so the host's own work keeps the core busy,
                    // as a heavy session would.
                    while (clock::now() < workEnd)
                    {
                    }
                }

                // Set on every block, so the processor switches mode on the very block where the
                // render starts and ends.
                processor.setNonRealtime (renderingOffline);
                const auto before = clock::now();
                processor.processBlock (block, midi);

                if (! renderingOffline)
                {
                    // Sleeps until start + blocks × period, so lateness in one block does not
                    // carry over to the next.
                    std::this_thread::sleep_until (
                        start + std::chrono::duration_cast<clock::duration> (period * (double) ++blocks));
                    continue;
                }

                // Only offline blocks count toward the longest call.
                longestBlock = juce::jmax (longestBlock, std::chrono::duration<double> (clock::now() - before).count());

                // The pace is measured from the end of the first block, which may wait a block for the pedal.
                if (rendered == 0)
                {
                    renderStart = clock::now();
                    pedalStart = deviceSamples();
                }

                rendered += blockSize;

                // The results are stored before `done` is set, and the real-time clock restarts
                // from now, so real-time play does not rush to catch up on the offline stretch.
                if (rendered >= toRender.load())
                {
                    seconds = std::chrono::duration<double> (clock::now() - renderStart).count();
                    pedalSamples = deviceSamples() - pedalStart;
                    offline = false;
                    done = true;
                    rendered = 0;
                    start = clock::now();
                    blocks = 0;
                }
            }

            // Leaves the processor in real-time mode after the thread stops.
            processor.setNonRealtime (false);
        }

    private:
        juce::AudioProcessor& processor;
        std::function<juce::int64()> deviceSamples;
        std::atomic<bool> offline { false }, done { false };
        std::atomic<juce::int64> toRender { 0 };
        std::atomic<double> busyFraction { 0.0 };
    };

    //==============================================================================
    void speed (const juce::AudioBuffer<float>& phrase)
    {
        // Six seconds is 288000 samples; the pace counts only the blocks after the first.
        constexpr double seconds = 6.0;
        std::printf ("\n== Speed of an offline render against the pedal's clock (goal: 0.98 or more)\n");
        // The resolution is one block in the render: 512 / (6 × 48000) ≈ 0.0018.
        std::printf (
            "Real threads: the pedal's device thread on its own clock (+35 ppm, realtime priority where\n"
            "allowed), a host thread that renders %.0f s offline as fast as it can after 2 s of real time,\n"
            "spending a share of each block's time (10.7 ms) on work of its own first. Speed: the host's samples\n"
            "over the pedal's device's samples meanwhile (to a block in %.0f: %.4f), and over the wall clock's,\n"
            "from the end of the first block to the end of the last.\n",
            seconds, seconds * sampleRate / blockSize, blockSize / (seconds * sampleRate));
        std::printf ("%-34s %8s %8s %13s %9s %9s\n", "host", "speed", "vs wall", "longest block", "stitches",
                     "restarts");

        // An idle host, one that works 90 % of each block's period, and one that works 105 %,
        // which leaves it slower than the pedal.
        for (const double busy : { 0.0, 0.9, 1.05 })
        {
            // Starts from the virtual-time rig's pedal options, then gives the device its own
            // realtime thread with no jitter.
            auto options = Rig::pedalOptions ({});
            options.audio.pacing = SimulatedAudioIODevice::Pacing::ownThread;
            options.audio.realtime = true;
            options.audio.jitter = 0.0;
            Instance instance (options, DeviceSettings::standardResampler, defaultPreset);

            if (! instance.isReady())
            {
                std::printf ("(the pedal's device did not open)\n");
                return;
            }

            // The rate and block size are set before prepareToPlay, since no host has set them
            // here.
            instance.processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
            instance.processor->prepareToPlay (sampleRate, blockSize);
            auto& stream = instance.getStream();
            auto* device = dynamic_cast<SimulatedAudioIODevice*> (stream.getAudioIODevice());

            // Each device block rendered counts as its buffer's worth of samples; without a
            // simulated device the count stays 0, and the speed then prints as 0.
            RealHost host (*instance.processor,
                           [device] {
                               return device != nullptr
                                        ? device->getBlocksRendered() * device->getCurrentBufferSizeSamples()
                                        : 0;
                           });

            // Falls back to a thread at the highest ordinary priority when a realtime thread is
            // not allowed.
            if (! host.startRealtimeThread ({}))
                host.startThread (juce::Thread::Priority::highest);

            // Waits for the stream to be streaming, then plays 2 s in real time before the render
            // starts.
            MessageLoop::pumpUntil ([&] { return stream.getStreamState() == AudioIODeviceSource::streaming; }, 5000);
            MessageLoop::pump (2000);

            const int stitchesBefore = stream.getStitchCount(), restartsBefore = stream.getRestartCount();
            const auto samples = (juce::int64) (seconds * sampleRate);
            // For 288000 samples: 563 blocks rounded up is 288256 samples, less one block gives
            // 287744.
            const auto paced = (samples + blockSize - 1) / blockSize * blockSize
                             - blockSize;   // the blocks after the first

            host.renderOffline (samples, busy);
            // Allows three times the render's length: 18000 ms for six seconds.
            MessageLoop::pumpUntil ([&] { return host.isDone(); }, (int) (seconds * 3000.0));
            host.stopThread (2000);

            const auto what = busy > 0.0 ? "busy " + juce::String (busy * 100.0, 0) + " % of each block"
                                         : juce::String ("idle");
            // Speed is the paced samples over the pedal's samples during the render, and "vs wall"
            // is the same against wall-clock seconds; each prints 0 when nothing was measured.
            std::printf ("%-34s %8.4f %8.4f %10.1f ms %9d %9d\n", what.toRawUTF8(),
                         host.pedalSamples > 0 ? (double) paced / (double) host.pedalSamples : 0.0,
                         host.seconds > 0.0 ? (double) paced / sampleRate / host.seconds : 0.0,
                         host.longestBlock * 1000.0, stream.getStitchCount() - stitchesBefore,
                         stream.getRestartCount() - restartsBefore);
            std::fflush (stdout);
        }

        std::printf (
            "Virtual time: the 8 s phrase offline, host blocks called at 100 times the pedal's pace, 10 %% jitter;\n"
            "speed over the pedal's samples and over virtual time, from the end of the first block to the end\n"
            "of the last (to a device block in 756: 0.0013)\n");
        std::printf ("%-34s %8s %11s\n", "pedal clock", "speed", "vs virtual");

        // One pedal clock running fast and one running slow, each on a fresh rig.
        for (const double ppm : { 35.0, -80.0 })
        {
            Rig::Settings settings;
            settings.ppm = ppm;
            Rig rig (settings, phrase);

            if (! rig.isReady())
                return;

            // Uses the default host speed of 100 times the pedal's pace.
            const auto r = rig.render (true);
            std::printf ("%-34s %8.4f %11.4f\n", (figure (ppm, 0) + " ppm").toRawUTF8(),
                         r.pacedSeconds / r.pedalSeconds, r.pacedSeconds / r.virtualSeconds);
        }
    }

    //==============================================================================
    void residual (const juce::AudioBuffer<float>& phrase)
    {
        std::printf (
            "\n== Offline against real time: the same phrase, one render after the other (goal: -40 dB or lower)\n");
        std::printf (
            "Residuals: the energy of the difference against the reference's, over the phrase (and in its worst\n"
            "0.1 s, and below 16 kHz). Off: samples the pedal's audio lands after the reported latency (real\n"
            "time: the range of its 0.5 s stretches). Each render also against the pedal's circuit run on the\n"
            "input itself, and the offline one against that answer delayed by the render's own offset. Last,\n"
            "the share of the circuit's answer above 16 kHz, and its answer to the input moved by half a sample\n"
            "against its answer moved by half a sample (\"half in\": 0 for a circuit whose output follows a\n"
            "fraction of a sample of its input). 10 %% jitter on both clocks unless said.\n\n");
        std::printf ("%-34s %6s | %-24s | %-26s | %-25s | %-16s\n", "", "", "offline vs real time", "offline",
                     "real time", "circuit");
        std::printf ("%-34s %6s | %7s %7s %8s | %7s %8s %9s | %15s %9s | %7s %8s\n", "pedal", "stitch", "whole",
                     "worst", "<16 kHz", "off", "vs circ.", "at its off", "off", "vs circ.", ">16 kHz", "half in");

        // Each row names one variant and the rig settings for it.
        struct Row
        {
            const char* what;
            Rig::Settings settings;
        };
        std::vector<Row> rows;
        // Each row starts from the default settings and changes only what its lambda sets.
        const auto add = [&rows] (const char* what, auto change)
        {
            Rig::Settings s;
            change (s);
            rows.push_back ({ what, s });
        };

        add ("Rock Factory, +35 ppm", [] (Rig::Settings&) {});
        // Only the lock time differs from the first row.
        add ("Rock Factory, +35 ppm, 7.13 s lock", [] (Rig::Settings& s) { s.lockSeconds = 7.13; });
        add ("Rock Factory, 0 ppm, no jitter",
             [] (Rig::Settings& s)
             {
                 s.ppm = 0.0;
                 s.jitter = 0.0;
             });
        add ("Rock Factory, -80 ppm", [] (Rig::Settings& s) { s.ppm = -80.0; });
        add ("Rock Factory, +95 ppm", [] (Rig::Settings& s) { s.ppm = 95.0; });
        add ("Rock Factory, +35 ppm, High",
             [] (Rig::Settings& s) { s.resampler = DeviceSettings::highQualityResampler; });
        add ("Black Tees (dark), +35 ppm", [] (Rig::Settings& s) { s.preset = "Black Tees"; });
        add ("Organ Fuzz (less drive), +35 ppm", [] (Rig::Settings& s) { s.preset = "Organ Fuzz"; });
        add ("pass-through, +35 ppm", [] (Rig::Settings& s) { s.fuzz = false; });

        const int length = phrase.getNumSamples();
        // 0.1 s windows (4800 samples) for the worst-window figure, and 0.5 s stretches (24000
        // samples) for the real-time offset range.
        const int window = (int) (0.1 * sampleRate);
        const int stretch = (int) (0.5 * sampleRate);
        // Low-passed comparisons leave out this many samples at each end.
        const int edge = 256;   // the low-pass's reach at either end

        for (const auto& row : rows)
        {
            Rig rig (row.settings, phrase);

            if (! rig.isReady())
            {
                std::printf ("(the pedal's device did not open)\n");
                return;
            }

            // The real-time render comes first, then 0.5 s of silence in offline mode, then the
            // offline render, all on one rig, so both renders pass through the same stream state.
            const auto realtime = rig.render (false);
            rig.setOffline (true);
            rig.idle (0.5);
            const auto offline = rig.render (true);
            const auto circuit = rig.circuitAnswer();

            // The offset is measured on the raw offline output at the reported latency, against
            // the circuit's own answer, over the whole phrase.
            const double off = RenderMeasure::samplesOff (offline.raw, rig.latency, circuit, 0, length);
            double low = 1.0e9, high = -1.0e9;

            // An 8 s phrase gives 16 stretches. low and high start at ±1e9, so they keep those
            // values only if the phrase is shorter than one stretch.
            for (int start = 0; start + stretch <= length; start += stretch)
            {
                const double o = RenderMeasure::samplesOff (realtime.raw, rig.latency, circuit, start, stretch);
                low = juce::jmin (low, o);
                high = juce::jmax (high, o);
            }

            // The circuit's answer shifted by the offline render's offset, to show how much of the
            // residual that offset accounts for.
            const auto atItsOff = RenderMeasure::delayedBy (circuit, off);
            const auto lowOffline = RenderMeasure::lowPassed (offline.aligned, 16000.0, sampleRate);
            const auto lowRealtime = RenderMeasure::lowPassed (realtime.aligned, 16000.0, sampleRate);
            const auto lowCircuit = RenderMeasure::lowPassed (circuit, 16000.0, sampleRate);
            const auto dB = [] (double v) { return figure (v, 1); };

            // The circuit on its input moved by half a sample, against its answer moved by half a sample.
            const auto halfIn = RenderMeasure::circuitAnswer (RenderMeasure::delayedBy (phrase, 0.5),
                                                              row.settings.fuzz ? rig.instance.sound : nullptr,
                                                              rig.instance.dac[0], rig.instance.dac[1], sampleRate);
            const auto halfOut = RenderMeasure::delayedBy (circuit, 0.5);

            // Stitches are summed over both renders. The ">16 kHz" column compares the low-passed
            // circuit answer with the full one, which gives the share of its energy above 16 kHz.
            std::printf ("%-34s %6d | %7s %7s %8s | %7s %8s %9s | %6s..%6s %9s | %7s %8s\n", row.what,
                         offline.stitches + realtime.stitches,
                         dB (RenderMeasure::residualDb (offline.aligned, realtime.aligned, 0, length)).toRawUTF8(),
                         dB (RenderMeasure::worstWindowDb (offline.aligned, realtime.aligned, length, window))
                             .toRawUTF8(),
                         dB (RenderMeasure::residualDb (lowOffline, lowRealtime, edge, length - 2 * edge)).toRawUTF8(),
                         figure (off, 3).toRawUTF8(),
                         dB (RenderMeasure::residualDb (offline.aligned, circuit, 0, length)).toRawUTF8(),
                         dB (RenderMeasure::residualDb (offline.aligned, atItsOff, 0, length)).toRawUTF8(),
                         figure (low, 2).toRawUTF8(), figure (high, 2).toRawUTF8(),
                         dB (RenderMeasure::residualDb (realtime.aligned, circuit, 0, length)).toRawUTF8(),
                         dB (RenderMeasure::residualDb (lowCircuit, circuit, edge, length - 2 * edge)).toRawUTF8(),
                         dB (RenderMeasure::residualDb (halfIn, halfOut, edge, length - 2 * edge)).toRawUTF8());
            std::fflush (stdout);
        }
    }

    //==============================================================================
    /** The damage around one stitch: the difference against the render without it, in windows of
        1 ms from where it starts, against the render's level there (its first 0.1 s). */
    struct Damage
    {
        bool found = false;
        // Stays 0 when no differing sample was found (found is false).
        int onset = 0;                       ///< the first sample that differs, in the aligned output
        double peakDb = 0.0;                 ///< the loudest 1 ms of the difference, against the level there
        double peakDbfs = 0.0;               ///< the same, against full scale
        double msTo40 = 0.0, msTo60 = 0.0;   ///< until the difference stays 40 and 60 dB below the level
    };

    // Takes the level as the RMS of both channels over the search span, and the onset as the first
    // sample where either channel differs by more than 1e-4 of that level. Past the onset, it
    // steps in 48-sample (1 ms) windows for up to lookLength, giving each window's mean error
    // power in dB against the reference's power in the 0.1 s after the onset.
    Damage measureDamage (const juce::AudioBuffer<float>& render, const juce::AudioBuffer<float>& reference,
                          int searchFrom, int searchTo, int lookLength)
    {
        constexpr int ms = 48;
        Damage d;
        const int length = reference.getNumSamples();
        // Clamped to the reference's length, so a stall near either end cannot index outside it.
        searchFrom = juce::jlimit (0, length, searchFrom);
        searchTo = juce::jlimit (0, length, searchTo);

        const double level = std::sqrt (
            0.5
            * (std::pow (reference.getRMSLevel (0, searchFrom, searchTo - searchFrom), 2.0)
               + std::pow (reference.getRMSLevel (1, searchFrom, searchTo - searchFrom), 2.0)));

        // The outer condition stops the scan at the first differing sample.
        for (int i = searchFrom; i < searchTo && ! d.found; ++i)
            for (int c = 0; c < 2; ++c)
                if (std::abs (render.getSample (c, i) - reference.getSample (c, i)) > 1.0e-4 * level)
                    d.found = true, d.onset = i;

        if (! d.found)
            return d;

        // The window stops at the buffer's end even when lookLength would run past it.
        const int end = juce::jmin (length, d.onset + lookLength);
        const int levelLength = juce::jmin ((int) (0.1 * sampleRate), end - d.onset);
        double power = 0.0;
        for (int c = 0; c < 2; ++c)
            power += std::pow (reference.getRMSLevel (c, d.onset, levelLength), 2.0) / 2.0;

        // -300 dB is the floor when no whole window fits.
        d.peakDb = d.peakDbfs = -300.0;

        for (int start = d.onset; start + ms <= end; start += ms)
        {
            double e = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = start; i < start + ms; ++i)
                    e += std::pow ((double) render.getSample (c, i) - (double) reference.getSample (c, i), 2.0);
            e /= 2.0 * ms;

            // The 1e-30 keeps the logarithm finite when a window's error is exactly zero.
            const double db = 10.0 * std::log10 (e / power + 1.0e-30);
            // Measured to the window's end: the window starting 96 samples after the onset gives
            // (96 + 48) × 1000 / 48000 = 3 ms.
            const double after = (double) (start + ms - d.onset) * 1000.0 / sampleRate;
            d.peakDb = juce::jmax (d.peakDb, db);
            d.peakDbfs = juce::jmax (d.peakDbfs, 10.0 * std::log10 (e + 1.0e-30));

            // Keeps the last window above the threshold, so the time covers any late burst, not
            // just the first crossing.
            if (db > -40.0)
                d.msTo40 = after;
            if (db > -60.0)
                d.msTo60 = after;
        }

        return d;
    }

    void stitch (const juce::AudioBuffer<float>& phrase)
    {
        std::printf (
            "\n== What a stitch costs: offline renders of the phrase with a stalling host, against the same render\n"
            "without stalls (Rock Factory, +35 ppm, 10 %% jitter; the host otherwise at 100 times the pedal's pace)\n");

        // Rock Factory at +35 ppm with 10 % jitter, the defaults, matching the section's heading.
        Rig rig ({}, phrase);

        if (! rig.isReady())
        {
            std::printf ("(the pedal's device did not open)\n");
            return;
        }

        const int length = phrase.getNumSamples();
        // Each render follows 0.5 s of silence, so every one starts from the same rested circuit;
        // the second clean render shows how closely renders repeat.
        rig.setOffline (true);
        rig.idle (0.5);
        const auto reference = rig.render (true);
        rig.idle (0.5);
        const auto again = rig.render (true);
        rig.idle (0.5);

        std::printf (
            "The same render again, without stalls: residual %s dB, %d stitches (how exactly the renders repeat).\n",
            figure (RenderMeasure::residualDb (again.aligned, reference.aligned, 0, length), 1).toRawUTF8(),
            again.stitches);
        std::printf (
            "A stall at each of 1.25, 2.45, 3.65, 4.85 and 6.05 s into the phrase. Per stall: the stitches and the\n"
            "silence they sent; the damage from the first sample that differs, in 1 ms windows against the\n"
            "render's level in the 0.1 s from there: its loudest window, and how long until it stays below\n"
            "-40 and -60 dB (median .. worst of the five); the residual of the render elsewhere (beyond 0.5 s\n"
            "after each stitch's start).\n\n");
        std::printf ("%-10s %8s %12s | %15s %15s | %15s %15s | %9s\n", "stall", "stitches", "silence (ms)", "peak (dB)",
                     "peak (dBFS)", "to -40 dB (ms)", "to -60 dB (ms)", "elsewhere");

        const double positions[] = { 1.25, 2.45, 3.65, 4.85, 6.05 };
        // Damage is followed for up to 0.5 s (24000 samples) after its onset.
        const int look = (int) (0.5 * sampleRate);

        // Stall lengths from 1 ms to 1 s, each applied at all five positions in one render.
        for (const double stall : { 0.001, 0.01, 0.02, 0.05, 0.2, 1.0 })
        {
            std::vector<Rig::Stall> stalls;
            stalls.reserve (std::size (positions));
            for (const double p : positions)
                stalls.push_back ({ p, stall });

            // The same rig and reference for every stall length, with 0.5 s of silence after each
            // render.
            const auto r = rig.render (true, 100.0, stalls);
            rig.idle (0.5);

            std::vector<Damage> damages;
            RenderMeasure::Ranges near;

            for (const double p : positions)
            {
                const int at = (int) (p * sampleRate);
                // Searches 0.2 s on either side of the stall's position in the phrase.
                const auto d = measureDamage (r.aligned, reference.aligned, at - (int) (0.2 * sampleRate),
                                              at + (int) (0.2 * sampleRate), look);

                if (d.found)
                {
                    damages.push_back (d);
                    // The half second after each onset is left out of the "elsewhere" residual.
                    near.push_back ({ d.onset, d.onset + look });
                }
            }

            // Returns the upper median (v[size / 2]) and the worst value, or "-" when no stall
            // left any damage; every call here passes higherIsWorse as true.
            const auto medianAndWorst = [&damages] (auto field, bool higherIsWorse)
            {
                std::vector<double> v;
                v.reserve (damages.size());
                for (const auto& d : damages)
                    v.push_back (field (d));

                if (v.empty())
                    return juce::String ("-");

                std::sort (v.begin(), v.end());
                const double worst = higherIsWorse ? v.back() : v.front();
                return juce::String (v[v.size() / 2], 1) + " .. " + juce::String (worst, 1);
            };

            // Stalls under 0.1 s print in milliseconds, longer ones in seconds.
            const auto what = stall < 0.1 ? juce::String (stall * 1000.0, 0) + " ms" : juce::String (stall, 1) + " s";
            // Divides by the five stall positions: for example, 4800 stitched samples give 960 per
            // stall, which is 20 ms.
            std::printf ("%-10s %8.1f %12.1f | %15s %15s | %15s %15s | %9s\n", what.toRawUTF8(),
                         (double) r.stitches / 5.0, (double) r.stitchedSamples / 5.0 * 1000.0 / sampleRate,
                         medianAndWorst ([] (const Damage& d) { return d.peakDb; }, true).toRawUTF8(),
                         medianAndWorst ([] (const Damage& d) { return d.peakDbfs; }, true).toRawUTF8(),
                         medianAndWorst ([] (const Damage& d) { return d.msTo40; }, true).toRawUTF8(),
                         medianAndWorst ([] (const Damage& d) { return d.msTo60; }, true).toRawUTF8(),
                         figure (RenderMeasure::residualDb (r.aligned, reference.aligned, 0, length, near), 1)
                             .toRawUTF8());
            std::fflush (stdout);
        }

        std::printf (
            "\nA host slower than the pedal all along: the device stitches whenever the host's samples run out.\n");
        std::printf ("%-10s %9s %8s %14s %12s %12s %10s\n", "host", "speed", "stitches", "per second", "silence (%)",
                     "residual", "worst 0.1 s");

        // Hosts at 0.95 and 0.5 of the pedal's pace, slower from start to end, with no stalls.
        for (const double hostSpeed : { 0.95, 0.5 })
        {
            const auto r = rig.render (true, hostSpeed);
            rig.idle (0.5);

            // Stitches per second and the silence share are both taken over the render's virtual
            // span.
            std::printf ("%-10s %9.3f %8d %14.1f %12.1f %12s %10s\n", (juce::String (hostSpeed, 2) + " x").toRawUTF8(),
                         r.pacedSeconds / r.pedalSeconds, r.stitches, r.stitches / r.virtualSeconds,
                         100.0 * (double) r.stitchedSamples / (r.virtualSeconds * sampleRate),
                         figure (RenderMeasure::residualDb (r.aligned, reference.aligned, 0, length), 1).toRawUTF8(),
                         figure (RenderMeasure::worstWindowDb (r.aligned, reference.aligned, length,
                                                               (int) (0.1 * sampleRate)),
                                 1)
                             .toRawUTF8());
            std::fflush (stdout);
        }
    }
}

// Takes up to three section names and fails on any unknown one; no names runs every section. The
// phrase is built once and shared by the sections, which run in a fixed order.
static int runBench (ToolCommandLine& commandLine)
{
    const juce::StringArray sections { "speed", "residual", "stitch" };
    auto chosen = commandLine.takePositionals (sections.size());

    for (const auto& s : chosen)
        if (! sections.contains (s))
            commandLine.fail ("no section \"" + s + "\"; the sections are " + sections.joinIntoString (", "));

    if (chosen.isEmpty())
        chosen = sections;

    // Declared before the JUCE initialiser, so it is destroyed after it.
    const TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    // With real ports off, only the simulated pedal can be found.
    Platform::getInstance().setRealPortsEnabled (false);

    const auto phrase = RenderMeasure::makeTestPhrase (phraseSeconds, sampleRate);

    if (chosen.contains ("speed"))
        speed (phrase);
    if (chosen.contains ("residual"))
        residual (phrase);
    if (chosen.contains ("stitch"))
        stitch (phrase);

    return 0;
}

// ToolCommandLine::run parses the arguments, handles --help from `help`, and calls runBench.
int main (int argc, char** argv)
{
    ToolCommandLine::Help help;
    help.summary = "An offline render (an export) through the processor and the simulated pedal with its fuzz\n"
                   "engaged (\"Rock Factory\"), the render job's built-in phrase: its speed against the pedal's\n"
                   "clock (real threads and virtual time), its residual against a real-time render of the same\n"
                   "input and what limits it, and what a stitch (a host too slow for the pedal) costs.";
    help.usage = { "[speed] [residual] [stitch]" };
    help.examples = { "", "residual", "speed stitch" };

    return ToolCommandLine::run (argc, argv, help, runBench);
}
