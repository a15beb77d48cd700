#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include "Platform/Platform.h"
#include "Parameters/AudioValueTreeState.h"
#include "Utilities/PluginLog.h"

/** Orders pedals by name (character codes); an equal name goes after the ones already there. */
struct UsbDeviceSorter final
{
    template <typename DeviceType>
    static int compareElements (const DeviceType* a, const DeviceType* b)
    {
        return a->getName().compare (b->getName());
    }
};

/** The process-wide list of connected devices of one kind, shared by every plug-in instance
    through juce::SharedResourcePointer (created by the first instance, destroyed with the last).

    It scans on a message-thread timer (first after 50 ms, then every second), keeps one device
    object per pedal whose MIDI input, MIDI output and (when the kind needs one) audio device all
    carry the pedal's name (the audio device as DeviceType::findAudioDeviceName picks it; the audio
    devices are listed again only when the MIDI ports changed or a pedal lacked its audio device),
    tells its listeners when a pedal is found or gone, and loads and saves each pedal's settings
    file ("<name>-settings.xml" in the settings folder). When it has a log, it writes there which
    pedals come and go and whose settings could not be saved, and hands the log to every device.

    A device object lives as long as the ports it was made with. When the pedal's name comes back
    with other port identifiers (re-plugged between two scans: the system numbers its ports anew),
    the old object is gone and a new one is found, in that order; the old one's ports are dead.

    Two pedals of the same name: the first in the system's order (on Linux the sound cards'
    order) is the pedal, or the one whose ports the device object already has; the other one is
    ignored, and the log says so once while it stays.

    DeviceType provides: extractDeviceName (portName), requiresAudioDevice (and with it
    findAudioDeviceName (audio device names, pedal name)), a constructor
    (name, input port, output port, MidiPorts&), getName(), getMidi() (its MidiDevice),
    getSettingsTree() and setLog (PluginLog*).

    Message thread.
*/
template <typename DeviceType>
class UsbBaseDeviceManager : private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void deviceAdded (DeviceType*) {}
        virtual void deviceRemoved (DeviceType*) {}
    };

    static constexpr int firstScanMs = 50;
    static constexpr int scanIntervalMs = 1000;

    explicit UsbBaseDeviceManager (MidiPorts& platformToUse = Platform::getInstance()) : platform (platformToUse)
    {
        startTimer (firstScanMs);
    }

    ~UsbBaseDeviceManager() override
    {
        stopTimer();

        for (auto* device : devices)
            saveSettings (device);

        devices.clear();
    }

    /** A listener is added once at most; the last one added is called first. */
    // clang-format off
    void addListener (Listener* listener)       { listeners.add (listener); }
    void removeListener (Listener* listener)    { listeners.remove (listener); }
    int getNumListeners() const noexcept        { return listeners.size(); }
    // clang-format on

    /** Message thread: the log for this manager and its devices (nullptr: none). The log must
        outlive the manager or be replaced before it goes. */
    void setLog (PluginLog* logToUse)
    {
        log = logToUse;

        for (auto* d : devices)
            d->setLog (logToUse);
    }

    // clang-format off
    void setSettingsPath (const juce::String& path)             { settingsPath = path; }
    const juce::String& getSettingsPath() const noexcept        { return settingsPath; }
    void setDefaultSettings (const juce::ValueTree& settings)   { defaultSettings = settings; }
    const juce::ValueTree& getDefaultSettings() const noexcept  { return defaultSettings; }
    // clang-format on

    const juce::OwnedArray<DeviceType>& getDevices() const noexcept { return devices; }

    DeviceType* findDevice (const juce::String& name) const
    {
        for (auto* d : devices)
            if (d->getName() == name)
                return d;

        return nullptr;
    }

    bool hasScannedOnce() const noexcept { return scannedOnce; }

    /** The timer's work: one scan (tests may call it). */
    void timerCallback() override
    {
        scanForDevices();

        if (! scannedOnce)
        {
            scannedOnce = true;
            startTimer (scanIntervalMs);
        }
    }

    void scanForDevices()
    {
        const auto inputs = platform.getInputs();
        const auto outputs = platform.getOutputs();
        juce::Array<DeviceType*> notSeen (devices.begin(), devices.size());
        bool audioScanned = false;
        bool audioMissing = false;

        // The audio devices are asked again only when the MIDI side changed, or when a pedal's
        // MIDI ports were there without its audio device last time (a USB device's audio and
        // MIDI appear one after the other): listing ALSA's devices is not free.
        juce::StringArray midiNames;

        for (const auto* list : { &inputs, &outputs })
            for (const auto& port : *list)
                midiNames.add (port.identifier + "\n" + port.name);

        const bool rescanAudio = midiNames != lastMidiNames || lastScanMissedAudio;
        lastMidiNames = midiNames;

        juce::StringArray namesDone, duplicates;

        for (const auto& input : inputs)
        {
            const auto name = DeviceType::extractDeviceName (input.name);

            if (name.isEmpty() || namesDone.contains (name))
                continue;

            namesDone.add (name);
            const auto pairs = findPortPairs (inputs, outputs, name);

            if (pairs.empty())
                continue;

            if constexpr (DeviceType::requiresAudioDevice)
            {
                if (! audioScanned && rescanAudio)
                {
                    // One device type for the scan, asked once, then destroyed again.
                    audioNames.clear();

                    if (auto type = platform.createAudioDeviceType())
                    {
                        type->scanForDevices();
                        audioNames = type->getDeviceNames (false);
                    }

                    audioScanned = true;
                }

                if (DeviceType::findAudioDeviceName (audioNames, name).isEmpty())
                {
                    audioMissing = true;
                    continue;
                }
            }

            auto* device = findDevice (name);
            size_t chosen = 0;

            if (device != nullptr)
            {
                chosen = pairs.size();

                for (size_t i = 0; i < pairs.size(); ++i)
                    if (usesPorts (*device, pairs[i]))
                        chosen = i;

                if (chosen == pairs.size())
                {
                    // The name is back with other ports (re-plugged between two scans, or another
                    // pedal of that name): the old object's ports are dead.
                    notSeen.removeFirstMatchingValue (device);
                    removeDevice (device);
                    device = nullptr;
                    chosen = 0;
                }
            }

            if (device == nullptr)
            {
                static const UsbDeviceSorter sorter;
                device = new DeviceType (name, pairs[chosen].input, pairs[chosen].output, platform);
                devices.addSorted (sorter, device);
                device->setLog (log);
                loadSettings (device);
                writeToLog ("Pedal found: " + name);

                listeners.call ([device] (Listener& l) { l.deviceAdded (device); });
            }

            notSeen.removeFirstMatchingValue (device);

            for (size_t i = 0; i < pairs.size(); ++i)
            {
                if (i == chosen)
                    continue;

                const auto key = name + " " + pairs[i].input.identifier + " " + pairs[i].output.identifier;
                duplicates.add (key);

                if (! loggedDuplicates.contains (key))
                    writeToLog ("Pedal " + name + ": another pedal of the same name is ignored (MIDI ports "
                                + pairs[i].input.identifier + ", " + pairs[i].output.identifier + ")");
            }
        }

        lastScanMissedAudio = audioMissing;
        loggedDuplicates = duplicates;

        for (auto* gone : notSeen)
            removeDevice (gone);
    }

    juce::File getSettingsFile (DeviceType* device) const
    {
        if (settingsPath.isEmpty())
            return {};

        return juce::File (settingsPath).getChildFile (device->getName() + "-settings.xml");
    }

    /** Writes the device's settings file, or deletes it when no setting was ever set. */
    void saveSettings (DeviceType* device)
    {
        const auto file = getSettingsFile (device);

        if (file == juce::File())
            return;

        auto& tree = device->getSettingsTree();

        if (tree.getNumProperties() > 0)
        {
            if (auto xml = tree.createXml())
            {
                juce::XmlElement::TextFormat format;
                format.lineWrapLength = 60;
                format.newLineChars = "\r\n";

                if (! xml->writeTo (file, format))
                    writeToLog ("The settings of " + device->getName() + " could not be saved to "
                                + file.getFullPathName());
            }
        }
        else
        {
            file.deleteFile();
        }
    }

