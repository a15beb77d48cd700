#include "SimulatedPedalTestBase.h"
#include "PluginProcessor.h"
#include "Simulator/VirtualTimeDriver.h"

// The whole audio path in virtual time: host blocks through the processor, the stream's two
// rings, the simulated pedal's device on its own clock, and back, against the dry path.

class PedalRoundTripTest : public SimulatedPedalTestBase
{
protected:
    void start (int hostBlock, int deviceBlock, int converterLatency, double ppm = 0.0, int announcedBlock = 0)
    {
        SimulatedPedal::Options options;
        options.audio.converterLatency = converterLatency;
        options.audio.ppmOffset = ppm;
        pedal = &addPedal ("TVL-0C0D", options);

        processor = std::make_unique<ThornvaleAudioProcessor>();
        processor->getDeviceManager().scanForDevices();
        processor->setUsbDevice ("TVL-0C0D", UsbDevice::audio);
        device = processor->getDevice();
        ASSERT_NE (device, nullptr);
        ASSERT_TRUE (pumpUntil ([this] { return device->isAudioDeviceOpen(); }));
        device->getSettings().blockSize.setValue (deviceBlock, nullptr);

        VirtualTimeDriver::Options driverOptions;
        driver = std::make_unique<VirtualTimeDriver> (device->getAudioStream(), driverOptions);
        driver->hostProcess = [this] (juce::AudioBuffer<float>& block)
        {
            juce::MidiBuffer midi;
            processor->processBlock (block, midi);
        };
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

    static float tone (juce::int64 i)
    {
        const double t = (double) i / 48000.0;
        return (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                      + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 1234.5 * t + 0.3));
    }

    SimulatedPedal* pedal = nullptr;
    UsbDevice* device = nullptr;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    std::unique_ptr<VirtualTimeDriver> driver;
};

struct Trip { int hostBlock, deviceBlock, converterLatency; double ppm; int announcedBlock = 0; };
class PedalRoundTripCases : public PedalRoundTripTest, public ::testing::WithParamInterface<Trip> {};

TEST_P (PedalRoundTripCases, ThePedalsAudioLinesUpWithTheDryPathAtTheReportedLatency)
{
    start (GetParam().hostBlock, GetParam().deviceBlock, GetParam().converterLatency, GetParam().ppm, GetParam().announcedBlock);
    const int extra = calibrate();
    EXPECT_EQ (extra, juce::jmax (0, GetParam().converterLatency - AudioLatencyDetector::resultOffset))
        << "the pulse comes back after the converter latency";
    driver->run (1.0);   // the new latency restarts the stream once
    const int restartsAfterCalibration = device->getAudioStream().getRestartCount();
    pedal->getSoundParameters()->passThrough = true;   // the pedal returns what it gets
    for (auto* id : { "dacL", "dacR" })
        processor->getParameterState().getParameter (id)->set (127, GestureTracker::sourceEditor);   // unity gain to the pedal

    juce::int64 firstOut = -1;
    std::vector<float> out;
    driver->beforeHostBlock = [] (juce::AudioBuffer<float>& b, juce::int64 first)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, tone (first + i)), b.setSample (1, i, tone (first + i));
    };
    driver->afterHostBlock = [&] (juce::AudioBuffer<float>& b, juce::int64 first)
    {
        if (firstOut < 0)
            firstOut = first;
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
    };

    const auto errorAt = [&] (size_t from, size_t to, int lag)
    {
        double sum = 0.0, largest = 0.0;
        for (size_t k = from; k < to; ++k)
        {
            const double e = std::abs (out[k] - tone (firstOut + (juce::int64) k - lag));
            sum += e;
            largest = std::max (largest, e);
        }
        return std::make_pair (sum / (double) (to - from), largest);
    };
    const auto bestLag = [&] (size_t from, size_t to, int around)
    {
        int best = around;
        double bestError = errorAt (from, to, best).first;
        for (int lag = around - 600; lag <= around + 600; ++lag)
            if (const double e = errorAt (from, to, lag).first; e < bestError)
                best = lag, bestError = e;
        return best;
    };

    driver->run (2.0);
    const int latency = processor->getReportedLatency();
    EXPECT_EQ (processor->getPlannedBlockSize(), GetParam().hostBlock);
    EXPECT_EQ (bestLag (out.size() - 4800, out.size(), latency), latency) << "right after the start";

    driver->run (juce::SystemStats::getEnvironmentVariable ("THORNVALE_SETTLE_SECONDS", "20").getDoubleValue());
    EXPECT_EQ (bestLag (out.size() - 4800, out.size(), latency), latency) << "once the controller has settled";

    // The pedal's footswitch takes the effect out and back in: the output crossfades to the dry
    // path and back, and as both are delayed alike, nothing in the output moves.
    auto* bypass = processor->getParameterState().getParameter ("bypass");
    const size_t before = out.size();
    bypass->set (0, GestureTracker::sourceEditor);
    driver->run (0.5);
    bypass->set (1, GestureTracker::sourceEditor);
    driver->run (0.5);
    const auto [meanError, largestError] = errorAt (before, out.size(), latency);
    EXPECT_LT (meanError, 1.0e-3) << "the pedal's audio is whole, to the resampler's accuracy";
    EXPECT_LT (largestError, 1.0e-2);

    EXPECT_EQ (processor->getReportedLatency(), latency);
    EXPECT_EQ (device->getAudioStream().getRestartCount(), restartsAfterCalibration) << "no restart once locked";
}

INSTANTIATE_TEST_SUITE_P (Setups, PedalRoundTripCases, ::testing::Values (
    Trip { 512, 0, 40, 0.0 }, Trip { 512, 0, 100, 80.0 }, Trip { 256, 0, 40, -80.0 }, Trip { 512, 64, 40, 0.0 },
    Trip { 128, 512, 300, 50.0 }, Trip { 96, 96, 60, 0.0 }, Trip { 512, 0, 40, -30.0, 8192 }),
    [] (const auto& info) { return std::to_string (info.param.hostBlock) + "_" + std::to_string (info.param.deviceBlock)
                                   + "_" + std::to_string (info.param.converterLatency)
                                   + (info.param.announcedBlock > 0 ? "_announced" + std::to_string (info.param.announcedBlock) : ""); });

class CalibrationTest : public PedalRoundTripTest, public ::testing::WithParamInterface<int> {};

TEST_P (CalibrationTest, StoresTheConverterRoundTripAndTheHostLatencyFollows)
{
    constexpr int converterLatency = 75;
    start (512, GetParam(), converterLatency);
    driver->run (1.0);
    const int before = processor->getReportedLatency();

    EXPECT_EQ (calibrate(), converterLatency - AudioLatencyDetector::resultOffset);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::calibrate), 2) << "start, then stop";
    EXPECT_FALSE (pedal->isPassThrough());
    EXPECT_EQ (processor->getReportedLatency(), before + converterLatency - AudioLatencyDetector::resultOffset);
}

INSTANTIATE_TEST_SUITE_P (DeviceBlocks, CalibrationTest, ::testing::Values (64, 96, 256, 512));
