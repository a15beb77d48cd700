/*
 * Drives UsbBaseDeviceManager<UsbDevice> over simulated pedals and checks which pedals it lists,
 * what it announces to a listener and what it writes to each pedal's settings file. Recorder turns
 * each added or removed pedal into a "+name" or "-name" event, and notes whether the settings file
 * already exists at removal, which shows the save comes before the announcement. RenumberedPorts
 * sits between the manager and the platform's ports, changing identifiers between scans and adding
 * same-named twins. Each test adds pedals, builds a manager with makeManager, calls scanForDevices
 * or timerCallback, then inspects the devices, events, log or files.
 */
#include "SimulatedPedalTestBase.h"
#include "Devices/UsbDevice.h"
#include "Devices/UsbDeviceManager.h"

namespace
{
    using Manager = UsbBaseDeviceManager<UsbDevice>;

    struct Recorder : Manager::Listener
    {
        // clang-format off
        void deviceAdded (UsbDevice* d) override     { events.add ("+" + d->getName()); }
        // Reads the file's existence at the moment of the call, so " saved" appears only if the
        // file was already on disk when the removal was announced.
        void deviceRemoved (UsbDevice* d) override
        // clang-format on
        {
            // The pedal is still whole when its removal is announced, its settings already saved.
            events.add ("-" + d->getName() + (settingsFile.existsAsFile() ? " saved" : ""));
        }

        juce::StringArray events;
        juce::File settingsFile;
    };

    /** The simulated pedals as a system that numbers its ports anew: every identifier carries
        the generation the test sets (a re-plugged pedal's ports get new numbers; old identifiers
        open nothing), and a twin (another pedal of the same name, whose ports open nothing) may
        be listed before or after each pedal. */
    struct RenumberedPorts : MidiPorts
    {
        enum class Twin
        {
            none,
            before,
            after
        };

        // Lists each platform port under its own identifier with the current generation appended.
        // The twin setting adds a copy of the same name, suffixed with #twin, right before or
        // after it.
        juce::Array<juce::MidiDeviceInfo> renumber (const juce::Array<juce::MidiDeviceInfo>& ports) const
        {
            juce::Array<juce::MidiDeviceInfo> result;

            for (auto& p : ports)
            {
                const juce::MidiDeviceInfo own (p.name, p.identifier + "#" + juce::String (generation)),
                    other (p.name, p.identifier + "#twin");

                if (twin == Twin::before)
                    result.add (other);

                result.add (own);

                if (twin == Twin::after)
                    result.add (other);
            }

            return result;
        }

        // Maps an identifier back to the platform's only when it ends with the current
        // generation's suffix. A twin's identifier, or one from an older generation, becomes an
        // empty string, and that empty string is what reaches the platform's open calls.
        juce::String current (const juce::String& identifier) const
        {
            const auto suffix = "#" + juce::String (generation);
            return identifier.endsWith (suffix) ? identifier.dropLastCharacters (suffix.length()) : juce::String();
        }

        // clang-format off
        juce::Array<juce::MidiDeviceInfo> getInputs() override    { return renumber (platform.getInputs()); }
        juce::Array<juce::MidiDeviceInfo> getOutputs() override   { return renumber (platform.getOutputs()); }
        // clang-format on

        std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback* callback,
                                                  juce::String* problem = nullptr) override
        {
            return platform.openInput (current (identifier), callback, problem);
        }

        std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier,
                                                    juce::String* problem = nullptr) override
        {
            return platform.openOutput (current (identifier), problem);
        }

        // clang-format off
        std::unique_ptr<juce::AudioIODeviceType> createAudioDeviceType() override   { return platform.createAudioDeviceType(); }
        // Claims every identifier, so the manager treats renumbered and twin ports as its own.
        bool ownsIdentifier (const juce::String&) const override                    { return true; }
        // clang-format on

        MidiPorts& platform = Platform::getInstance();
        // The tests change generation and twin between scans to make the listed ports change under
        // the manager.
        int generation = 1;
        Twin twin = Twin::none;
    };
}

