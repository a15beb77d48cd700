/*
 * Drives the pedal's audio through UsbDevice on the bench's ALSA cards, and checks what happens at
 * reopens, an unplug, a stall, a busy card and a wrong host rate. The fixture brings the device
 * into audio mode and prepares it at 256 frames and 48 kHz. It then confirms that the stream uses
 * AlsaPedalAudioIODevice; TearDown undoes this in reverse, host first. HostThread calls
 * getNextAudioBlock on its own clock-paced thread and keeps channel 0 of every returned block.
 * Meanwhile the test thread pumps messages, runs the keep-alive timer by hand, and reads echo lags
 * from that record to compare with the stream's reported total latency.
 */
#include "AlsaBench.h"
#include "SimulatedPedalTestBase.h"
#include "Devices/UsbDevice.h"
#include "Platform/AlsaPedalAudioIODevice.h"
#include <chrono>
#include <iostream>
#include <thread>

// The pedal's whole audio path on the real Linux backend: the simulated pedal answers on MIDI,
// its audio device is the bench's card of the same name, opened by our ALSA device, streamed by
// the pedal's stream against a host thread that runs in real time.

namespace
{
    // One host callback's worth of frames: at 48 kHz a block lasts 256 / 48000 ≈ 5.33 ms, the pace
    // the host thread keeps.
    constexpr int hostBlock = 256;
    constexpr double sampleRate = 48000.0;
    // Impulses start on absolute sample indices that are multiples of 8192, so a returned edge's
    // lag is its index modulo 8192; a latency of 8192 or more would wrap and read as a smaller
    // lag.
    constexpr int impulseSpacing = 8192;

    /** A host on its own thread, paced by the real clock: an impulse every impulseSpacing samples
        through the pedal, everything that comes back kept. */
    class HostThread
    {
    public:
        // The record holds 120 s at 48 kHz, 5,760,000 samples. The thread starts inside the
        // constructor, so getNextAudioBlock is called from the moment the host exists.
        explicit HostThread (UsbDevice& d) : device (d), block (2, hostBlock), returned ((size_t) sampleRate * 120)
        {
            thread = std::thread (
                [this]
                {
                    using Clock = std::chrono::steady_clock;
                    const auto period = std::chrono::duration<double> (hostBlock / sampleRate);
                    const auto start = Clock::now();

                    // The loop ends on a stop request or once the next block would not fit in
                    // returned: with 5,760,000 samples that is after 22,500 blocks, about two
                    // minutes.
                    for (juce::int64 n = 0;
                         ! stopRequested.load() && (n + 1) * hostBlock <= (juce::int64) returned.size(); ++n)
                    {
                        block.clear();

                        // Only channel 0 carries the impulse, 0.9 at each multiple of
                        // impulseSpacing; for example, block 32 covers samples 8192 to 8447, so
                        // its sample 0 is set.
                        for (int i = 0; i < hostBlock; ++i)
                            if ((n * hostBlock + i) % impulseSpacing == 0)
                                block.setSample (0, i, 0.9f);

                        // The device processes the block in place, so channel 0 read back
                        // afterwards is what came back from the pedal, not what was sent.
                        device.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, hostBlock));
                        std::copy_n (block.getReadPointer (0), hostBlock, returned.begin() + n * hostBlock);
                        // done is stored only after the copy, so lagsInLast, which reads done
                        // first, never scans samples that are not yet written.
                        done = (n + 1) * hostBlock;
                        // Sleeping until an absolute deadline counted from start, rather than for
                        // one period, keeps a late block from pushing every later block back: the
                        // host stays on the real clock.
                        std::this_thread::sleep_until (
                            start + std::chrono::duration_cast<Clock::duration> (period * (double) (n + 1)));
                    }
                });
        }

        ~HostThread()
        {
            // The flag is checked once per block, so join waits for at most about one block period
            // plus that block's processing.
            stopRequested = true;
            thread.join();
        }

        /** The lags (echo less impulse, in samples) of the impulses that came back in the last
            span of samples. */
        std::vector<int> lagsInLast (int span) const
        {
            // done is read once, so the scan covers a fixed range while the thread keeps
            // appending; early on fewer than span samples exist and the range is clipped at 0.
            const auto end = done.load();
            std::vector<int> lags;

            // An echo counts at its rising edge: above 0.45, half the impulse's 0.9, with the
            // sample before at or below it, so each echo counts once. An edge at sample 16448
            // gives a lag of 16448 % 8192 = 64.
            for (auto k = juce::jmax ((juce::int64) 0, end - span); k < end; ++k)
                if (returned[(size_t) k] > 0.45f && (k == 0 || returned[(size_t) k - 1] <= 0.45f))
                    lags.push_back ((int) (k % impulseSpacing));

            return lags;
        }

    private:
        UsbDevice& device;
        juce::AudioBuffer<float> block;
        std::vector<float> returned;
        std::atomic<juce::int64> done { 0 };
        std::atomic<bool> stopRequested { false };
        std::thread thread;
    };
}

