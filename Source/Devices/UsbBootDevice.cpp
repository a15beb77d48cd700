/*
 * Represents a pedal in bootloader mode. It recognises bootloader ports by a whole-word match in
 * the port name, owns their MidiDevice, and forwards every message received on it to at most one
 * listener. The device manager template is instantiated here for this type.
 */
#include "UsbBootDevice.h"
#include "UsbDeviceManager.h"

template class UsbBaseDeviceManager<UsbBootDevice>;

namespace
{
    bool containsWholeWords (const juce::String& text, const juce::String& words)
    {
        // Each occurrence is tried in turn, so a match embedded in a longer word does not hide a
        // later standalone one. Worked example: in "XTVL MIDI Bootloader", the only occurrence has
        // a letter before it and is refused.
        for (int start = text.indexOf (words); start >= 0; start = text.indexOf (start + 1, words))
        {
            const auto end = start + words.length();
            const bool freeBefore = start == 0 || ! juce::CharacterFunctions::isLetterOrDigit (text[start - 1]);
            const bool freeAfter = end == text.length() || ! juce::CharacterFunctions::isLetterOrDigit (text[end]);

            if (freeBefore && freeAfter)
                return true;
        }

        return false;
    }
}

UsbBootDevice::UsbBootDevice (const juce::String& deviceName, const juce::MidiDeviceInfo& inputPort,
                              const juce::MidiDeviceInfo& outputPort, MidiPorts& platform)
    : name (deviceName),
      midi (inputPort, outputPort, platform)
{
    midi.addListener (this);
}

UsbBootDevice::~UsbBootDevice()
{
    midi.removeListener (this);
}

juce::String UsbBootDevice::extractDeviceName (const juce::String& portName)
{
    // The pedal's name is tried first, so a port name holding both phrases yields the pedal
    // bootloader name.
    for (auto* words : { pedalBootloaderName, genericBootloaderName })
        if (containsWholeWords (portName, words))
            return words;

    return {};
}

void UsbBootDevice::addListener (Listener* newListener)
{
    jassert (listener == nullptr);   // one update at a time
    listener = newListener;
}

void UsbBootDevice::removeListener (Listener* oldListener)
{
    jassert (listener == oldListener);

    // Without assertions, a listener other than the current one leaves the current one in place.
    if (listener == oldListener)
        listener = nullptr;
}

void UsbBootDevice::incomingMidiMessage (MidiDevice*, const juce::MidiMessage& message)
{
    // With no listener attached, messages are dropped.
    if (listener != nullptr)
        listener->incomingMidiMessage (this, message);
}