class UsbDeviceManagerTest : public SimulatedPedalTestBase
{
protected:
    // Creates the settings folder before any manager is made, so that saves in the tests have a
    // folder to write to.
    void SetUp() override
    {
        SimulatedPedalTestBase::SetUp();
        folder = home.getSettingsFolder();
        folder.createDirectory();
    }

    // The settings path is the folder with a trailing separator; without it the manager has no
    // folder. The recorder listens on every manager built here, so its events accumulate across
    // managers in one test unless they are cleared.
    std::unique_ptr<Manager> makeManager (bool withPath = true, MidiPorts& platform = Platform::getInstance())
    {
        auto m = std::make_unique<Manager> (platform);
        if (withPath)
            m->setSettingsPath (folder.getFullPathName() + "/");
        m->addListener (&recorder);
        return m;
    }

    // Returns the names in the manager's own list order, which the first test shows is sorted by
    // name.
    juce::StringArray names (const Manager& m) const
    {
        juce::StringArray result;
        for (auto* d : m.getDevices())
            result.add (d->getName());
        return result;
    }

    juce::File folder;
    Recorder recorder;
};

// The list is sorted by name, while additions are announced in the order the ports were found.
// timerCallback scans and sets hasScannedOnce.
TEST_F (UsbDeviceManagerTest, PedalsAreListedByNameWhateverThePortOrder)
{
    addPedal ("TVL-00B2");
    addPedal ("TVL-00A1");
    auto manager = makeManager();

    manager->timerCallback();

    EXPECT_EQ (names (*manager).joinIntoString (","), "TVL-00A1,TVL-00B2");
    EXPECT_EQ (recorder.events.joinIntoString (","), "+TVL-00B2,+TVL-00A1") << "announced in port order";
    EXPECT_TRUE (manager->hasScannedOnce());
}

// A pedal whose audio device is absent is left out even though its MIDI ports exist, and a pedal
// that stays present across scans is announced only once.
TEST_F (UsbDeviceManagerTest, APedalCountsOnlyOnceItsAudioDeviceIsThere)
{
    auto& pedal = addPedal ("TVL-5EED");
    pedal.setAudioPresent (false);
    auto manager = makeManager();

    manager->scanForDevices();
    EXPECT_TRUE (manager->getDevices().isEmpty());

    pedal.setAudioPresent (true);
    manager->scanForDevices();
    EXPECT_EQ (names (*manager).joinIntoString (","), "TVL-5EED");

    manager->scanForDevices();
    EXPECT_EQ (recorder.events.size(), 1) << "a pedal still present is not added again";
}

// Changing settings and then dropping the MIDI ports removes the pedal on the next scan. Its file
// has already been written by then, as an XML DEVICE element with one attribute per setting and
// CRLF line ends.
TEST_F (UsbDeviceManagerTest, UnpluggingSavesOrDeletesTheSettingsFileBeforeRemoval)
{
    auto& pedal = addPedal ("TVL-5EED");
    auto manager = makeManager();
    manager->scanForDevices();
    recorder.settingsFile = folder.getChildFile ("TVL-5EED-settings.xml");

    manager->getDevices()[0]->getSettings().extraLatency.setValue (37, nullptr);
    manager->getDevices()[0]->getSettings().blockSize.setValue (128, nullptr);
    pedal.setMidiPresent (false);
    manager->scanForDevices();

    EXPECT_EQ (recorder.events.joinIntoString (","), "+TVL-5EED,-TVL-5EED saved");
    EXPECT_TRUE (manager->getDevices().isEmpty());
    auto xml = juce::parseXML (recorder.settingsFile);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "DEVICE");
    EXPECT_EQ (xml->getIntAttribute ("extraLatency"), 37);
    EXPECT_EQ (xml->getIntAttribute ("blockSize"), 128);
    EXPECT_TRUE (recorder.settingsFile.loadFileAsString().contains ("\r\n"));

    // Back again: the settings come from the file; a pedal with nothing set deletes its file.
    pedal.setMidiPresent (true);
    // The re-found pedal reads its settings back from the file.
    manager->scanForDevices();
    auto* device = manager->getDevices()[0];
    EXPECT_EQ ((int) device->getSettings().extraLatency, 37);

    // With every property removed, the next removal deletes the file rather than saving it.
    device->getSettingsTree().removeAllProperties (nullptr);
    pedal.unplug();
    manager->scanForDevices();
    EXPECT_FALSE (recorder.settingsFile.exists());
}

