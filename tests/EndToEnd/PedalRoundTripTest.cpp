#include "SimulatedPedalTestBase.h"
#include "PluginProcessor.h"
#include "Simulator/VirtualTimeDriver.h"
#include "AudioThreadGuard.h"

// The whole audio path in virtual time: host blocks through the processor, the stream's two
// rings, the simulated pedal's device on its own clock, and back, against the dry path.

class PedalRoundTripTest : public SimulatedPedalTestBase
{
protected:
    void start (int hostBlock, int deviceBlock, int converterLatency, double ppm = 0.0, int announcedBlock = 0,
                int resampler = DeviceSettings::standardResampler)
    {
        SimulatedPedal::Options options;
        options.audio.converterLatency = converterLatency;
        options.audio.ppmOffset = ppm;
        pedal = &addPedal ("TVL-0C0D", options);

        processor = std::make_unique<ThornvaleAudioProcessor>();
        processor->getDeviceManager().scanForDevices();
        processor->getSession().setUsbDevice ("TVL-0C0D", UsbDevice::audio);
        device = processor->getDevice();
        ASSERT_NE (device, nullptr);
        ASSERT_TRUE (pumpUntil ([this] { return device->isAudioDeviceOpen(); }));
        device->getSettings().blockSize.setValue (deviceBlock, nullptr);
        device->getSettings().resampler.setValue (resampler, nullptr);

        VirtualTimeDriver::Options driverOptions;
        driver = std::make_unique<VirtualTimeDriver> (device->getAudioStream(), driverOptions);
        driver->hostProcess = [this] (juce::AudioBuffer<float>& block)
        {
            juce::MidiBuffer midi;
            const AudioThreadGuard audioThread;   // the host's block: no allocation, no lock
            processor->processBlock (block, midi);
        };
        AudioThreadGuard::resetCounts();
        processor->prepareToPlay (48000.0, announcedBlock > 0 ? announcedBlock : hostBlock);
        driver->prepare (48000.0, hostBlock);

        if (announcedBlock > 0)
        {
            // A host that announced a longer block than it sends: half a second of its real
            // blocks, then the processor's block watch plans for them.
            driver->run (0.6);
            processor->timerCallback (ThornvaleAudioProcessor::blockWatchTimer);
        }
    }

    void TearDown() override
    {
        if (AudioThreadGuard::hooksInstalled.load())
        {
            EXPECT_EQ (AudioThreadGuard::getAllocationCount(), 0) << "allocations inside the host's blocks";
            EXPECT_EQ (AudioThreadGuard::getLockCount(), 0) << "locks taken inside the host's blocks";
        }

        driver.reset();
        processor.reset();
        SimulatedPedalTestBase::TearDown();
    }

    /** Runs the calibration as the device options do, in virtual time; returns "extraLatency". */
    int calibrate()
    {
        const juce::uint8 go[] = { 1 };
        device->sendSysExMessage (PedalProtocol::systemGroup, PedalProtocol::calibrate, go, 1);
        pumpUntil ([this] { return device->getLatencyDetector().getState() != AudioLatencyDetector::off; });

        for (int step = 0; step < 40 && device->getLatencyDetector().getState() != AudioLatencyDetector::found; ++step)
            driver->run (0.1);

        device->getLatencyDetector().timerCallback();   // the 100 ms result poll
        return device->getSettings().extraLatency;
    }

    /** A mean error below this is a fraction of a sample of timing (the controller is still
        settling in the first seconds); one whole sample off gives about 0.026. */
    static constexpr double subSample = 5.0e-3;

