// The simulated pedal's ALSA plug-in, through alsa-lib as a driver would use it: the names it is
// listed under, what it opens and refuses, the exact round trip from output to input, its faults,
// and its clock. The tests run in real time.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ThornvaleSimControl.h"

namespace
{
    constexpr long packet = 48;
    constexpr double rate = 48000.0;

    /** The plug-in's control functions. The library stays loaded for the whole run, and with it the
        pedals' state. ALSA_CONFIG_PATH is set here (unless it already is) before alsa-lib reads it. */
    const tvsim_api& sim()
    {
        // Initialised on the first call only, as a function-local static, so every later call
        // returns the same table.
        static const tvsim_api api = []
        {
            // The final 0 leaves an ALSA_CONFIG_PATH already in the environment untouched. This
            // has to happen before alsa-lib reads its configuration, and each fixture test's first
            // sim() call comes in SetUp, before any ALSA call.
            setenv ("ALSA_CONFIG_PATH", THORNVALE_ALSA_BENCH_CONF, 0);
            tvsim_api resolved {};
            void* lib = dlopen (THORNVALE_ALSA_SIM_LIB, RTLD_NOW | RTLD_GLOBAL);
            // On a failed load or resolve the table is zeroed, so reset_all is null and every test
            // stops in SetUp, naming the library's path.
            if (lib == nullptr || tvsim_resolve (lib, &resolved) != 0)
                resolved = {};
            return resolved;
        }();
        return api;
    }

    long long monotonicNs()
    {
        timespec ts {};
        clock_gettime (CLOCK_MONOTONIC, &ts);
        // CLOCK_MONOTONIC in nanoseconds; this file times its start spans, crossing brackets and
        // deadlines with it.
        return (long long) ts.tv_sec * 1000000000LL + ts.tv_nsec;
    }

    // Swallows every alsa-lib error message.
    void quietHandler (const char*, int, const char*, int, const char*, ...)
    {
    }

    /** alsa-lib prints every failed open; where a failure is the point, it says nothing. */
    struct QuietAlsa
    {
        // Installed for the object's lifetime; passing null restores alsa-lib's default printer.
        // Copying is deleted, so only one destructor restores it.
        QuietAlsa() { snd_lib_error_set_handler (quietHandler); }
        ~QuietAlsa() { snd_lib_error_set_handler (nullptr); }
        QuietAlsa (const QuietAlsa&) = delete;
        QuietAlsa& operator= (const QuietAlsa&) = delete;
    };

    struct Pcm
    {
        // On failure, handle is nulled and error keeps alsa-lib's negative code, so the destructor
        // closes only a handle that really opened; an error of 0 means opened.
        Pcm (const std::string& name, snd_pcm_stream_t stream)
        {
            error = snd_pcm_open (&handle, name.c_str(), stream, 0);
            if (error < 0)
                handle = nullptr;
        }

        ~Pcm()
        {
            if (handle != nullptr)
                snd_pcm_close (handle);
        }

        Pcm (const Pcm&) = delete;
        Pcm& operator= (const Pcm&) = delete;

        snd_pcm_t* handle = nullptr;
        int error = 0;
    };

    struct StreamSetup
    {
        // Defaults are 32-bit signed little-endian, 256-frame periods and 4 periods: a 1024-frame
        // buffer, about 21 ms at 48 kHz.
        snd_pcm_format_t format = SND_PCM_FORMAT_S32_LE;
        snd_pcm_uframes_t period = 256;
        unsigned int periods = 4;
    };

