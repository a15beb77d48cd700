/*
 * Drives PedalSession against one simulated pedal named TVL-5EED, with a RecordingOwner standing
 * in for the plug-in, so each test can check what the session told its owner and in what order.
 * The fixture adds the pedal and scans before every test. It builds two sessions over the same
 * manager and parameter tree so that one can compete with the other for the pedal. connect() waits
 * until a session holds the pedal in control mode and then clears the pedal's inbox, so later
 * counts see only what the test itself caused.
 */
#include "SimulatedPedalTestBase.h"
#include "PedalSession.h"
#include "Utilities/AdvisorySection.h"

// The pedal session on its own, with a simulated pedal and an owner that writes down what it is
// asked to do.

namespace
{
    // Only taking, connecting, recalling and sending live state are logged as events; pedalTaken
    // with null logs "given up" and clears taken, which is how releaseDevice shows up here.
    struct RecordingOwner : public PedalSession::Owner
    {
        // clang-format off
        void pedalTaken (UsbDevice* pedal) override      { taken = pedal; events.add (pedal != nullptr ? "taken" : "given up"); }
        void pedalConnected (UsbDevice&) override        { events.add ("connected"); }
        void pedalLatencyChanged() override              {}
        void pedalRecalledPreset (const PRESET&) override { events.add ("recalled"); }
        void pedalSelectedProgram (int program) override { selected = program; }
        void pedalSentLiveState (const PRESET&) override { events.add ("live state"); }
        void pedalStateChanged() override                {}
        // clang-format on

        UsbDevice* taken = nullptr;
        int selected = -1;
        juce::StringArray events;
    };
}

class PedalSessionTest : public SimulatedPedalTestBase
{
protected:
    using Manager = UsbBaseDeviceManager<UsbDevice>;

    void SetUp() override
    {
        SimulatedPedalTestBase::SetUp();
        pedal = &addPedal ("TVL-5EED");
        parameters.addParameter (volume.get());
        manager->scanForDevices();
    }

    void TearDown() override
    {
        // Both sessions release before the base teardown, so neither still holds the pedal when
        // the base fixture cleans up.
        for (auto* s : { &session, &other })
            s->releaseDevice();

        SimulatedPedalTestBase::TearDown();
    }

    void connect (PedalSession& s)
    {
        s.setUsbDevice ("TVL-5EED", UsbDevice::control);
        ASSERT_TRUE (
            pumpUntil ([&] { return s.getDevice() != nullptr && s.getDevice()->getMode() == UsbDevice::control; }));
        // Lets the opening exchange with the pedal finish before the inbox is cleared, so none of
        // it is counted later.
        pump (60);
        pedal->clearReceivedMessages();
    }

    SimulatedPedal* pedal = nullptr;
    // SharedResourcePointer gives the fixture and both sessions one shared manager, which is what
    // lets a pedal held by one session appear busy to the other.
    juce::SharedResourcePointer<Manager> manager;
    // Outlives the tree that reports it; not a host parameter, so no host gestures (no processor).
    std::unique_ptr<AudioValueTreeState::Parameter> volume {
        new AudioValueTreeState::Parameter ("vol", "Volume", PedalProtocol::volumeController, 127, 63, true, {},
                                            nullptr, nullptr, false)
    };
    AudioValueTreeState parameters { "Thornvale" };
    PresetTable table, otherTable;
    RecordingOwner owner, otherOwner;
    // The two sessions share the parameter tree and manager but each has its own owner and preset
    // table, so their notifications can be told apart.
    PedalSession session { owner, parameters, table, *manager };
    PedalSession other { otherOwner, parameters, otherTable, *manager };
};

TEST_F (PedalSessionTest, OnePedalOneSessionAndTheOwnerHearsOfItFirst)
{
    connect (session);
    EXPECT_EQ (owner.taken, session.getDevice());
    // A "taken" at index 0 shows the owner learns of the pedal before the "connected" event, which
    // follows the pedal's answer.
    EXPECT_EQ (owner.events[0], "taken") << "the owner knows the pedal before the pedal answers";
    EXPECT_TRUE (owner.events.contains ("connected"));

    other.setUsbDevice ("TVL-5EED", UsbDevice::control);
    EXPECT_EQ (other.getDevice(), nullptr) << "a pedal in use is left alone";
    EXPECT_EQ (otherOwner.taken, nullptr);

    session.releaseDevice();
    EXPECT_EQ (owner.taken, nullptr);
    other.setUsbDevice ("TVL-5EED", UsbDevice::control);
    EXPECT_NE (other.getDevice(), nullptr) << "given up, it is free";
}

TEST_F (PedalSessionTest, ANamedPedalIsTakenWhenItAppears)
{
    pedal->unplug();
    manager->scanForDevices();

    // The name is only remembered while no pedal of that name is present, so takePendingDevice
    // finds nothing; the scan after the replug is what attaches it.
    session.setPendingDevice ("TVL-5EED", UsbDevice::control);
    session.takePendingDevice();
    EXPECT_EQ (session.getDevice(), nullptr);

    pedal->replug();
    manager->scanForDevices();
    ASSERT_NE (session.getDevice(), nullptr);
    EXPECT_EQ (session.getDevice()->getName(), "TVL-5EED");
}

TEST_F (PedalSessionTest, ThePedalsMovesReachTheParametersAndTheOwnerWithoutEchoes)
{
    connect (session);

    pedal->turnKnob (PedalProtocol::volumeController, 99);
    ASSERT_TRUE (pumpUntil ([&] { return volume->get() == 99; }));

    pedal->changeProgram (4);
    // The pedal's program 4 reaches the owner as 5, one higher.
    ASSERT_TRUE (pumpUntil ([&] { return owner.selected == 5; }));
    EXPECT_EQ (pedal->countReceived (PedalProtocol::parameterGroup, PedalProtocol::parameterChange), 0)
        << "nothing the pedal did goes back to it";

    // A change made in the instance goes out, unless a program is loading.
    session.sendParameterChange (*volume, 40, PedalProtocol::volumeController);
    {
        // While this guard lives, sendParameterChange does not send, so only the change to 40
        // reaches the pedal and the count checked below is exactly one.
        const PedalSession::ScopedProgramLoad loading (session);
        session.sendParameterChange (*volume, 41, PedalProtocol::volumeController);
    }
    ASSERT_TRUE (pumpUntil (
        [&] { return pedal->countReceived (PedalProtocol::parameterGroup, PedalProtocol::parameterChange) >= 1; }));
    // Extra pumping after the first arrival gives a second, unwanted message time to arrive before
    // the exact count is checked.
    pump (60);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::parameterGroup, PedalProtocol::parameterChange), 1);
}