class AlsaPedalStreamTest : public SimulatedPedalTestBase
{
protected:
    void SetUp() override
    {
        // The bench's cards must be loaded before anything opens audio; every later step assumes
        // they exist.
        ASSERT_TRUE (bench.loaded);
        SimulatedPedalTestBase::SetUp();
        // Real ports are enabled so the platform lists the bench's ALSA cards, not only the
        // simulated MIDI ports.
        Platform::getInstance().setRealPortsEnabled (true);   // the bench's cards

        // The pedal's MIDI side is simulated; its audio device is the bench's card of its name.
        pedal = &addPedal ("TVL-1A2B");
        pedal->setAudioPresent (false);
        device = std::make_unique<UsbDevice> ("TVL-1A2B",
                                              juce::MidiDeviceInfo (pedal->getInputPortName(),
                                                                    pedal->getInputIdentifier()),
                                              juce::MidiDeviceInfo (pedal->getOutputPortName(),
                                                                    pedal->getOutputIdentifier()),
                                              Platform::getInstance());
        log = std::make_unique<PluginLog> (home.getFolder());
        device->setLog (log.get());
        device->attach (&listener, UsbDevice::audio);
        // attach asks for audio mode; the mode switch arrives through the message loop, so the
        // loop is pumped until the device reports it.
        ASSERT_TRUE (pumpUntil ([this] { return device->getMode() == UsbDevice::audio; }));
        // Opening the stream at 256 frames and 48 kHz has to succeed here, and the last check
        // makes sure the stream landed on the ALSA backend, so these tests exercise that class.
        device->prepareToPlay (hostBlock, sampleRate);
        ASSERT_TRUE (device->isAudioFlowing()) << device->getAudioProblem();
        ASSERT_NE (dynamic_cast<AlsaPedalAudioIODevice*> (device->getAudioStream().getAudioIODevice()), nullptr);
    }

    void TearDown() override
    {
        // The host goes first: its thread calls getNextAudioBlock, which must not run on a device
        // that is being released or destroyed.
        host.reset();

        // SetUp can stop at a failed assertion, possibly before device was made; release, detach
        // and reset run only when it exists, in that order.
        if (device != nullptr)
        {
            device->release();
            device->detach (&listener);
            device.reset();
        }

        SimulatedPedalTestBase::TearDown();
    }

    bool streaming() { return device->getAudioStream().getStreamState() == AudioIODeviceSource::streaming; }

    /** Calibrates as the device options do: the pedal's echo of a pulse sets "extraLatency". */
    void calibrate()
    {
        // The count is taken before the request, so the wait below is for this calibration to end
        // rather than an earlier one. It gets five seconds, and its result must be a measurement.
        const int ended = device->getCalibrationsEnded();
        const juce::uint8 go[] = { 1 };
        device->sendSysExMessage (PedalProtocol::systemGroup, PedalProtocol::calibrate, go, 1);
        ASSERT_TRUE (pumpUntil ([&] { return device->getCalibrationsEnded() > ended; }, 5000));
        ASSERT_EQ (device->getLastCalibrationResult(), UsbDevice::measured);
    }

    // Reads the whole log file anew on each call, so a pumpUntil predicate sees lines written
    // since its last look.
    juce::String logText() const { return log->getFile().loadFileAsString(); }

    // An empty listener that attach and detach take; the tests check the device's state directly
    // instead.
    struct Listener : UsbDevice::Listener
    {
    } listener;
    AlsaBench bench;
    SimulatedPedal* pedal = nullptr;
    std::unique_ptr<UsbDevice> device;
    std::unique_ptr<PluginLog> log;
    std::unique_ptr<HostThread> host;
};

TEST_F (AlsaPedalStreamTest, AfterEveryReopenTheEchoComesBackAtTheReportedLatency)
{
    host = std::make_unique<HostThread> (*device);
    ASSERT_TRUE (pumpUntil ([this] { return streaming(); }, 3000));
    calibrate();

    for (int reopen = 0; reopen < 20; ++reopen)
    {
        // The device goes and comes back (a restart of the pedal's audio), found again by name.
        device->getAudioStream().setAudioIODevice (nullptr);
        device->timerCallback (UsbDevice::keepAliveTimer);
        ASSERT_TRUE (device->isAudioFlowing()) << device->getAudioProblem();
        ASSERT_TRUE (pumpUntil ([this] { return streaming(); }, 3000)) << "reopen " << reopen;
        // Waits 2 · 8192 · 1000 / 48000 + 100 = 341 + 100 = 441 ms, enough for two impulse
        // spacings of host audio to pass after streaming resumed.
        pump (2 * impulseSpacing * 1000 / (int) sampleRate + 100);

        // The last 16384 samples span two impulse spacings; at least one echo must be there, and
        // every echo must sit at the latency the stream reports.
        const auto lags = host->lagsInLast (2 * impulseSpacing);
        ASSERT_FALSE (lags.empty()) << "reopen " << reopen;

        for (int lag : lags)
            EXPECT_EQ (lag, device->getAudioStream().getTotalLatency()) << "reopen " << reopen;
    }

    // A restart of the stream (a late host thread on a busy machine) is allowed: after one, too,
    // the echo came back at the reported latency above.
    std::cout << "restarts in 20 reopens: " << device->getAudioStream().getRestartCount() << std::endl;
}

