#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include "MidiDevice.h"
#include "Utilities/PluginLog.h"

/** One pedal in bootloader mode: a MIDI port pair whose names hold the whole words
    "TVL MIDI Bootloader" (or, for a generic bootloader, "USB MIDI Bootloader"). Its ports stay
    closed until the firmware update opens them; what it sends is handed to its one listener on
    the message thread every 50 ms.

    Created and destroyed by UsbBaseDeviceManager<UsbBootDevice>, on the message thread. The
    firmware update's worker opens, uses and closes its ports (getMidi()).
*/
class UsbBootDevice final : private MidiDevice::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void incomingMidiMessage (UsbBootDevice*, const juce::MidiMessage&) {}
    };

    static constexpr const char* pedalBootloaderName = "TVL MIDI Bootloader";
    static constexpr const char* genericBootloaderName = "USB MIDI Bootloader";

    /** A bootloader shows no audio device. */
    static constexpr bool requiresAudioDevice = false;

    UsbBootDevice (const juce::String& deviceName, const juce::MidiDeviceInfo& inputPort,
                   const juce::MidiDeviceInfo& outputPort, MidiPorts& platform);
    ~UsbBootDevice() override;

    /** "TVL MIDI Bootloader" when the port name holds those whole words, else "USB MIDI
        Bootloader" when it holds those, else "". */
    static juce::String extractDeviceName (const juce::String& portName);

    // clang-format off
    const juce::String& getName() const noexcept   { return name; }
    MidiDevice& getMidi() noexcept                  { return midi; }
    // clang-format on

    /** One listener at most. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    bool hasListener() const noexcept { return listener != nullptr; }

    // What the device manager asks of every kind of device: a bootloader has no settings.
    juce::ValueTree& getSettingsTree() noexcept { return settingsTree; }
    /** Message thread: the log for its ports' problems (nullptr: none). */
    void setLog (PluginLog* logToUse) { midi.setLog (logToUse, name); }

private:
    void incomingMidiMessage (MidiDevice*, const juce::MidiMessage& message) override;

    const juce::String name;
    MidiDevice midi;
    Listener* listener = nullptr;
    juce::ValueTree settingsTree;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UsbBootDevice)
};
