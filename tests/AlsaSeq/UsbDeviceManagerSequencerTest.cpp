/*
 * Tests the USB device manager over the real MIDI backend and the simulated sequencer. Each test
 * plugs simulated pedals, scans, and then checks three things: the events a listener noted, the
 * lines the manager wrote to its log, and whether a pedal can be taken in control mode. User
 * stands in for a plug-in instance. It takes a device and lets go of it when the manager reports
 * that device removed. TearDown lets go before resetting the manager, because User holds a raw
 * pointer from the manager's device list.
 */
#include "SimulatedSequencerTestBase.h"
#include "Devices/UsbDevice.h"
#include "Devices/UsbDeviceManager.h"

namespace
{
    using P = PedalProtocol;
    using Manager = UsbBaseDeviceManager<UsbDevice>;

    /** A plug-in instance as the device manager's listener: it notes what comes and goes, and
        lets go of the pedal it took when that goes (as PedalSession does). */
    struct User : Manager::Listener,
                  UsbDevice::Listener
    {
        void deviceAdded (UsbDevice* d) override { events.add ("+" + describe (d)); }

        void deviceRemoved (UsbDevice* d) override
        {
            events.add ("-" + describe (d));

            // Only the removal of the taken device lets go; any other removal is just noted.
            if (d == taken)
                letGo();
        }

        void attach (UsbDevice* d)
        {
            taken = d;
            // Attaching asks for control mode; take() then waits for getMode to report it.
            d->attach (this, UsbDevice::control);
        }

        void letGo()
        {
            // Clearing taken makes a second call do nothing, for example deviceRemoved followed by
            // TearDown.
            if (taken != nullptr)
            {
                taken->release();
                taken->detach (this);
                taken = nullptr;
            }
        }

        static juce::String describe (UsbDevice* d)
        {
            // For client 20 this gives "TVL-1A2B 20-0", so the events show which ports each device
            // object had.
            return d->getName() + " " + d->getMidi().getInputInfo().identifier;
        }

        juce::StringArray events;
        UsbDevice* taken = nullptr;
    };
}

/** The device manager over the real backend and the simulated sequencer. */
class UsbDeviceManagerSequencerTest : public SimulatedSequencerTestBase
{
protected:
    void SetUp() override
    {
        SimulatedSequencerTestBase::SetUp();
        manager = std::make_unique<Manager> (ports);
        manager->setLog (&log);
        manager->addListener (&user);
    }

    void TearDown() override
    {
        user.letGo();
        manager.reset();
        SimulatedSequencerTestBase::TearDown();
    }

    /** Takes the pedal in control mode; true once it has answered. */
    bool take (UsbDevice* device)
    {
        user.attach (device);
        // Returns pumpUntil's result, which is false if the pedal never reaches control mode.
        return pumpUntil ([device] { return device->getMode() == UsbDevice::control; });
    }

    // addLines splits on line breaks, so the default "\n" never matches and only text counts.
    juce::StringArray logLinesWith (const juce::String& text, const juce::String& orText = "\n") const
    {
        juce::StringArray result;

        for (auto& line : linesOf (log))
            if (line.contains (text) || line.contains (orText))
                result.add (line);

        return result;
    }

    PluginLog log { home.getFolder().getChildFile ("logs") };
    User user;
    std::unique_ptr<Manager> manager;
};