    static float tone (juce::int64 i)
    {
        const double t = (double) i / 48000.0;
        return (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                        + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 1234.5 * t + 0.3));
    }

    /** The pedal returns what it gets; the host feeds the tone to both channels and keeps what
        comes out. */
    void playTone (int dacLeft = 127, int dacRight = 127)
    {
        pedal->getSoundParameters()->passThrough = true;
        setParameter ("dacLink", 0);
        setParameter ("dacL", dacLeft);
        setParameter ("dacR", dacRight);

        driver->beforeHostBlock = [] (juce::AudioBuffer<float>& b, juce::int64 first)
        {
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (0, i, tone (first + i)), b.setSample (1, i, tone (first + i));
        };
        driver->afterHostBlock = [this] (juce::AudioBuffer<float>& b, juce::int64 first)
        {
            if (firstOut < 0)
                firstOut = first;
            for (int c = 0; c < 2; ++c)
                out[c].insert (out[c].end(), b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
        };
    }

    void setParameter (const char* id, int value)
    {
        processor->getParameterState().getParameter (id)->set (value, GestureTracker::sourceEditor);
    }

    /** Mean and largest distance of output samples [from, to) of a channel from the tone lag
        samples late. */
    std::pair<double, double> errorAt (size_t from, size_t to, int lag, int channel = 0) const
    {
        double sum = 0.0, largest = 0.0;
        for (size_t k = from; k < to; ++k)
        {
            const double e = std::abs (out[channel][k] - tone (firstOut + (juce::int64) k - lag));
            sum += e;
            largest = std::max (largest, e);
        }
        return { sum / (double) (to - from), largest };
    }

    /** The lag at which the last tenth of a second of channel 0 matches the tone best. */
    int bestLag (int around) const
    {
        const size_t to = out[0].size(), from = to - 4800;
        int best = around;
        double bestError = errorAt (from, to, best).first;
        for (int lag = around - 600; lag <= around + 600; ++lag)
            if (const double e = errorAt (from, to, lag).first; e < bestError)
                best = lag, bestError = e;
        return best;
    }

    float largestIn (size_t from, size_t to, int channel) const
    {
        float largest = 0.0f;
        for (size_t k = from; k < to; ++k)
            largest = std::max (largest, std::abs (out[channel][k]));
        return largest;
    }

    SimulatedPedal* pedal = nullptr;
    UsbDevice* device = nullptr;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    juce::int64 firstOut = -1;
    std::vector<float> out[2];
    std::unique_ptr<VirtualTimeDriver> driver;
};

struct Trip
{
    int hostBlock, deviceBlock, converterLatency;
    double ppm;
    int announcedBlock = 0;
    int resampler = DeviceSettings::standardResampler;
};
class PedalRoundTripCases : public PedalRoundTripTest,
                            public ::testing::WithParamInterface<Trip>
{
};

TEST_P (PedalRoundTripCases, ThePedalsAudioLinesUpWithTheDryPathAtTheReportedLatency)
{
    start (GetParam().hostBlock, GetParam().deviceBlock, GetParam().converterLatency, GetParam().ppm,
           GetParam().announcedBlock, GetParam().resampler);
    const int extra = calibrate();
    EXPECT_EQ (extra, juce::jmax (0, GetParam().converterLatency - AudioLatencyDetector::resultOffset))
        << "the pulse comes back after the converter latency";
    driver->run (1.0);   // the new latency restarts the stream once
    const int restartsAfterCalibration = device->getAudioStream().getRestartCount();
    playTone();

    driver->run (2.0);
    const int latency = processor->getBlockPath().getLatency();
    EXPECT_EQ (processor->getBlockPath().getPlannedBlockSize(), GetParam().hostBlock);
    EXPECT_EQ (bestLag (latency), latency) << "right after the start";

    // The high-quality resampler's longer interpolators are part of the reported latency.
    auto standard = AudioIODeviceSource::PedalSettings::of (device->getSettings());
    standard.resampler = ResamplingCircularAudioBuffer::Quality::standard;
    const int sincExtra = GetParam().resampler == DeviceSettings::highQualityResampler
                            ? 2 * (SincInterpolator::delay - 2)
                            : 0;
    EXPECT_EQ (latency,
               AudioIODeviceSource::computeTotalLatency (standard, processor->getBlockPath().getPlannedBlockSize())
                   + sincExtra);

    driver->run (juce::SystemStats::getEnvironmentVariable ("THORNVALE_SETTLE_SECONDS", "20").getDoubleValue());
    EXPECT_EQ (bestLag (latency), latency) << "once the controller has settled";

    // The pedal's footswitch takes the effect out and back in: the output crossfades to the dry
    // path and back, and as both are delayed alike, nothing in the output moves.
    auto* bypass = processor->getParameterState().getParameter ("bypass");
    const size_t before = out[0].size();
    bypass->set (0, GestureTracker::sourceEditor);
    driver->run (0.5);
    bypass->set (1, GestureTracker::sourceEditor);
    driver->run (0.5);
    const auto [meanError, largestError] = errorAt (before, out[0].size(), latency);
    EXPECT_LT (meanError, 1.0e-3) << "the pedal's audio is whole, to the resampler's accuracy";
    EXPECT_LT (largestError, 1.0e-2);

    EXPECT_EQ (processor->getBlockPath().getLatency(), latency);
    EXPECT_EQ (device->getAudioStream().getRestartCount(), restartsAfterCalibration) << "no restart once locked";
}