// A file whose root element is not DEVICE, or one that does not parse, leaves the pedal with no
// properties, so blockSize reads as 0.
TEST_F (UsbDeviceManagerTest, SettingsFilesWithAnotherRootAreIgnored)
{
    folder.getChildFile ("TVL-5EED-settings.xml")
        .replaceWithText (R"(<?xml version="1.0"?><SETTINGS blockSize="256"/>)");
    folder.getChildFile ("TVL-0A0B-settings.xml").replaceWithText ("not xml at all");
    addPedal ("TVL-5EED");
    addPedal ("TVL-0A0B");
    auto manager = makeManager();
    manager->scanForDevices();

    for (auto* d : manager->getDevices())
    {
        EXPECT_EQ (d->getSettingsTree().getNumProperties(), 0) << d->getName();
        EXPECT_EQ ((int) d->getSettings().blockSize, 0);
    }
}

// Without a settings path, getSettingsFile gives an empty File and nothing is loaded. The existing
// file still holds 256 after the pedal set to blockSize 64 is unplugged.
TEST_F (UsbDeviceManagerTest, WithoutASettingsFolderNothingIsLoadedOrSaved)
{
    folder.getChildFile ("TVL-5EED-settings.xml").replaceWithText (R"(<?xml version="1.0"?><DEVICE blockSize="256"/>)");
    auto& pedal = addPedal ("TVL-5EED");
    auto manager = makeManager (false);
    manager->scanForDevices();

    EXPECT_EQ ((int) manager->getDevices()[0]->getSettings().blockSize, 0);
    EXPECT_EQ (manager->getSettingsFile (manager->getDevices()[0]), juce::File());

    manager->getDevices()[0]->getSettings().blockSize.setValue (64, nullptr);
    pedal.unplug();
    manager->scanForDevices();
    EXPECT_TRUE (folder.getChildFile ("TVL-5EED-settings.xml").loadFileAsString().contains ("256"));
}

// Destroying the manager writes the settings of every pedal still listed, but sends no
// deviceRemoved.
TEST_F (UsbDeviceManagerTest, TheLastUserSavesEveryPedalsSettings)
{
    addPedal ("TVL-5EED");
    auto manager = makeManager();
    manager->scanForDevices();
    manager->getDevices()[0]->getSettings().inAdjust.setValue (2, nullptr);

    manager.reset();

    EXPECT_TRUE (folder.getChildFile ("TVL-5EED-settings.xml").loadFileAsString().contains ("inAdjust=\"2\""));
    EXPECT_EQ (recorder.events.joinIntoString (","), "+TVL-5EED") << "no removal is announced at the end";
}

// Only scans made while a log is attached are logged: the pedal found and the pedal gone are
// written, and its return after setLog (nullptr) is not. The text before the first double space in
// each line is dropped before comparing.
TEST_F (UsbDeviceManagerTest, PedalsFoundAndGoneAreLoggedWhileTheManagerHasALog)
{
    PluginLog log (home.getFolder().getChildFile ("logs"));
    addPedal ("TVL-00A1");
    auto manager = makeManager();
    manager->setLog (&log);

    manager->timerCallback();
    pedals().removePedal ("TVL-00A1");
    manager->timerCallback();
    manager->setLog (nullptr);
    addPedal ("TVL-00A1");
    manager->timerCallback();

    juce::StringArray texts;
    texts.addLines (log.getFile().loadFileAsString());
    texts.removeEmptyStrings();

    for (auto& t : texts)
        t = t.fromFirstOccurrenceOf ("  ", false, false);

    EXPECT_EQ (texts, juce::StringArray ("Pedal found: TVL-00A1", "Pedal gone: TVL-00A1"));
}