TEST_F (UsbDeviceManagerSequencerTest, APedalRepluggedBetweenTwoScansIsANewDeviceOnItsNewPorts)
{
    const int client = plug ("TVL-1A2B");
    manager->scanForDevices();
    ASSERT_EQ (manager->getDevices().size(), 1);
    ASSERT_TRUE (take (manager->getDevices()[0]));

    // No scan runs between unplug and replug, so the manager only sees the ports change. It
    // reports the device on 20-0 removed and a new one on 24-0 added.
    sequencer().unplug (client);
    const int again = sequencer().replug (client);
    manager->scanForDevices();

    EXPECT_EQ (again, 24);
    EXPECT_EQ (user.events, juce::StringArray ("+TVL-1A2B 20-0", "-TVL-1A2B 20-0", "+TVL-1A2B 24-0"));
    EXPECT_EQ (logLinesWith ("Pedal found:", "Pedal gone:"),
               juce::StringArray ("Pedal found: TVL-1A2B", "Pedal gone: TVL-1A2B", "Pedal found: TVL-1A2B"));
    ASSERT_EQ (manager->getDevices().size(), 1);
    // The device object at index 0 is now the one created on the new ports.
    EXPECT_TRUE (take (manager->getDevices()[0])) << "the new object reaches the pedal";
}

TEST_F (UsbDeviceManagerSequencerTest, OfTwoPedalsOfOneNameTheFirstCardsIsTakenAndTheOtherLoggedOnce)
{
    const int first = plug ("TVL-5E5E");
    // plug adds the audio device name only once, so both pedals share one audio device.
    const int second = plug ("TVL-5E5E");

    // Three scans, yet the ignored pedal is expected in the log only once.
    for (int scan = 0; scan < 3; ++scan)
        manager->scanForDevices();

    EXPECT_EQ (user.events, juce::StringArray ("+TVL-5E5E 20-0"));
    EXPECT_EQ (logLinesWith ("same name"),
               juce::StringArray ("Pedal TVL-5E5E: another pedal of the same name is ignored (MIDI ports 24-0, 24-0)"));
    ASSERT_TRUE (take (manager->getDevices()[0]));
    EXPECT_EQ (sequencer().getPedal (first).getMode(), 2);
    EXPECT_EQ (sequencer().getPedal (second).getMode(), 0) << "the other pedal heard nothing";

    // The first one goes: the other one is the pedal now, and nothing is ignored any more.
    sequencer().unplug (first);
    // With the first pedal gone, the second becomes the device on its own port, and the ignore
    // line is not written again.
    manager->scanForDevices();
    EXPECT_EQ (user.events, juce::StringArray ("+TVL-5E5E 20-0", "-TVL-5E5E 20-0", "+TVL-5E5E 24-0"));
    EXPECT_EQ (logLinesWith ("same name").size(), 1);
}

TEST_F (UsbDeviceManagerSequencerTest, ARefusedConnectionAndRefusedMessagesAreInThePedalsLogOncePerTake)
{
    const int client = plug ("TVL-1A2B");
    manager->scanForDevices();
    ASSERT_EQ (manager->getDevices().size(), 1);
    auto* device = manager->getDevices()[0];

    sequencer().refuseSubscriptions (client, -EBUSY);
    user.attach (device);
    // Nothing can be waited for here, because the mode is expected to stay none, so this pumps for
    // a fixed time.
    pump (200);
    EXPECT_EQ (device->getMode(), UsbDevice::none);
    // Letting go makes the next take a fresh attach, which is why a second refused open would be
    // logged again.
    user.letGo();

    sequencer().refuseSubscriptions (client, 0);
    ASSERT_TRUE (take (device));
    sequencer().failSends (client, -ENODEV);

    // Three failed sends on one take give a single log line.
    for (int i = 0; i < 3; ++i)
        device->sendSysExMessage (P::systemGroup, P::keepAlive);

    pump (200);

    EXPECT_EQ (
        logLinesWith ("MIDI"),
        juce::StringArray ("Pedal TVL-1A2B: its MIDI input TVL-1A2B MIDI 1 could not be opened: "
                           "the sequencer refused the connection from TVL-1A2B MIDI 1 (20:0): Device or resource busy",
                           "Pedal TVL-1A2B: its MIDI output TVL-1A2B MIDI 1 could not be opened: "
                           "the sequencer refused the connection to TVL-1A2B MIDI 1 (20:0): Device or resource busy",
                           "Pedal TVL-1A2B: the system refused the messages to its MIDI output TVL-1A2B MIDI 1 "
                           "(the pedal may have gone, or its driver failed)"));
}
