#include "SimulatedSequencerTestBase.h"
#include "Devices/UsbDevice.h"
#include "Devices/UsbDeviceManager.h"
#include "Platform/AlsaPedalAudioIODevice.h"

// The whole real Linux backend at once: the pedal's MIDI ports on the stand-in sequencer and its
// sound card on the ALSA bench (this program runs with the bench's configuration), both under the
// names the kernel gives a USB pedal; the device manager over our own platform ports, with no
// simulated device anywhere in between.
class RealNamesDiscoveryTest : public SimulatedSequencerTestBase
{
protected:
    void TearDown() override
    {
        if (taken != nullptr)
        {
            taken->release();
            taken->detach (&listener);
        }

        manager.reset();
        SimulatedSequencerTestBase::TearDown();
    }

    JuceMidiPorts realPorts { true };   // its audio devices are ALSA's: the bench's cards
    std::unique_ptr<UsbBaseDeviceManager<UsbDevice>> manager = std::make_unique<UsbBaseDeviceManager<UsbDevice>> (
        realPorts);
    struct Listener : UsbDevice::Listener
    {
    } listener;
    UsbDevice* taken = nullptr;
};

TEST_F (RealNamesDiscoveryTest, APedalIsFoundOnceByItsRealNamesWithItsMidiAndItsCardAndStreamsThroughTheCard)
{
    sequencer().plugPedal ("TVL-1A2B");   // card 0 of the bench: "TVL-1A2B, USB Audio" and its siblings
    sequencer().plugPedal ("TVL-7777");   // MIDI without a sound card: no pedal

    for (int scan = 0; scan < 3; ++scan)
        manager->scanForDevices();

    ASSERT_EQ (manager->getDevices().size(), 1);
    auto* device = manager->getDevices()[0];
    EXPECT_EQ (device->getName(), "TVL-1A2B");
    EXPECT_EQ (device->getMidi().getInputInfo().name, "TVL-1A2B MIDI 1");

    taken = device;
    device->attach (&listener, UsbDevice::audio);
    ASSERT_TRUE (pumpUntil ([device] { return device->getMode() == UsbDevice::audio; }));
    device->prepareToPlay (256, 48000.0);

    auto* card = dynamic_cast<AlsaPedalAudioIODevice*> (device->getAudioStream().getAudioIODevice());
    ASSERT_NE (card, nullptr) << device->getAudioProblem();
    EXPECT_EQ (card->getPcmId(), "hw:CARD=TVL1A2B,DEV=0");
    EXPECT_TRUE (pumpUntil (
        [device] { return device->getAudioStream().getStreamState() >= AudioIODeviceSource::deviceRunning; }));
}
