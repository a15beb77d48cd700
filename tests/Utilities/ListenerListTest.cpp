#include "SimulatedPedalTestBase.h"
#include "Devices/MidiDevice.h"
#include "Devices/UsbDevice.h"
#include "Devices/UsbDeviceManager.h"
#include "Settings/DeviceSettings.h"
#include "Parameters/AudioValueTreeState.h"
#include <array>

// Every class with a list of listeners calls the last one added first, and a listener that
// removes itself or another during a call leaves every other listener called once, in order.
// (UsbDevice has one listener at most, so there is nothing to order there.)

namespace
{
    /** Records its number on every call; the first call runs its action once. */
    struct Probe
    {
        void hit()
        {
            calls->push_back (number);

            if (auto a = std::exchange (action, nullptr))
                a();
        }

        int number = 0;
        std::vector<int>* calls = nullptr;
        std::function<void()> action;
    };

    struct MidiDeviceRoom
    {
        struct Listener : MidiDevice::Listener,
                          Probe
        {
            void incomingMidiMessage (MidiDevice*, const juce::MidiMessage&) override { hit(); }
        };

        // clang-format off
        void add (Listener& l)      { device.addListener (&l); }
        void remove (Listener& l)   { device.removeListener (&l); }
        // clang-format on

        void call()
        {
            device.getQueue().write (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
            device.timerCallback();
        }

        MidiDevice device { {}, {}, Platform::getInstance() };
    };

    struct DeviceSettingsRoom
    {
        struct Listener : DeviceSettings::Listener,
                          Probe
        {
            void settingsChanged() override { hit(); }
        };

        // clang-format off
        void add (Listener& l)      { settings.addListener (&l); }
        void remove (Listener& l)   { settings.removeListener (&l); }
        void call()                 { settings.blockSize.setValue (settings.blockSize == 64 ? 128 : 64, nullptr); }
        // clang-format on

        juce::ValueTree tree { ID::DEVICE };
        DeviceSettings settings { tree };
    };

    struct ParameterTreeRoom
    {
        struct Listener : AudioValueTreeState::Listener,
                          Probe
        {
            bool updateExtraParameters() override
            {
                hit();
                return false;
            }
        };

        // clang-format off
        void add (Listener& l)      { state.addListener (&l); }
        void remove (Listener& l)   { state.removeListener (&l); }
        void call()                 { state.updateParameters(); }
        // clang-format on

        AudioValueTreeState state { "TEST" };
    };

    /** A call: a pedal appears (deviceAdded), then goes again (deviceRemoved). */
    struct DeviceManagerRoom
    {
        using Manager = UsbBaseDeviceManager<UsbDevice>;

        struct Listener : Manager::Listener,
                          Probe
        {
            // clang-format off
            void deviceAdded (UsbDevice*) override     { hit(); }
            void deviceRemoved (UsbDevice*) override   { hit(); }
            // clang-format on
        };

        ~DeviceManagerRoom() { pedals().removeAllPedals(); }

        // clang-format off
        void add (Listener& l)      { manager.addListener (&l); }
        void remove (Listener& l)   { manager.removeListener (&l); }
        // clang-format on

        void call()
        {
            if (manager.getDevices().isEmpty())
            {
                SimulatedPedal::Options options;
                options.audio.pacing = SimulatedAudioIODevice::Pacing::external;
                pedals().addPedal ("TVL-0A11", options);
            }
            else
            {
                pedals().removeAllPedals();
            }

            manager.scanForDevices();
        }

        static SimulatedPedals& pedals() { return Platform::getInstance().getSimulatedPedals(); }

        Manager manager;
    };

    struct RemovalCase
    {
        const char* name;
        int remover, removed;            ///< listeners 0 to 3, added in that order
        std::vector<int> calledDuring;   ///< the call in which the removal happens
    };

    const RemovalCase removalCases[] = {
        // clang-format off
        { "the first called removes itself",       3, 3, { 3, 2, 1, 0 } },
        { "one in the middle removes itself",      1, 1, { 3, 2, 1, 0 } },
        { "the last called removes itself",        0, 0, { 3, 2, 1, 0 } },
        { "the first removes the next",            3, 2, { 3, 1, 0 } },
        { "the first removes the last",            3, 0, { 3, 2, 1 } },
        { "one removes another already called",    1, 3, { 3, 2, 1, 0 } },
        // clang-format on
    };
}

template <typename Room>
class ListenerListTest : public SimulatedPedalTestBase
{
};

using Rooms = ::testing::Types<MidiDeviceRoom, DeviceSettingsRoom, ParameterTreeRoom, DeviceManagerRoom>;
TYPED_TEST_SUITE (ListenerListTest, Rooms);

TYPED_TEST (ListenerListTest, ARemovalDuringACallLeavesEveryOtherListenerCalledOnceInOrder)
{
    for (const auto& c : removalCases)
    {
        SCOPED_TRACE (c.name);

        TypeParam room;
        std::vector<int> calls;
        std::array<typename TypeParam::Listener, 4> listeners;

        for (int i = 0; i < (int) listeners.size(); ++i)
        {
            listeners[(size_t) i].number = i;
            listeners[(size_t) i].calls = &calls;
            room.add (listeners[(size_t) i]);
            room.add (listeners[(size_t) i]);   // a second add changes nothing
        }

        listeners[(size_t) c.remover].action = [&room, &listeners, &c] { room.remove (listeners[(size_t) c.removed]); };

        room.call();
        EXPECT_EQ (calls, c.calledDuring);

        std::vector<int> after { 3, 2, 1, 0 };
        after.erase (std::find (after.begin(), after.end(), c.removed));
        calls.clear();
        room.call();
        EXPECT_EQ (calls, after) << "the removal lasts";

        for (auto& l : listeners)
            room.remove (l);
    }
}