private:
    struct PortPair final
    {
        juce::MidiDeviceInfo input, output;
    };

    /** Every input of the pedal name with its output, in the system's order: the output with
        the input's own identifier (one ALSA port is both), else the one at the same place among
        the name's outputs. */
    static std::vector<PortPair> findPortPairs (const juce::Array<juce::MidiDeviceInfo>& inputs,
                                                const juce::Array<juce::MidiDeviceInfo>& outputs,
                                                const juce::String& name)
    {
        juce::Array<juce::MidiDeviceInfo> namedOutputs;

        for (const auto& o : outputs)
            if (DeviceType::extractDeviceName (o.name) == name)
                namedOutputs.add (o);

        std::vector<PortPair> pairs;

        for (const auto& i : inputs)
        {
            if (DeviceType::extractDeviceName (i.name) != name)
                continue;

            const auto* output = std::find_if (namedOutputs.begin(), namedOutputs.end(),
                                               [&i] (const juce::MidiDeviceInfo& o)
                                               { return o.identifier == i.identifier; });

            if (output == namedOutputs.end())
            {
                if ((int) pairs.size() >= namedOutputs.size())
                    continue;

                output = namedOutputs.begin() + (int) pairs.size();
            }

            pairs.push_back ({ i, *output });
        }

        return pairs;
    }

    static bool usesPorts (DeviceType& device, const PortPair& pair)
    {
        return device.getMidi().getInputInfo().identifier == pair.input.identifier
            && device.getMidi().getOutputInfo().identifier == pair.output.identifier;
    }

    /** Saves its settings, says it is gone, and destroys it. */
    void removeDevice (DeviceType* gone)
    {
        saveSettings (gone);
        writeToLog ("Pedal gone: " + gone->getName());

        listeners.call ([gone] (Listener& l) { l.deviceRemoved (gone); });

        devices.removeObject (gone);
    }

    void writeToLog (const juce::String& text)
    {
        if (log != nullptr)
            log->write (text);
    }

    void loadSettings (DeviceType* device)
    {
        const auto file = getSettingsFile (device);

        if (file == juce::File() || ! file.existsAsFile())
            return;

        if (auto xml = juce::parseXML (file))
        {
            const auto loaded = juce::ValueTree::fromXml (*xml);

            if (loaded.hasType (ID::DEVICE))
                device->getSettingsTree().copyPropertiesFrom (loaded, nullptr);
        }
    }

    MidiPorts& platform;
    bool scannedOnce = false;
    juce::StringArray lastMidiNames;
    juce::StringArray audioNames;         // the audio devices as last listed
    juce::StringArray loggedDuplicates;   // the ignored pedals of a name already taken, as logged
    bool lastScanMissedAudio = false;
    juce::ListenerList<Listener> listeners;
    juce::OwnedArray<DeviceType> devices;
    juce::String settingsPath;
    juce::ValueTree defaultSettings;
    PluginLog* log = nullptr;

    JUCE_DECLARE_NON_COPYABLE (UsbBaseDeviceManager)
};
