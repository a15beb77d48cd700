#include "AlsaBench.h"
#include "MessageThreadTest.h"
#include "Devices/UsbDevice.h"
#include "Devices/AudioIODeviceSource.h"
#include "Platform/AlsaPedalAudioIODevice.h"
#include "Platform/AlsaPedalAudioIODeviceType.h"
#include <iostream>
#include <set>

// Our ALSA device for pedals, through alsa-lib, against the bench's simulated USB cards: the names
// a real pedal shows, its one rate, its converter's fixed delay, a second program holding it,
// xruns and an unplugged pedal.

namespace
{
    constexpr int period = 256;
    constexpr int converterDelay = 64;   // the bench's cards
    constexpr long long knownRoundTrip = AlsaPedalAudioIODevice::prerollPeriods * period + converterDelay;

    std::unique_ptr<AlsaPedalAudioIODevice> makeDevice (const juce::String& pedal = "TVL-1A2B")
    {
        AlsaPedalAudioIODeviceType type;
        type.scanForDevices();
        return std::unique_ptr<AlsaPedalAudioIODevice> (
            dynamic_cast<AlsaPedalAudioIODevice*> (type.createDevice (pedal, pedal)));
    }

    juce::String openAt (juce::AudioIODevice& device, double rate, int block = period)
    {
        return device.open (3, 3, rate, block);
    }

    /** Waits on the test's own thread (the device runs on its own). */
    bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
             juce::Time::getMillisecondCounter() < end;)
        {
            if (condition())
                return true;

            juce::Thread::sleep (5);
        }

        return condition();
    }
}

class AlsaPedalAudioIODeviceTest : public MessageThreadTest
{
protected:
    void SetUp() override { ASSERT_TRUE (bench.loaded) << "the bench's plug-in " << THORNVALE_ALSA_SIM_LIB; }

    AlsaBench bench;
};

TEST_F (AlsaPedalAudioIODeviceTest, EachPedalIsListedOnceByItsNameAndNoSiblingOfItsCardIs)
{
    AlsaPedalAudioIODeviceType type;
    type.scanForDevices();

    EXPECT_EQ (type.getDeviceNames(), juce::StringArray ({ "TVL-1A2B", "TVL-00FF", "TVL-5E5E" }));
    EXPECT_EQ (type.getIdentifier ("TVL-1A2B"), "hw:CARD=TVL1A2B,DEV=0");

    juce::StringArray ids;

    for (auto& e : type.getEntries())
        ids.add (e.pcmId);

    EXPECT_EQ (ids.joinIntoString (" "),
               "hw:CARD=TVL1A2B,DEV=0 hw:CARD=TVL00FF,DEV=0 hw:CARD=TVL5E5E,DEV=0 hw:CARD=TVL5E5E_1,DEV=0")
        << "both cards of one name are known; the first is opened";

    // JUCE's own ALSA type shows the same card under its hint names, among its siblings: the pedal's
    // device is still found among them.
    std::unique_ptr<juce::AudioIODeviceType> juceType (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    juceType->scanForDevices();
    const auto juceNames = juceType->getDeviceNames();
    EXPECT_FALSE (juceNames.contains ("TVL-1A2B")) << "JUCE never names a device after the pedal alone";
    EXPECT_EQ (UsbDevice::findAudioDeviceName (juceNames, "TVL-1A2B"),
               "TVL-1A2B, USB Audio; Direct hardware device without any conversions");
}

TEST_F (AlsaPedalAudioIODeviceTest, ARateThePedalDoesNotRunAtIsRefusedWithItsRates)
{
    auto device = makeDevice();
    ASSERT_NE (device, nullptr);

    const auto error = openAt (*device, 44100.0);
    EXPECT_TRUE (error.contains ("does not run at 44100 Hz")) << error;
    EXPECT_TRUE (error.contains ("48000 Hz")) << error;
    EXPECT_FALSE (device->isOpen());
    EXPECT_EQ (device->getFailure(), AlsaPedalAudioIODevice::Failure::refused);

    EXPECT_EQ (openAt (*device, 48000.0), "");
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), period);
    EXPECT_EQ (device->getAvailableSampleRates(), juce::Array<double> ({ 48000.0 }));
}

TEST_F (AlsaPedalAudioIODeviceTest, APedalAnotherProgramHoldsIsBusyUntilReleased)
{
    auto device = makeDevice();
    ASSERT_EQ (openAt (*device, 48000.0), "");   // the bench knows a card once it has been opened
    device->close();
    ASSERT_EQ (bench.api.set_busy ("TVL-1A2B", 1), 0);

    const auto error = openAt (*device, 48000.0);
    EXPECT_TRUE (error.contains ("in use by another program")) << error;
    EXPECT_EQ (device->getFailure(), AlsaPedalAudioIODevice::Failure::busy);

    bench.api.set_busy ("TVL-1A2B", 0);
    EXPECT_EQ (openAt (*device, 48000.0), "");
}

// JUCE's ALSA device starts its output empty, linked to its input: the output runs behind by an
// amount that changes at every open. Ours pre-rolls both in one phase: every start has the same
// round trip.
TEST_F (AlsaPedalAudioIODeviceTest, EveryOpenHasTheSameRoundTrip)
{
    for (int open = 0; open < 20; ++open)
    {
        auto device = makeDevice();
        ASSERT_EQ (openAt (*device, 48000.0), "") << "open " << open;

        EchoProbe probe;
        device->start (&probe);
        ASSERT_TRUE (waitUntil ([&] { return probe.roundTrip() >= 0; }, 3000)) << "open " << open;
        device->stop();

        EXPECT_EQ (probe.roundTrip(), knownRoundTrip) << "open " << open;
        EXPECT_EQ (bench.api.frames_consumed_before_written ("TVL-1A2B"), 0) << "open " << open;
        EXPECT_EQ (device->getLastStartCorrection(), 0) << "both directions started in one frame";
    }
}