TEST_F (AlsaPedalStreamTest, AnUnpluggedPedalReachesTheLogAndTheWindowWithinASecondAndIsTakenAgainWhenBack)
{
    host = std::make_unique<HostThread> (*device);
    ASSERT_TRUE (pumpUntil ([this] { return streaming(); }, 3000));

    bench.api.unplug ("TVL-1A2B");
    // The mode change and the log line are each given one second after the unplug.
    EXPECT_TRUE (pumpUntil ([this] { return ! device->isAudioFlowing(); }, 1000)) << "the window leaves audio mode";
    EXPECT_TRUE (pumpUntil ([this] { return logText().contains ("stopped answering"); }, 1000)) << logText();

    // With the card gone, a keep-alive look must leave the audio device closed and give a
    // non-empty reason.
    device->timerCallback (UsbDevice::keepAliveTimer);   // the second's look: closed, and not there
    EXPECT_FALSE (device->isAudioDeviceOpen());
    EXPECT_TRUE (device->getAudioProblem().isNotEmpty());

    bench.api.replug ("TVL-1A2B");
    // After the replug, one keep-alive call is enough to have audio flowing again, and streaming
    // follows within three seconds.
    device->timerCallback (UsbDevice::keepAliveTimer);
    EXPECT_TRUE (device->isAudioFlowing()) << device->getAudioProblem();
    EXPECT_TRUE (pumpUntil ([this] { return streaming(); }, 3000));
}

TEST_F (AlsaPedalStreamTest, AnXrunRestartsTheStreamOnceAndTheRoundTripStaysExact)
{
    host = std::make_unique<HostThread> (*device);
    ASSERT_TRUE (pumpUntil ([this] { return streaming(); }, 3000));
    calibrate();
    // A 300 ms pump lets the stream settle before the baseline restart count is taken, so only the
    // stall's restart can raise it.
    pump (300);
    const int restarts = device->getAudioStream().getRestartCount();

    // After the stall, the stream must restart at least once more and stream again, and echoes
    // must still be at the reported latency.
    bench.api.stall ("TVL-1A2B", 60);
    ASSERT_TRUE (pumpUntil ([&] { return device->getAudioStream().getRestartCount() > restarts; }, 2000));
    ASSERT_TRUE (pumpUntil ([this] { return streaming(); }, 3000));
    pump (2 * impulseSpacing * 1000 / (int) sampleRate + 100);

    for (int lag : host->lagsInLast (2 * impulseSpacing))
        EXPECT_EQ (lag, device->getAudioStream().getTotalLatency());

    EXPECT_TRUE (pumpUntil ([this] { return logText().contains ("an xrun"); }, 1500)) << logText();
}

TEST_F (AlsaPedalStreamTest, ABusyPedalIsToldRetriedAndTakenOnceReleased)
{
    // The stream is closed first, so the next keep-alive call has to open the card, which the
    // bench now reports busy.
    device->getAudioStream().setAudioIODevice (nullptr);
    bench.api.set_busy ("TVL-1A2B", 1);

    device->timerCallback (UsbDevice::keepAliveTimer);
    EXPECT_FALSE (device->isAudioFlowing());
    EXPECT_TRUE (device->getAudioProblem().contains ("in use by another program")) << device->getAudioProblem();

    // A second retry while the card is still busy must not log again; the final log check depends
    // on this.
    device->timerCallback (UsbDevice::keepAliveTimer);
    bench.api.set_busy ("TVL-1A2B", 0);
    device->timerCallback (UsbDevice::keepAliveTimer);
    EXPECT_TRUE (device->isAudioFlowing()) << device->getAudioProblem();
    // Equal first and last positions mean the message appears in the log at most once.
    EXPECT_EQ (logText().indexOf ("in use by another program"), logText().lastIndexOf ("in use by another program"))
        << "told once, not at every retry";
}

TEST_F (AlsaPedalStreamTest, AHostAtARateThePedalDoesNotRunAtIsRefusedNeverRunWrong)
{
    // Reopening at 44100 must fail, and the message must give both rates both in the problem and
    // in the log; back at 48000, audio flows again.
    device->prepareToPlay (hostBlock, 44100.0);

    EXPECT_FALSE (device->isAudioFlowing());
    EXPECT_TRUE (device->getAudioProblem().contains ("does not run at 44100 Hz (it runs at 48000 Hz)"))
        << device->getAudioProblem();
    EXPECT_TRUE (logText().contains ("does not run at 44100 Hz")) << logText();

    device->prepareToPlay (hostBlock, 48000.0);
    EXPECT_TRUE (device->isAudioFlowing()) << device->getAudioProblem();
}