    /** The exact setup, started only by snd_pcm_start, waking at a whole period. */
    int configure (snd_pcm_t* pcm, const StreamSetup& setup)
    {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca (&hw);
        int err = 0;
        // Each call narrows the configuration space, and the chain stops at the first failure and
        // returns its code. Rate, period size and period count are set exactly (direction 0), so a
        // setup the device cannot take fails here instead of being moved to the nearest value.
        if ((err = snd_pcm_hw_params_any (pcm, hw)) < 0
            || (err = snd_pcm_hw_params_set_access (pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0
            || (err = snd_pcm_hw_params_set_format (pcm, hw, setup.format)) < 0
            || (err = snd_pcm_hw_params_set_channels (pcm, hw, 2)) < 0
            || (err = snd_pcm_hw_params_set_rate (pcm, hw, 48000, 0)) < 0
            || (err = snd_pcm_hw_params_set_period_size (pcm, hw, setup.period, 0)) < 0
            || (err = snd_pcm_hw_params_set_periods (pcm, hw, setup.periods, 0)) < 0
            || (err = snd_pcm_hw_params (pcm, hw)) < 0)
            return err;

        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca (&sw);
        snd_pcm_uframes_t boundary = 0;
        // The start threshold is set to the boundary, a fill level never reached, so writes never
        // start playback by themselves and only snd_pcm_start does. An avail_min of one period
        // makes blocking calls wake when a whole period is ready.
        if ((err = snd_pcm_sw_params_current (pcm, sw)) < 0
            || (err = snd_pcm_sw_params_get_boundary (sw, &boundary)) < 0
            || (err = snd_pcm_sw_params_set_start_threshold (pcm, sw, boundary)) < 0
            || (err = snd_pcm_sw_params_set_avail_min (pcm, sw, setup.period)) < 0)
            return err;
        return snd_pcm_sw_params (pcm, sw);
    }

    /** Writes interleaved stereo frames in the stream's format; the frames written or an error. */
    snd_pcm_sframes_t writeFrames (snd_pcm_t* pcm, snd_pcm_format_t format, const std::vector<double>& samples)
    {
        // Stereo, so two samples per frame; an odd trailing sample is dropped by the division.
        const auto frames = (snd_pcm_uframes_t) samples.size() / 2;
        if (format == SND_PCM_FORMAT_FLOAT_LE)
        {
            const std::vector<float> data (samples.begin(), samples.end());
            return snd_pcm_writei (pcm, data.data(), frames);
        }
        std::vector<int32_t> data (samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            data[i] = (int32_t) std::lrint (samples[i] * 2147483648.0);
        return snd_pcm_writei (pcm, data.data(), frames);
    }

    /** Reads frames in the stream's format and appends them to `into` as doubles. */
    snd_pcm_sframes_t readFrames (snd_pcm_t* pcm, snd_pcm_format_t format, snd_pcm_uframes_t frames,
                                  std::vector<double>& into)
    {
        snd_pcm_sframes_t got = 0;
        if (format == SND_PCM_FORMAT_FLOAT_LE)
        {
            // Only the frames actually read are appended; on a negative return nothing is added,
            // in either format.
            std::vector<float> data (frames * 2);
            got = snd_pcm_readi (pcm, data.data(), frames);
            if (got > 0)
                into.insert (into.end(), data.begin(), data.begin() + got * 2);
        }
        else
        {
            std::vector<int32_t> data (frames * 2);
            got = snd_pcm_readi (pcm, data.data(), frames);
            // For a negative or zero count this loop does not run, so an error appends nothing.
            for (snd_pcm_sframes_t i = 0; i < got * 2; ++i)
                into.push_back ((double) data[(size_t) i] / 2147483648.0);
        }
        return got;
    }

    /** A pedal's playback and capture, opened and set up alike. */
    struct Duplex
    {
        Duplex (const std::string& name, const char* pedalKey, const StreamSetup& s)
            : pedal (pedalKey),
              setup (s),
              playback (name, SND_PCM_STREAM_PLAYBACK),
              capture (name, SND_PCM_STREAM_CAPTURE)
        {
            // A playback open failure is reported before a capture one, and configure runs only
            // when both opened, playback first. setup is declared before the Pcm members, so it is
            // already set when configure reads it.
            error = playback.error < 0 ? playback.error : capture.error;
            if (error == 0)
                error = configure (playback.handle, setup);
            if (error == 0)
                error = configure (capture.handle, setup);
        }

        const char* pedal;
        StreamSetup setup;
        Pcm playback, capture;
        int error = 0;
    };

    // Different values on the two channels show a swap or a mix. Both are exact in float and in
    // S32, so an identity round trip can be compared bit for bit.
    constexpr double impulseLeft = 0.5, impulseRight = -0.25;

    // With the defaults, 512 frames of silence go in before the start, then loop periods 0 and 1
    // write silence and period 2 starts with the impulse, at playback frame 512 + 2 · 256 = 1024.
    struct Plan
    {
        int preRoll = 512;            // frames of silence written before the round trip starts
        int readsBeforePreRoll = 0;   // > 0: both directions start empty, the pre-roll follows this many reads
        int impulsePeriod = 2;        // the loop's period whose write starts with the impulse (-1: none)
        // Loop iterations, each of which reads one period: 8 give 2048 captured frames.
        int periods = 8;
        // Called just before the late pre-roll is written, only when readsBeforePreRoll > 0.
        std::function<void()> beforePreRoll;
    };

    struct Outcome
    {
        int error = 0;
        // Stays -1 when no loop period carries the impulse.
        long long impulseWrittenAt = -1;   // playback frame
        std::vector<double> captured;      // interleaved
        long long startSpanNs = 0;         // from before the first snd_pcm_start to after the second
        // Filled from the plug-in only after a complete run; a run that stops on an error leaves
        // them at -1.
        long long playbackStart = -1, captureStart = -1, consumedBeforeWritten = -1;

        /** Both starts fell within the first packet of the clock they started (ppm 0). */
        bool startedTogether() const { return startSpanNs < 900000; }

        /** Where playback frame k comes back in capture, delay aside. */
        long long shift() const { return consumedBeforeWritten + playbackStart - captureStart; }
    };

    /** Starts playback and capture back to back, then reads a period and writes a period, as a
        duplex driver does; one of the periods written starts with an impulse. */
    Outcome runRoundTrip (Duplex& duplex, const Plan& run)
    {
        Outcome outcome;
        const auto period = duplex.setup.period;
        const auto format = duplex.setup.format;
        long long written = 0;
        // Returns 0 for a full write, the negative code on error, or -EIO for a short write.
        // written counts the frames actually written, so impulseWrittenAt is the impulse's
        // playback frame.
        auto write = [&] (const std::vector<double>& samples)
        {
            const auto n = writeFrames (duplex.playback.handle, format, samples);
            if (n < 0)
                return (int) n;
            written += n;
            return n == (snd_pcm_sframes_t) samples.size() / 2 ? 0 : -EIO;
        };
        const std::vector<double> preRoll ((size_t) run.preRoll * 2, 0.0);

        // With the default plan the pre-roll goes in before the start, so playback has data from
        // its first frame.
        if (run.readsBeforePreRoll == 0 && (outcome.error = write (preRoll)) < 0)
            return outcome;
        // The span covers both start calls, so it shows whether they fell within one packet.
        const long long beforeStart = monotonicNs();
        if ((outcome.error = snd_pcm_start (duplex.playback.handle)) < 0
            || (outcome.error = snd_pcm_start (duplex.capture.handle)) < 0)
            return outcome;
        outcome.startSpanNs = monotonicNs() - beforeStart;

        for (int i = 0; i < run.periods; ++i)
        {
            // Each iteration reads a period, blocking, before writing one, the order of a duplex
            // driver's callback; capture's blocking read paces the loop.
            const auto got = readFrames (duplex.capture.handle, format, period, outcome.captured);
            if (got < 0)
            {
                outcome.error = (int) got;
                return outcome;
            }
            // With a late pre-roll, iterations before index readsBeforePreRoll - 1 only read. At
            // that index the callback runs and the pre-roll is written instead of a period.
            if (i + 1 < run.readsBeforePreRoll)
                continue;
            if (i + 1 == run.readsBeforePreRoll)
            {
                if (run.beforePreRoll)
                    run.beforePreRoll();
                if ((outcome.error = write (preRoll)) < 0)
                    return outcome;
                continue;
            }
            std::vector<double> samples (period * 2, 0.0);
            if (i == run.impulsePeriod)
            {
                samples[0] = impulseLeft;
                samples[1] = impulseRight;
                outcome.impulseWrittenAt = written;
            }
            if ((outcome.error = write (samples)) < 0)
                return outcome;
        }
        // Asked only after a complete run, while both streams are still open.
        sim().start_frames (duplex.pedal, &outcome.playbackStart, &outcome.captureStart);
        outcome.consumedBeforeWritten = sim().frames_consumed_before_written (duplex.pedal);
        return outcome;
    }

    struct Echo
    {
        long long frame = -1;
        double left = 0, right = 0;
        int nonSilentFrames = 0;
    };

    Echo findEcho (const std::vector<double>& captured)
    {
        Echo echo;
        // Steps frame by frame, and i + 1 < size keeps a trailing odd sample out. A frame is
        // non-silent if either channel is non-zero, and only the first such frame's position and
        // values are kept.
        for (size_t i = 0; i + 1 < captured.size(); i += 2)
            if (captured[i] != 0.0 || captured[i + 1] != 0.0)
            {
                if (echo.nonSilentFrames++ == 0)
                {
                    echo.frame = (long long) i / 2;
                    echo.left = captured[i];
                    echo.right = captured[i + 1];
                }
            }
        return echo;
    }

    /** The impulse came back once, exactly where the start frames say, as the sound model makes it. */
    void expectEcho (const Outcome& outcome, long long delay, const std::function<double (double)>& model)
    {
        const auto echo = findEcho (outcome.captured);
        // Exactly one non-silent frame, so any spread, repeat or noise fails. With the default
        // plan, a delay of 64 and a shift of 0, the echo is at capture frame 1024 + 64 = 1088,
        // inside the 2048 captured.
        EXPECT_EQ (echo.nonSilentFrames, 1);
        EXPECT_EQ (echo.frame - outcome.impulseWrittenAt, delay + outcome.shift())
            << "playback frame " << outcome.impulseWrittenAt << ", playback start " << outcome.playbackStart
            << ", capture start " << outcome.captureStart << ", consumed before written "
            << outcome.consumedBeforeWritten;
        // model maps the written sample to the expected returned one; 1e-9 is about two S32 steps
        // (2^-31 ≈ 4.7e-10).
        EXPECT_NEAR (echo.left, model (impulseLeft), 1e-9);
        EXPECT_NEAR (echo.right, model (impulseRight), 1e-9);
    }

    /** A run that an overloaded machine spoils with an xrun is made again, a few times at most:
        these tests are about the device, not about the scheduler. A fault of the device's own
        fails every run, and so the test. */
    constexpr int xrunRetries = 10;

    bool runAgainAfterXrun (int error, int& retries)
    {
        // Only -EPIPE, alsa-lib's xrun code, is retried, and only while the budget lasts; any
        // other error is final at once.
        if (error != -EPIPE || retries == 0)
            return false;
        --retries;
        std::fprintf (stderr, "note: an xrun (the machine is busy), running it again\n");
        return true;
    }

    // Each attempt opens and configures a fresh Duplex, so a retry starts from closed devices. An
    // open or setup failure is returned without a retry. The budget is the caller's, so several
    // runs in one test share the same ten.
    Outcome runWithRetries (const std::string& pcm, const char* pedal, const StreamSetup& setup, const Plan& run,
                            int& retries)
    {
        for (;;)
        {
            Duplex duplex (pcm, pedal, setup);
            if (duplex.error < 0)
            {
                Outcome failed;
                failed.error = duplex.error;
                return failed;
            }
            auto outcome = runRoundTrip (duplex, run);
            if (! runAgainAfterXrun (outcome.error, retries))
                return outcome;
        }
    }

    class AlsaBench : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // reset_all runs before every test, because the library and its pedals' state outlive
            // any one test.
            ASSERT_NE (sim().reset_all, nullptr) << "cannot load " << THORNVALE_ALSA_SIM_LIB;
            sim().reset_all();
        }
    };

    //==============================================================================================
    struct Listed
    {
        std::string name, description, ioid;
    };

    std::vector<Listed> listedPcms()
    {
        std::vector<Listed> listed;
        void** hints = nullptr;
        // Card -1 asks for every card's pcm hints. On failure the list is empty and the count
        // check below fails.
        if (snd_device_name_hint (-1, "pcm", &hints) < 0)
            return listed;
        for (void** hint = hints; *hint != nullptr; ++hint)
        {
            auto take = [&] (const char* id)
            {
                // alsa-lib returns a malloc'd string, or null for a field the hint lacks; the
                // string is copied and the original freed, and a missing field reads as empty.
                char* value = snd_device_name_get_hint (*hint, id);
                std::string s = value != nullptr ? value : "";
                free (value);
                return s;
            };
            listed.push_back ({ take ("NAME"), take ("DESC"), take ("IOID") });
        }
        snd_device_name_free_hint (hints);
        return listed;
    }

    TEST_F (AlsaBench, ListsEachPedalAsAUsbCardWithItsDecoys)
    {
        struct Card
        {
            const char* id;
            const char* name;
            const char* pedal;
        };
        // The last two cards share a name but not an id, and their pedal keys differ only by the
        // #0 and #1 suffix.
        const Card cards[] = { { "TVL1A2B", "TVL-1A2B", "TVL-1A2B" },
                               { "TVL00FF", "TVL-00FF", "TVL-00FF" },
                               { "TVL5E5E", "TVL-5E5E", "TVL-5E5E#0" },
                               { "TVL5E5E_1", "TVL-5E5E", "TVL-5E5E#1" } };
        struct Kind
        {
            const char* prefix;
            const char* description;
            const char* ioid;
            bool isThePedal;
        };
        // Only hw is the pedal's own device; dmix is listed for output only and dsnoop for input
        // only.
        const Kind kinds[] = { { "hw", "Direct hardware device without any conversions", "", true },
                               { "plughw", "Hardware device with all software conversions", "", false },
                               { "front", "Front output / input", "", false },
                               { "dmix", "Direct sample mixing device", "Output", false },
                               { "dsnoop", "Direct sample snooping device", "Input", false } };

        const auto listed = listedPcms();
        auto find = [&] (const std::string& name) -> const Listed*
        {
            for (const auto& l : listed)
                if (l.name == name)
                    return &l;
            return nullptr;
        };
        // 4 cards × 5 kinds = 20 entries, plus default and null: 22.
        EXPECT_EQ (listed.size(), std::size (cards) * std::size (kinds) + 2) << "the cards' entries, default and null";
        ASSERT_NE (find ("default"), nullptr);
        Pcm defaultPcm ("default", SND_PCM_STREAM_PLAYBACK);
        EXPECT_EQ (defaultPcm.error, 0);

        for (const auto& card : cards)
        {
            // The pedal's own device is open for playback all along: a decoy that were the same
            // device would be refused (-EBUSY) or would count as a second handle.
            const std::string hw = std::string ("hw:CARD=") + card.id + ",DEV=0";
            Pcm pedalPlayback (hw, SND_PCM_STREAM_PLAYBACK);
            ASSERT_EQ (pedalPlayback.error, 0) << hw;
            // The hw playback handle is held through the whole kinds loop, so the count starts at
            // 1 for each kind's checks.
            ASSERT_EQ (sim().open_count (card.pedal), 1) << hw << " is " << card.pedal;

            for (const auto& kind : kinds)
            {
                const std::string name = std::string (kind.prefix) + ":CARD=" + card.id + ",DEV=0";
                SCOPED_TRACE (name);
                const auto* entry = find (name);
                ASSERT_NE (entry, nullptr);
                EXPECT_EQ (entry->description, std::string (card.name) + ", USB Audio\n" + kind.description);
                EXPECT_EQ (entry->ioid, kind.ioid);

                const std::string ioid = kind.ioid;
                // Capture is tried on every kind but dmix: through hw it is the pedal's second
                // handle (count 2), and through a decoy the count stays at 1. Playback is tried on
                // the decoys but dsnoop and must open while the pedal's playback is held. Each Pcm
                // closes at its block's end, so the count is back at 1 before the next open.
                if (ioid != "Output")
                {
                    Pcm capture (name, SND_PCM_STREAM_CAPTURE);
                    EXPECT_EQ (capture.error, 0);
                    EXPECT_EQ (sim().open_count (card.pedal), kind.isThePedal ? 2 : 1);
                }
                if (ioid != "Input" && ! kind.isThePedal)
                {
                    Pcm playback (name, SND_PCM_STREAM_PLAYBACK);
                    EXPECT_EQ (playback.error, 0);
                    EXPECT_EQ (sim().open_count (card.pedal), 1);
                }
            }
        }

        // The other ways to name a card's device, and what no card has.
        struct Alias
        {
            const char* name;
            const char* pedal;
            int error;
        };
        // Card numbers follow the cards' order: 0 is the first, 2 the third, and "3,0" is device 0
        // of the fourth. DEV=1 and an unknown card are refused with -ENOENT.
        const Alias aliases[] = { { "hw:0", "TVL-1A2B", 0 },
                                  { "hw:TVL00FF", "TVL-00FF", 0 },
                                  { "hw:2", "TVL-5E5E#0", 0 },
                                  { "hw:CARD=TVL5E5E_1", "TVL-5E5E#1", 0 },
                                  { "hw:3,0", "TVL-5E5E#1", 0 },
                                  { "hw:CARD=TVL1A2B,DEV=1", nullptr, -ENOENT },
                                  { "hw:CARD=TVL9999,DEV=0", nullptr, -ENOENT },
                                  { "front:CARD=TVL9999,DEV=0", nullptr, -ENOENT } };
        for (const auto& alias : aliases)
        {
            SCOPED_TRACE (alias.name);
            // Failed opens are expected here, so alsa-lib's messages are silenced.
            QuietAlsa quiet;
            Pcm capture (alias.name, SND_PCM_STREAM_CAPTURE);
            EXPECT_EQ (capture.error, alias.error);
            if (alias.pedal != nullptr)
            {
                // The capture is still open here, so a name that reaches a pedal shows exactly one
                // handle on it.
                EXPECT_EQ (sim().open_count (alias.pedal), 1);
            }
        }
    }

    //==============================================================================================
    TEST_F (AlsaBench, TakesOnly48kStereoInWholePeriodsOf16Frames)
    {
        Pcm pcm ("hw:CARD=TVL1A2B,DEV=0", SND_PCM_STREAM_PLAYBACK);
        ASSERT_EQ (pcm.error, 0);
        snd_pcm_t* p = pcm.handle;
        snd_pcm_hw_params_t* any = nullptr;
        snd_pcm_hw_params_alloca (&any);
        // any is the full configuration space; each test_* call only asks and leaves it unchanged,
        // so every case is judged against the same space.
        ASSERT_GE (snd_pcm_hw_params_any (p, any), 0);

        using Check = std::function<int (snd_pcm_hw_params_t*)>;
        struct Case
        {
            const char* what;
            Check test;
            bool accepted;
        };
        auto rateOf = [p] (unsigned int r)
        { return [p, r] (snd_pcm_hw_params_t* hw) { return snd_pcm_hw_params_test_rate (p, hw, r, 0); }; };
        auto channels = [p] (unsigned int c)
        { return [p, c] (snd_pcm_hw_params_t* hw) { return snd_pcm_hw_params_test_channels (p, hw, c); }; };
        auto format = [p] (snd_pcm_format_t f)
        { return [p, f] (snd_pcm_hw_params_t* hw) { return snd_pcm_hw_params_test_format (p, hw, f); }; };
        auto access = [p] (snd_pcm_access_t a)
        { return [p, a] (snd_pcm_hw_params_t* hw) { return snd_pcm_hw_params_test_access (p, hw, a); }; };
        auto period = [p] (snd_pcm_uframes_t f)
        { return [p, f] (snd_pcm_hw_params_t* hw) { return snd_pcm_hw_params_test_period_size (p, hw, f, 0); }; };
        auto periods = [p] (unsigned int n)
        { return [p, n] (snd_pcm_hw_params_t* hw) { return snd_pcm_hw_params_test_periods (p, hw, n, 0); }; };
        // The period cases probe multiples of 16: 32, 1008 = 63 · 16 and 4096 are taken, while 16,
        // 250 (not a multiple) and 4112 = 4096 + 16 are refused. Of period counts, 2 and 8 are
        // taken and 1 and 9 refused.
        const Case cases[] = {
            { "48000 Hz", rateOf (48000), true },
            { "44100 Hz", rateOf (44100), false },
            { "96000 Hz", rateOf (96000), false },
            { "2 channels", channels (2), true },
            { "1 channel", channels (1), false },
            { "4 channels", channels (4), false },
            { "S32_LE", format (SND_PCM_FORMAT_S32_LE), true },
            { "FLOAT_LE", format (SND_PCM_FORMAT_FLOAT_LE), true },
            { "S16_LE", format (SND_PCM_FORMAT_S16_LE), false },
            { "S24_3LE", format (SND_PCM_FORMAT_S24_3LE), false },
            { "FLOAT64_LE", format (SND_PCM_FORMAT_FLOAT64_LE), false },
            { "read/write interleaved", access (SND_PCM_ACCESS_RW_INTERLEAVED), true },
            { "read/write non-interleaved", access (SND_PCM_ACCESS_RW_NONINTERLEAVED), false },
            { "mmap interleaved", access (SND_PCM_ACCESS_MMAP_INTERLEAVED), false },
            { "period of 32", period (32), true },
            { "period of 1008", period (1008), true },
            { "period of 4096", period (4096), true },
            { "period of 16", period (16), false },
            { "period of 250", period (250), false },
            { "period of 4112", period (4112), false },
            { "2 periods", periods (2), true },
            { "8 periods", periods (8), true },
            { "1 period", periods (1), false },
            { "9 periods", periods (9), false },
        };
        for (const auto& c : cases)
            EXPECT_EQ (c.test (any) == 0, c.accepted) << c.what;

        // Asked for what it cannot do, it offers the nearest it can, and that setup holds.
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca (&hw);
        ASSERT_GE (snd_pcm_hw_params_any (p, hw), 0);
        unsigned int r = 44100;
        // Asking near 44100 gives 48000; a period near 250 must come back as a multiple of 16
        // within 16 of it, so 240 or 256, and the whole setup must then install.
        ASSERT_EQ (snd_pcm_hw_params_set_rate_near (p, hw, &r, nullptr), 0);
        EXPECT_EQ (r, 48000u);
        snd_pcm_uframes_t frames = 250;
        ASSERT_EQ (snd_pcm_hw_params_set_period_size_near (p, hw, &frames, nullptr), 0);
        EXPECT_EQ (frames % 16, 0u) << frames;
        EXPECT_LE (std::labs ((long) frames - 250), 16);
        ASSERT_EQ (snd_pcm_hw_params_set_format (p, hw, SND_PCM_FORMAT_S32_LE), 0);
        EXPECT_EQ (snd_pcm_hw_params (p, hw), 0);
    }

    //==============================================================================================
    TEST_F (AlsaBench, ABlockingReadReturnsOnceItsFramesAreThere)
    {
        // Reads of a period off the period grid: each finds part of its frames there already
        // (alsa-lib takes them) and has to wait for the rest only, not for a whole period more.
        StreamSetup setup;
        setup.periods = 8;
        // Opened through the plug-in's own device name with a pedal key; 8 periods give a
        // 2048-frame buffer.
        Pcm capture ("tvlsim:PEDAL=TVL-4EAD", SND_PCM_STREAM_CAPTURE);
        ASSERT_EQ (capture.error, 0);
        ASSERT_EQ (configure (capture.handle, setup), 0);
        ASSERT_EQ (snd_pcm_start (capture.handle), 0);
        std::vector<double> captured;
        // A first read of 100 frames puts each later 256-frame read 100 frames off the period
        // grid.
        ASSERT_EQ (readFrames (capture.handle, setup.format, 100, captured), 100);

        std::vector<snd_pcm_sframes_t> leftOver;
        for (int i = 0; i < 24; ++i)
        {
            ASSERT_EQ (readFrames (capture.handle, setup.format, setup.period, captured),
                       (snd_pcm_sframes_t) setup.period);
            // avail right after a read counts frames that arrived beyond what that read took.
            leftOver.push_back (snd_pcm_avail (capture.handle));
        }
        std::sort (leftOver.begin(), leftOver.end());
        // The median, element 12 of the 24 sorted, ignores a few late wakeups on a busy machine;
        // under 96 frames is two 48-frame packets.
        EXPECT_LT (leftOver[leftOver.size() / 2], 2 * packet)
            << "frames there already when a read returned: it returned late";
    }

    //==============================================================================================
    TEST_F (AlsaBench, EachDirectionOpensOnceAndNotWhileBusy)
    {
        const std::string name = "hw:CARD=TVL00FF,DEV=0";
        const char* pedal = "TVL-00FF";
        QuietAlsa quiet;
        {
            Pcm playback (name, SND_PCM_STREAM_PLAYBACK);
            Pcm capture (name, SND_PCM_STREAM_CAPTURE);
            ASSERT_EQ (playback.error, 0);
            ASSERT_EQ (capture.error, 0);
            // Each direction is exclusive: a second open of either, by name or by card number 1
            // (the second card), is -EBUSY, and the two held handles make the count 2. Closing
            // both at the block's end brings it to 0.
            EXPECT_EQ (Pcm (name, SND_PCM_STREAM_PLAYBACK).error, -EBUSY);
            EXPECT_EQ (Pcm (name, SND_PCM_STREAM_CAPTURE).error, -EBUSY);
            EXPECT_EQ (Pcm ("hw:1", SND_PCM_STREAM_CAPTURE).error, -EBUSY) << "the same card by number";
            EXPECT_EQ (sim().open_count (pedal), 2);
        }
        EXPECT_EQ (sim().open_count (pedal), 0);

        // While busy is set, opens in both directions are refused with -EBUSY; once it is cleared,
        // they succeed again.
        ASSERT_EQ (sim().set_busy (pedal, 1), 0);
        EXPECT_EQ (Pcm (name, SND_PCM_STREAM_PLAYBACK).error, -EBUSY);
        EXPECT_EQ (Pcm (name, SND_PCM_STREAM_CAPTURE).error, -EBUSY);
        ASSERT_EQ (sim().set_busy (pedal, 0), 0);
        EXPECT_EQ (Pcm (name, SND_PCM_STREAM_PLAYBACK).error, 0);

        EXPECT_EQ (sim().set_busy ("TVL-0000", 1), -1) << "a pedal never opened";
    }

    //==============================================================================================
    struct RoundTripCase
    {
        const char* pcm;
        const char* pedal;
        snd_pcm_format_t format;
        // Frames from the impulse's playback frame to its echo in capture, shift aside.
        long delay;
        // A drive above 0 selects the tanh model; 0 expects the samples back unchanged.
        double drive;
    };

    // gtest prints the parameter through this, so a failure names the device string.
    void PrintTo (const RoundTripCase& c, std::ostream* os)
    {
        *os << c.pcm;
    }

    class RoundTrip : public AlsaBench,
                      public ::testing::WithParamInterface<RoundTripCase>
    {
    };

    TEST_P (RoundTrip, ComesBackAfterPreRollPlusDelayEveryTime)
    {
        const auto& c = GetParam();
        StreamSetup setup;
        setup.format = c.format;
        const Plan run;
        // With a drive d > 0 the model is tanh(d·x) / tanh(d), which maps 1 to 1: for d = 4, 0.5
        // becomes tanh 2 / tanh 4 ≈ 0.9647. With 0 it is the identity.
        auto model = [&] (double x) { return c.drive > 0 ? std::tanh (c.drive * x) / std::tanh (c.drive) : x; };
        // One retry budget covers all five reopens.
        int retries = xrunRetries, startedTogether = 0;

        for (int reopen = 0; reopen < 5; ++reopen)
        {
            SCOPED_TRACE ("reopen " + std::to_string (reopen));
            const auto outcome = runWithRetries (c.pcm, c.pedal, setup, run, retries);
            ASSERT_EQ (outcome.error, 0) << snd_strerror (outcome.error);
            // The pre-roll was written before the start, so the plug-in consumed nothing before
            // data was there.
            EXPECT_EQ (outcome.consumedBeforeWritten, 0);
            expectEcho (outcome, c.delay, model);

            // Playback frames count the pre-roll, so this is pre-roll + delay after the capture
            // frame the loop was at when it wrote the impulse. A start that a busy machine delays
            // past the first packet begins a packet later, and the echo with it (checked above).
            if (outcome.startedTogether())
            {
                ++startedTogether;
                EXPECT_EQ (outcome.playbackStart, outcome.captureStart) << "started in the same frame";
                EXPECT_EQ (findEcho (outcome.captured).frame - outcome.impulseWrittenAt, c.delay);
            }
            // With no drive, the samples must come back unchanged, compared exactly.
            if (c.drive <= 0)
            {
                const auto echo = findEcho (outcome.captured);
                EXPECT_EQ (echo.left, impulseLeft) << "bit-exact";
                EXPECT_EQ (echo.right, impulseRight) << "bit-exact";
            }
        }
        // At least one of the five runs must have started together, so the exact-frame check above
        // ran at least once.
        EXPECT_GT (startedTogether, 0);
    }

    // The JITTER case must still come back exactly at DELAY=100. The name generator drops the
    // first four characters of the pedal key, naming the instances 1A2B, D100 and D41E.
    INSTANTIATE_TEST_SUITE_P (Pedals, RoundTrip,
                              ::testing::Values (RoundTripCase { "hw:CARD=TVL1A2B,DEV=0", "TVL-1A2B",
                                                                 SND_PCM_FORMAT_S32_LE, 64, 0.0 },
                                                 RoundTripCase { "tvlsim:PEDAL=TVL-D100,DELAY=100,JITTER=800",
                                                                 "TVL-D100", SND_PCM_FORMAT_FLOAT_LE, 100, 0.0 },
                                                 RoundTripCase { "tvlsim:PEDAL=TVL-D41E,DRIVE=4", "TVL-D41E",
                                                                 SND_PCM_FORMAT_S32_LE, 64, 4.0 }),
                              [] (const auto& info) { return std::string (info.param.pedal).substr (4); });

    // The model for pedals without drive.
    const auto identity = [] (double x) { return x; };

    //==============================================================================================
    TEST_F (AlsaBench, PlaybackStartedEmptyPlaysSilenceFirstAndRunsBehind)
    {
        const std::string name = "tvlsim:PEDAL=TVL-E0E0";
        const char* pedal = "TVL-E0E0";
        const StreamSetup setup;
        int retries = xrunRetries;

        Plan late;
        // The pre-roll is written at loop index 1, after two reads, so both directions start
        // empty; the impulse at index 2 lands at playback frame 512.
        late.readsBeforePreRoll = 2;
        snd_pcm_sframes_t availBeforeWriting = -1;
        snd_pcm_state_t stateBeforeWriting = SND_PCM_STATE_OPEN;
        Outcome outcome;
        do
        {
            Duplex duplex (name, pedal, setup);
            ASSERT_EQ (duplex.error, 0);
            // Set anew for each attempt, since it captures that attempt's duplex by reference; it
            // records playback's free space and state just before the first write.
            late.beforePreRoll = [&]
            {
                availBeforeWriting = snd_pcm_avail (duplex.playback.handle);
                stateBeforeWriting = snd_pcm_state (duplex.playback.handle);
            };
            outcome = runRoundTrip (duplex, late);
        } while (runAgainAfterXrun (outcome.error, retries));

        ASSERT_EQ (outcome.error, 0) << snd_strerror (outcome.error);
        EXPECT_EQ (stateBeforeWriting, SND_PCM_STATE_RUNNING) << "no xrun for the empty buffer";
        // The full buffer, 256 · 4 = 1024 frames, still free when the first write comes.
        EXPECT_EQ (availBeforeWriting, (snd_pcm_sframes_t) (setup.period * setup.periods))
            << "nothing taken from the buffer";
        // Running empty, playback consumed at least the 512 frames of the two periods read, in
        // whole 48-frame packets. For example, 528 consumed puts the echo at 512 + 64 + 528 = 1104
        // when the starts coincide.
        EXPECT_GE (outcome.consumedBeforeWritten, 2 * (long long) setup.period)
            << "the two periods read before the first write, at least";
        EXPECT_EQ (outcome.consumedBeforeWritten % packet, 0);
        expectEcho (outcome, 64, identity);
        if (outcome.startedTogether())
        {
            EXPECT_EQ (findEcho (outcome.captured).frame - outcome.impulseWrittenAt, 64 + outcome.consumedBeforeWritten)
                << "late by what was consumed";
        }

        // The next start, with a pre-roll, is on time again.
        const auto onTime = runWithRetries (name, pedal, setup, Plan {}, retries);
        ASSERT_EQ (onTime.error, 0) << snd_strerror (onTime.error);
        EXPECT_EQ (onTime.consumedBeforeWritten, 0);
        expectEcho (onTime, 64, identity);
    }

    //==============================================================================================
    TEST_F (AlsaBench, AnApplicationFallingBehindGetsAnXrunInThatDirectionOnly)
    {
        StreamSetup setup;
        // 8 periods of 256 give a 2048-frame buffer.
        setup.periods = 8;
        const std::vector<double> silence (setup.period * 2, 0.0);
        const auto bufferPeriods = (int) setup.periods;
        struct Case
        {
            const char* what;
            bool playbackFallsBehind;
        };
        for (const auto& c : { Case { "playback not written", true }, Case { "capture not read", false } })
        {
            SCOPED_TRACE (c.what);
            int retries = xrunRetries;
            for (;;)
            {
                Duplex duplex ("tvlsim:PEDAL=TVL-BE41", "TVL-BE41", setup);
                ASSERT_EQ (duplex.error, 0);
                // Two periods of silence go in before the start; in the playback case nothing more
                // is written, so those 512 frames run out.
                ASSERT_EQ (writeFrames (duplex.playback.handle, setup.format, silence),
                           (snd_pcm_sframes_t) setup.period);
                ASSERT_EQ (writeFrames (duplex.playback.handle, setup.format, silence),
                           (snd_pcm_sframes_t) setup.period);
                ASSERT_EQ (snd_pcm_start (duplex.playback.handle), 0);
                ASSERT_EQ (snd_pcm_start (duplex.capture.handle), 0);

                // The other direction keeps up, for twice the buffer's time.
                std::vector<double> captured;
                snd_pcm_sframes_t kept = 0;
                // 16 periods, twice the buffer's time: playback runs dry after 512 frames, or
                // capture fills its 2048 frames unread, well within it. The direction kept up
                // blocks on each transfer, so the loop runs on the device clock.
                for (int i = 0; i < 2 * bufferPeriods && kept >= 0; ++i)
                {
                    kept = c.playbackFallsBehind
                             ? readFrames (duplex.capture.handle, setup.format, setup.period, captured)
                             : writeFrames (duplex.playback.handle, setup.format, silence);
                    if (kept != (snd_pcm_sframes_t) setup.period)
                        kept = kept < 0 ? kept : -EPIPE;   // a short transfer ends in an xrun
                }
                // An xrun in the direction that was kept up comes from the machine, so that run is
                // made again.
                if (runAgainAfterXrun ((int) kept, retries))
                    continue;
                ASSERT_EQ (kept, (snd_pcm_sframes_t) setup.period) << snd_strerror ((int) kept);

                auto* behind = c.playbackFallsBehind ? duplex.playback.handle : duplex.capture.handle;
                auto* keptUp = c.playbackFallsBehind ? duplex.capture.handle : duplex.playback.handle;
                // The side behind reports -EPIPE and XRUN while the side kept up is still running
                // with avail at or above 0; the next transfer on the side behind fails with
                // -EPIPE.
                EXPECT_EQ (snd_pcm_avail (behind), -EPIPE);
                EXPECT_EQ (snd_pcm_state (behind), SND_PCM_STATE_XRUN);
                EXPECT_GE (snd_pcm_avail (keptUp), 0);
                EXPECT_EQ (snd_pcm_state (keptUp), SND_PCM_STATE_RUNNING);
                const auto next = c.playbackFallsBehind ? writeFrames (behind, setup.format, silence)
                                                        : readFrames (behind, setup.format, setup.period, captured);
                EXPECT_EQ (next, -EPIPE);
                break;
            }
        }
    }

    //==============================================================================================
    TEST_F (AlsaBench, UnplugFailsEverythingUntilReplugged)
    {
        const std::string name = "tvlsim:PEDAL=TVL-0B0B";
        const char* pedal = "TVL-0B0B";
        StreamSetup setup;
        setup.periods = 8;   // room for a busy machine: the point is the unplug, not an xrun
        // The pedal is opened and closed once before its generation is read; before any replug it
        // is 0.
        const int generation = [&]
        {
            Pcm first (name, SND_PCM_STREAM_CAPTURE);
            return sim().generation (pedal);
        }();
        EXPECT_EQ (generation, 0);

        {
            Duplex duplex (name, pedal, setup);
            ASSERT_EQ (duplex.error, 0);
            std::vector<double> silence (setup.period * 2, 0.0);
            ASSERT_EQ (writeFrames (duplex.playback.handle, setup.format, silence), (snd_pcm_sframes_t) setup.period);
            ASSERT_EQ (writeFrames (duplex.playback.handle, setup.format, silence), (snd_pcm_sframes_t) setup.period);
            ASSERT_EQ (snd_pcm_start (duplex.playback.handle), 0);
            ASSERT_EQ (snd_pcm_start (duplex.capture.handle), 0);

            // Capture reads on a thread of its own, waiting in poll for each period.
            auto reader = std::async (std::launch::async,
                                      [&]
                                      {
                                          std::vector<double> captured;
                                          for (;;)
                                          {
                                              const auto got = readFrames (duplex.capture.handle, setup.format,
                                                                           setup.period, captured);
                                              if (got < 0)
                                                  return (int) got;
                                          }
                                      });
            // Ten periods are written while the reader runs: 512 queued plus 2560 more exceeds the
            // 2048-frame buffer, so these writes block and follow the device clock.
            for (int i = 0; i < 10; ++i)
                ASSERT_EQ (writeFrames (duplex.playback.handle, setup.format, silence),
                           (snd_pcm_sframes_t) setup.period);
            ASSERT_EQ (sim().unplug (pedal), 0);

            // The blocked read has two seconds to wake after the unplug.
            ASSERT_EQ (reader.wait_for (std::chrono::seconds (2)), std::future_status::ready)
                << "the blocked read woke";
            EXPECT_EQ (reader.get(), -ENODEV);

            std::vector<double> captured;
            using Call = std::function<int (snd_pcm_t*)>;
            const struct
            {
                const char* what;
                bool playback;
                Call call;
            } calls[] = {
                { "write", true, [&] (snd_pcm_t* p) { return (int) writeFrames (p, setup.format, silence); } },
                { "read", false,
                  [&] (snd_pcm_t* p) { return (int) readFrames (p, setup.format, setup.period, captured); } },
                { "wait", true, [] (snd_pcm_t* p) { return snd_pcm_wait (p, 1000); } },
                { "wait", false, [] (snd_pcm_t* p) { return snd_pcm_wait (p, 1000); } },
                { "prepare", true, [] (snd_pcm_t* p) { return snd_pcm_prepare (p); } },
                { "start", false, [] (snd_pcm_t* p) { return snd_pcm_start (p); } },
                { "drop", false, [] (snd_pcm_t* p) { return snd_pcm_drop (p); } },
            };
            // After the unplug every listed call returns -ENODEV in the given direction, and both
            // handles report DISCONNECTED.
            for (const auto& call : calls)
                EXPECT_EQ (call.call (call.playback ? duplex.playback.handle : duplex.capture.handle), -ENODEV)
                    << call.what << (call.playback ? " (playback)" : " (capture)");
            EXPECT_EQ (snd_pcm_state (duplex.playback.handle), SND_PCM_STATE_DISCONNECTED);
            EXPECT_EQ (snd_pcm_state (duplex.capture.handle), SND_PCM_STATE_DISCONNECTED);

            // New opens fail too, the old handles no longer count, and the generation stays the
            // same until the replug raises it by one.
            EXPECT_EQ (Pcm (name, SND_PCM_STREAM_PLAYBACK).error, -ENODEV);
            EXPECT_EQ (Pcm (name, SND_PCM_STREAM_CAPTURE).error, -ENODEV);
            EXPECT_EQ (sim().open_count (pedal), 0) << "the old handles are no longer the pedal's";
            EXPECT_EQ (sim().generation (pedal), generation);

            // Plugged in again, the pedal opens afresh, old handles or not; they stay dead.
            ASSERT_EQ (sim().replug (pedal), 0);
            EXPECT_EQ (sim().generation (pedal), generation + 1);
            int retries = xrunRetries;
            // A fresh Duplex on the replugged pedal makes the round trip with a delay of 64, while
            // the old handles, still open in this scope, keep failing; leaving the scope closes
            // them and the count reads 0.
            const auto outcome = runWithRetries (name, pedal, setup, Plan {}, retries);
            ASSERT_EQ (outcome.error, 0) << snd_strerror (outcome.error);
            expectEcho (outcome, 64, identity);
            EXPECT_EQ (writeFrames (duplex.playback.handle, setup.format, silence), -ENODEV);
            EXPECT_EQ (readFrames (duplex.capture.handle, setup.format, setup.period, captured), -ENODEV);
        }
        EXPECT_EQ (sim().open_count (pedal), 0);
    }

    //==============================================================================================
    TEST_F (AlsaBench, StallIsAnXrunBothWaysAndPrepareRecovers)
    {
        const std::string name = "tvlsim:PEDAL=TVL-57A1";
        const char* pedal = "TVL-57A1";
        const StreamSetup setup;
        const std::vector<double> silence (setup.period * 2, 0.0);
        // 256 · 4 · 1000 / 48000 = 21 ms after integer division (21.3); the stall is 5 · 21 = 105,
        // five times that.
        const auto bufferTimeMs = (int) (setup.period * setup.periods * 1000 / 48000);
        int retries = xrunRetries;
        Outcome warmUp, after;
        do
        {
            Duplex duplex (name, pedal, setup);
            ASSERT_EQ (duplex.error, 0);
            // A warm-up of four periods with no impulse gets both streams running before the
            // stall.
            Plan before;
            before.impulsePeriod = -1;
            before.periods = 4;
            warmUp = runRoundTrip (duplex, before);
            // continue in a do-while jumps to its condition, so a warm-up xrun is retried from the
            // same budget.
            if (warmUp.error < 0)
                continue;

            ASSERT_EQ (sim().stall (pedal, 5 * bufferTimeMs), 0);
            std::vector<double> captured;
            // After the stall both directions are in xrun: a transfer returns -EPIPE and both
            // states read XRUN.
            EXPECT_EQ (readFrames (duplex.capture.handle, setup.format, setup.period, captured), -EPIPE);
            EXPECT_EQ (writeFrames (duplex.playback.handle, setup.format, silence), -EPIPE);
            EXPECT_EQ (snd_pcm_state (duplex.capture.handle), SND_PCM_STATE_XRUN);
            EXPECT_EQ (snd_pcm_state (duplex.playback.handle), SND_PCM_STATE_XRUN);

            // snd_pcm_prepare readies each handle for a new start; the default plan then runs on
            // the same handles, and the echo must be back at 64.
            ASSERT_EQ (snd_pcm_prepare (duplex.playback.handle), 0);
            ASSERT_EQ (snd_pcm_prepare (duplex.capture.handle), 0);
            after = runRoundTrip (duplex, Plan {});
        } while (runAgainAfterXrun (warmUp.error < 0 ? warmUp.error : after.error, retries));

        ASSERT_EQ (warmUp.error, 0) << snd_strerror (warmUp.error);
        ASSERT_EQ (after.error, 0) << snd_strerror (after.error);
        expectEcho (after, 64, identity);
    }

    //==============================================================================================
    /** A packet boundary seen through alsa-lib: the capture position went up to `position` between
        two queries, so the boundary's time lies in (after, before]. */
    struct Crossing
    {
        // -1 means no crossing was found; an error returns a Crossing in this state.
        long long position = -1;
        // Monotonic nanoseconds.
        long long after = 0, before = 0;

        long long width() const { return before - after; }
        double middle() const { return 0.5 * (double) (after + before); }
    };

    /** What watching the capture position found besides the crossings. */
    struct Watch
    {
        int positionsOffPacket = 0;
        int timesInCrossing = 0, timesOutOfCrossing = 0;   // tvsim_position_time's times against what alsa-lib showed
    };

    /** Watches the capture position (frames read + avail) closely for a while; the crossing seen
        most precisely. Reads on when the buffer fills. */
    Crossing watchCrossings (snd_pcm_t* capture, snd_pcm_format_t format, const char* pedal, long long& framesRead,
                             long long captureStart, Watch& watch)
    {
        Crossing best;
        long long lastPosition = -1, lastQuery = 0;
        int crossings = 0;
        std::vector<double> scratch;
        // Watches for at most 150 ms, and stops sooner once 40 crossings are seen and the best is
        // narrower than 20 µs.
        const long long until = monotonicNs() + 150000000LL;
        while (monotonicNs() < until && (crossings < 40 || best.width() > 20000))
        {
            // Each query is timed on both sides: t0 of the query that last saw the old position
            // and t1 of the one that sees the new one bracket the crossing.
            const long long t0 = monotonicNs();
            const auto avail = snd_pcm_avail (capture);
            const long long t1 = monotonicNs();
            // An error ends the watch with an empty Crossing, and the caller's position check
            // fails.
            if (avail < 0)
                return {};
            const long long position = framesRead + avail;
            // Counts positions that are not on a 48-frame packet boundary.
            watch.positionsOffPacket += position % packet != 0;
            if (lastPosition >= 0 && position != lastPosition)
            {
                const Crossing c { position, lastQuery, t1 };
                // The time the plug-in gives for this position, if it is still current, is when
                // the position was reached: after the last query that did not see it, and no
                // later than the one that did.
                long long frame = -1, time = -1;
                // The plug-in's frame numbers are offset from the watched position by
                // captureStart. Only a return of 1 with this very frame is compared with the
                // bracket.
                if (sim().position_time (pedal, &frame, &time) == 1 && frame == captureStart + position)
                {
                    if (time > c.after && time <= c.before)
                        ++watch.timesInCrossing;
                    else
                        ++watch.timesOutOfCrossing;
                }
                // The first crossing seeds best; later ones replace it only when narrower.
                if (crossings++ == 0 || c.width() < best.width())
                    best = c;
            }
            lastPosition = position;
            lastQuery = t0;
            // Above 16384 frames, half of the clock test's 32768-frame buffer, the data is drained
            // so capture does not overrun. lastPosition is cleared because the read's duration
            // would widen the next bracket.
            if (avail > 16384)
            {
                scratch.clear();
                const auto got = readFrames (capture, format, (snd_pcm_uframes_t) avail, scratch);
                if (got < 0)
                    return {};
                framesRead += got;
                lastPosition = -1;
            }
        }
        return best;
    }

    TEST_F (AlsaBench, ClockRunsAtItsOffsetInMonotonicTime)
    {
        const char* pedal = "TVL-C10C";
        StreamSetup setup;
        // 4096 × 8 = 32768 frames, about 683 ms, so the slow polling below never overruns.
        setup.period = 4096;
        setup.periods = 8;
        Pcm capture ("tvlsim:PEDAL=TVL-C10C,PPM=-200", SND_PCM_STREAM_CAPTURE);
        ASSERT_EQ (capture.error, 0);
        ASSERT_EQ (configure (capture.handle, setup), 0);
        ASSERT_EQ (snd_pcm_start (capture.handle), 0);
        long long captureStart = -1;
        // captureStart is the plug-in's frame at capture's start, needed to match position_time's
        // frames to watched positions.
        ASSERT_EQ (sim().start_frames (pedal, nullptr, &captureStart), 0);

        long long framesRead = 0;
        Watch watch;
        // Sleeps 50 ms (2400 frames) and drains what is there, so the buffer never fills during
        // the time between the two watches.
        auto keepReading = [&] (long long ms)
        {
            std::vector<double> scratch;
            const long long until = monotonicNs() + ms * 1000000LL;
            while (monotonicNs() < until)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
                const auto avail = snd_pcm_avail (capture.handle);
                ASSERT_GE (avail, 0) << snd_strerror ((int) avail);
                scratch.clear();
                ASSERT_EQ (readFrames (capture.handle, setup.format, (snd_pcm_uframes_t) avail, scratch), avail);
                framesRead += avail;
            }
        };
        auto measurePpm = [&] (long long ms, double expectedPpm)
        {
            const auto a = watchCrossings (capture.handle, setup.format, pedal, framesRead, captureStart, watch);
            keepReading (ms);
            const auto b = watchCrossings (capture.handle, setup.format, pedal, framesRead, captureStart, watch);
            ASSERT_GE (a.position, 0);
            ASSERT_GE (b.position, 0);
            ASSERT_LT (a.width(), 50000) << "no precise look at a packet boundary";
            ASSERT_LT (b.width(), 50000) << "no precise look at a packet boundary";

            // The rate comes from the middles of two crossings: for example, 47,990 frames over
            // exactly 1 s is (47990 / 48000 − 1) · 1e6 ≈ −208 ppm. The uncertainty is half the two
            // widths over the interval, so two 20 µs brackets over 1 s give 20 ppm and a tolerance
            // of 30 ppm.
            const double seconds = (b.middle() - a.middle()) * 1e-9;
            const double ppm = ((double) (b.position - a.position) / seconds / rate - 1.0) * 1e6;
            const double uncertainty = 0.5 * (double) (a.width() + b.width()) * 1e-9 / seconds * 1e6;
            EXPECT_NEAR (ppm, expectedPpm, 10.0 + uncertainty)
                << (b.position - a.position) << " frames in " << seconds << " s";
        };

        measurePpm (1000, -200.0);
        // The clock changes while capture runs, and the second measurement must follow it at +100
        // ppm.
        ASSERT_EQ (sim().set_clock (pedal, 100.0, 500.0), 0);
        measurePpm (2000, 100.0);
        // Across both watches every position was on a packet boundary, and every time the plug-in
        // gave for a current position fell inside its bracket.
        EXPECT_EQ (watch.positionsOffPacket, 0) << "the hardware pointer moves in whole packets, jitter or not";
        EXPECT_GT (watch.timesInCrossing, 0);
        EXPECT_EQ (watch.timesOutOfCrossing, 0) << "the position's time is when it was reached";
    }
}