// Bumping the generation makes the old identifiers vanish and new ones appear. The pedal is
// therefore removed with its settings saved, and a new object is added that reloads extraLatency
// 37 from the file and opens the #2 ports.
TEST_F (UsbDeviceManagerTest, APedalWhosePortsAreNumberedAnewIsGoneAndFoundAgainWithItsSettings)
{
    addPedal ("TVL-5EED");
    RenumberedPorts system;
    auto manager = makeManager (true, system);
    recorder.settingsFile = folder.getChildFile ("TVL-5EED-settings.xml");
    manager->scanForDevices();
    manager->getDevices()[0]->getSettings().extraLatency.setValue (37, nullptr);

    system.generation = 2;   // re-plugged between two scans
    manager->scanForDevices();
    manager->scanForDevices();

    EXPECT_EQ (recorder.events.joinIntoString (","), "+TVL-5EED,-TVL-5EED saved,+TVL-5EED");
    ASSERT_EQ (manager->getDevices().size(), 1);
    auto& midi = manager->getDevices()[0]->getMidi();
    EXPECT_TRUE (midi.getInputInfo().identifier.endsWith ("#2"));
    EXPECT_EQ ((int) manager->getDevices()[0]->getSettings().extraLatency, 37);
    midi.open();
    EXPECT_TRUE (midi.isInputOpen() && midi.isOutputOpen()) << "the new object opens the new ports";
}

// At the first scan, the twin listed first in port order is kept. A twin that appears ahead of the
// pedal on a later scan leaves the kept pedal in place. Every case ends with a single add event
// and a single "ignored" log line over three scans.
TEST_F (UsbDeviceManagerTest, OfTwoPedalsOfOneNameTheOneInUseOrElseTheFirstIsKeptAndTheOtherLoggedOnce)
{
    using Twin = RenumberedPorts::Twin;
    struct Case
    {
        Twin atFirst, later;
        const char* keptSuffix;
    };
    const Case cases[] = { // clang-format off
        { Twin::after,  Twin::after,  "#1" },      // the first in the system's order
        { Twin::before, Twin::before, "#twin" },
        { Twin::none,   Twin::before, "#1" } };    // one of the same name comes first later: the pedal stays
    // clang-format on

    for (auto& c : cases)
    {
        // Each case logs into its own folder, named by the case's position in the table, so the
        // count of ignored lines covers that case alone.
        PluginLog log (home.getFolder().getChildFile ("logs-" + juce::String (&c - cases)));
        addPedal ("TVL-5EED");
        RenumberedPorts system;
        auto manager = makeManager (true, system);
        manager->setLog (&log);
        // Clears the events, since the recorder is shared by every case in the loop.
        recorder.events.clear();

        system.twin = c.atFirst;
        manager->scanForDevices();
        system.twin = c.later;
        manager->scanForDevices();
        manager->scanForDevices();

        const auto trace = "case " + std::to_string (&c - cases);
        EXPECT_EQ (recorder.events.joinIntoString (","), "+TVL-5EED") << trace;
        ASSERT_EQ (manager->getDevices().size(), 1) << trace;
        EXPECT_TRUE (manager->getDevices()[0]->getMidi().getInputInfo().identifier.endsWith (c.keptSuffix)) << trace;
        EXPECT_TRUE (manager->getDevices()[0]->getMidi().getOutputInfo().identifier.endsWith (c.keptSuffix)) << trace;

        juce::StringArray lines;
        lines.addLines (log.getFile().loadFileAsString());
        int ignored = 0;

        for (auto& line : lines)
            ignored += line.contains ("Pedal TVL-5EED: another pedal of the same name is ignored") ? 1 : 0;

        EXPECT_EQ (ignored, 1) << trace;

        // Destroying the manager and removing the pedals lets the next case start from an empty
        // system.
        manager.reset();
        pedals().removeAllPedals();
    }
}