TEST_F (AlsaPedalAudioIODeviceTest, AnXrunStartsBothDirectionsAgainInTheSamePhase)
{
    auto device = makeDevice();
    ASSERT_EQ (openAt (*device, 48000.0), "");
    EchoProbe probe;
    device->start (&probe);
    ASSERT_TRUE (waitUntil ([&] { return probe.roundTrip() >= 0; }, 3000));

    bench.api.stall ("TVL-1A2B", 50);

    ASSERT_TRUE (waitUntil ([&] { return probe.xruns.load() > 0; }, 2000));
    EXPECT_TRUE (waitUntil ([&] { return probe.roundTrip() >= 0; }, 3000)) << "the probe starts again with the device";
    EXPECT_EQ (probe.roundTrip(), knownRoundTrip);
    EXPECT_GE (device->getXRunCount(), 1);
    EXPECT_GE (device->getStartCount(), 2);
    EXPECT_EQ (probe.gone.load(), 0);
    device->stop();
}

TEST_F (AlsaPedalAudioIODeviceTest, AnUnpluggedPedalIsReportedGoneAtOnceAndOpensAgainWhenBack)
{
    auto device = makeDevice();
    ASSERT_EQ (openAt (*device, 48000.0), "");
    EchoProbe probe;
    device->start (&probe);
    ASSERT_TRUE (waitUntil ([&] { return probe.callbacks.load() > 4; }, 2000));

    const auto unplugged = juce::Time::getMillisecondCounter();
    bench.api.unplug ("TVL-1A2B");

    ASSERT_TRUE (waitUntil ([&] { return probe.gone.load() > 0; }, 2000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - unplugged, 1000u);
    EXPECT_EQ (device->getFailure(), AlsaPedalAudioIODevice::Failure::gone);
    device->close();

    EXPECT_NE (openAt (*device, 48000.0), "") << "no pedal, no device";

    bench.api.replug ("TVL-1A2B");
    auto again = makeDevice();
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (openAt (*again, 48000.0), "");
}

// The fault the bench reproduces: JUCE's ALSA device on the same card starts its output empty, so
// its round trip is longer by whatever the converter played before the first write, and differs
// from open to open.
TEST_F (AlsaPedalAudioIODeviceTest, JucesOwnDeviceStartsItsOutputEmpty)
{
    std::unique_ptr<juce::AudioIODeviceType> type (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    type->scanForDevices();
    const auto name = UsbDevice::findAudioDeviceName (type->getDeviceNames(), "TVL-1A2B");
    std::set<long long> roundTrips;
    long long consumedBeforeWritten = 0;

    for (int open = 0; open < 5; ++open)
    {
        std::unique_ptr<juce::AudioIODevice> device (type->createDevice (name, name));
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (openAt (*device, 48000.0), "");
        EchoProbe probe;
        device->start (&probe);
        ASSERT_TRUE (waitUntil ([&] { return probe.roundTrip() >= 0; }, 3000)) << "open " << open;
        consumedBeforeWritten += bench.api.frames_consumed_before_written ("TVL-1A2B");
        roundTrips.insert (probe.roundTrip());
        device->close();
    }

    std::cout << "JUCE's device: round trips";
    for (auto r : roundTrips)
        std::cout << " " << r;
    std::cout << ", frames consumed before written " << consumedBeforeWritten << std::endl;
    EXPECT_GT (consumedBeforeWritten, 0);
}

// A kernel driver stamps the moment its pointer moved; the bench's plug-in cannot pass that
// through alsa-lib, so its device hands it over as the timestamp source. With it the stream's
// tracker of the device's clock has the clock's offset within half a second, where the
// callbacks' own times (late by the wake-up's jitter and the 1 ms packets) take many seconds.
TEST_F (AlsaPedalAudioIODeviceTest, WithTheDriversTimeStampsTheStreamLearnsTheDevicesClockWithinASecond)
{
    constexpr double ppm = 35.0;
    auto* device = new AlsaPedalAudioIODevice ("TVL-7E57", "tvlsim:PEDAL=TVL-7E57,PPM=35,JITTER=1000", "bench");
    auto api = bench.api;
    device->setTimestampSource (
        [api] (juce::int64& frame, uint64_t& ns)
        {
            long long reached = 0, at = 0, playbackStart = 0, captureStart = 0;

            if (api.position_time ("TVL-7E57", &reached, &at) != 1
                || api.start_frames ("TVL-7E57", &playbackStart, &captureStart) != 0 || captureStart < 0)
                return false;

            frame = reached - captureStart;
            ns = (uint64_t) at;
            return true;
        });

    AudioIODeviceSource stream (AudioIODeviceSource::Supervision::manual);
    stream.prepareToPlay (period, 48000.0);
    ASSERT_TRUE (stream.setAudioIODevice (device));
    pump (1000);

    EXPECT_TRUE (device->hasDeviceTimestamps());
    EXPECT_NEAR (stream.getDeviceTracker().getRateOffset() * 1.0e6, ppm, 2.0);
    stream.setAudioIODevice (nullptr);
}