TEST_F (PedalRoundTripTest, ALatencyChangeFadesOutMovesBothPathsAndFadesIn)
{
    start (512, 0, AudioLatencyDetector::resultOffset);   // converters as "extraLatency" 0 assumes
    playTone();
    driver->run (3.0);
    ASSERT_EQ (processor->getBlockPath().getLatency(), 2631);
    ASSERT_EQ (bestLag (2631), 2631);

    // More buffering towards the pedal: 512 samples more latency, and the stream restarts.
    device->getSettings().outAdjust.setValue (2, nullptr);
    EXPECT_EQ (processor->getBlockPath().getLatency(), 3143);
    const size_t change = out[0].size();
    driver->run (3.0);

    // The output goes silent while the delay moves (a 0.06 s fade out, then in) ...
    float quietest = 1.0f;
    for (size_t block = change; block + 512 <= change + 24000; block += 512)
        quietest = std::min (quietest, largestIn (block, block + 512, 0));
    EXPECT_LT (quietest, 1.0e-3f);

    // ... and comes back with the pedal's audio and the dry path both 3143 samples late.
    EXPECT_EQ (bestLag (3143), 3143);
    const size_t end = out[0].size();
    EXPECT_LT (errorAt (end - 24000, end, 3143).first, subSample);
    setParameter ("bypass", 0);
    driver->run (0.5);
    EXPECT_LT (errorAt (out[0].size() - 12000, out[0].size(), 3143).second, 1.0e-6) << "the dry path";
}

TEST_F (PedalRoundTripTest, TheOutputGainsShapeWhatThePedalGetsButNotTheDryPath)
{
    start (512, 0, AudioLatencyDetector::resultOffset);
    playTone (127, 0);   // "dacL" 127, "dacR" 0
    driver->run (3.0);
    const int latency = processor->getBlockPath().getLatency();

    // The pedal hands back what it got: the left channel whole, the right one silent.
    const size_t end = out[0].size();
    EXPECT_LT (errorAt (end - 24000, end, latency, 0).first, subSample);
    EXPECT_LT (largestIn (end - 24000, end, 1), 1.0e-6f);

    // With the effect off the dry path comes through on both channels, unscaled.
    setParameter ("bypass", 0);
    driver->run (0.5);
    for (int c = 0; c < 2; ++c)
        EXPECT_LT (errorAt (out[c].size() - 12000, out[c].size(), latency, c).second, 1.0e-6) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P (
    Setups, PedalRoundTripCases,
    ::testing::Values (Trip { 512, 0, 40, 0.0 }, Trip { 512, 0, 100, 80.0 }, Trip { 256, 0, 40, -80.0 },
                       Trip { 512, 64, 40, 0.0 }, Trip { 128, 512, 300, 50.0 }, Trip { 96, 96, 60, 0.0 },
                       Trip { 512, 0, 40, -30.0, 8192 },
                       Trip { 512, 0, 40, 80.0, 0, DeviceSettings::highQualityResampler },
                       Trip { 128, 512, 300, -50.0, 0, DeviceSettings::highQualityResampler }),
    [] (const auto& info)
    {
        return std::to_string (info.param.hostBlock) + "_" + std::to_string (info.param.deviceBlock) + "_"
             + std::to_string (info.param.converterLatency)
             + (info.param.announcedBlock > 0 ? "_announced" + std::to_string (info.param.announcedBlock) : "")
             + (info.param.resampler == DeviceSettings::highQualityResampler ? "_high" : "");
    });

class CalibrationTest : public PedalRoundTripTest,
                        public ::testing::WithParamInterface<int>
{
};

TEST_P (CalibrationTest, StoresTheConverterRoundTripAndTheHostLatencyFollows)
{
    constexpr int converterLatency = 75;
    start (512, GetParam(), converterLatency);
    driver->run (1.0);
    const int before = processor->getBlockPath().getLatency();

    EXPECT_EQ (calibrate(), converterLatency - AudioLatencyDetector::resultOffset);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::calibrate), 2) << "start, then stop";
    EXPECT_FALSE (pedal->isPassThrough());
    EXPECT_EQ (processor->getBlockPath().getLatency(), before + converterLatency - AudioLatencyDetector::resultOffset);
}

INSTANTIATE_TEST_SUITE_P (DeviceBlocks, CalibrationTest, ::testing::Values (64, 96, 256, 512));
