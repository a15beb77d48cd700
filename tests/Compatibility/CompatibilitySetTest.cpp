#include "SimulatedPedalTestBase.h"
#include "PluginProcessor.h"
#include "Presets/PresetBackup.h"
#include "Settings/DeviceSettings.h"
#include "Settings/SettingsFile.h"

// The files users keep from one version to the next, as each released version wrote them:
// tests/Compatibility/<version>/ holds saved states, user presets, a backup of a pedal's presets,
// settings.xml and a pedal's settings file, with expected.json, what that version read in them.
// Every later version reads every set the same way (docs/compatibility.md). The sets are never
// edited; DISABLED_WriteTheSetOfThisVersion writes the set of a new version, when asked.

namespace
{
    /** Names the folder a new set is written to (its name must be the version). */
    constexpr const char* writeFolderVariable = "THORNVALE_COMPATIBILITY_SET";

    /** Inside a set: a copy of the plug-in's settings folder as the version left it. */
    const juce::String settingsFolderName ("settings-folder");

    juce::File setsFolder()
    {
        return juce::File (THORNVALE_TESTS_SOURCE_DIR).getChildFile ("Compatibility");
    }

    /** The version folders, oldest first. */
    juce::Array<juce::File> versionFolders()
    {
        auto folders = setsFolder().findChildFiles (juce::File::findDirectories, false);

        const auto numbers = [] (const juce::File& f)
        {
            juce::Array<int> n;

            for (const auto& part : juce::StringArray::fromTokens (f.getFileName(), ".", {}))
                n.add (part.getIntValue());

            return n;
        };

        std::sort (folders.begin(), folders.end(),
                   [&numbers] (const juce::File& a, const juce::File& b)
                   {
                       const auto x = numbers (a), y = numbers (b);
                       return std::lexicographical_compare (x.begin(), x.end(), y.begin(), y.end());
                   });

        return folders;
    }

    juce::var newObject()
    {
        return juce::var (new juce::DynamicObject());
    }

    juce::var& put (juce::var& object, const juce::Identifier& key, const juce::var& value)
    {
        object.getDynamicObject()->setProperty (key, value);
        return object;
    }

    /** Every parameter's value by id. */
    juce::var parametersOf (ThornvaleAudioProcessor& processor)
    {
        auto values = newObject();

        for (auto* p : processor.getParameterState().getParameters())
            put (values, p->paramID, p->get());

        return values;
    }

    /** A preset's values by key. */
    juce::var valuesOf (const PresetFormat& preset)
    {
        auto values = newObject();

        for (const auto& key : PresetFormat::valueKeys())
            put (values, key.name, preset.getIntValue (key.name));

        return values;
    }

    /** The pedal settings, by the key each is stored under. */
    struct PedalSetting
    {
        const char* key;
        ConstrainedCachedValue<int> DeviceSettings::*value;
    };

    const PedalSetting pedalSettings[] = { { "blockSize", &DeviceSettings::blockSize },
                                           { "outAdjust", &DeviceSettings::outAdjust },
                                           { "inAdjust", &DeviceSettings::inAdjust },
                                           { "extraLatency", &DeviceSettings::extraLatency },
                                           { "resampler", &DeviceSettings::resampler } };

    /** A key's expected value, or the given one when the set does not name it (a key added
        after the set's version). */
    int expectedOr (const juce::var& values, const juce::Identifier& key, int otherwise)
    {
        return values.hasProperty (key) ? (int) values[key] : otherwise;
    }
}

class CompatibilitySet : public SimulatedPedalTestBase
{
protected:
    /** One version's set, what it expects, and a home whose settings folder is the set's. */
    struct Set
    {
        explicit Set (const juce::File& f) : folder (f), expected (juce::JSON::parse (f.getChildFile ("expected.json")))
        {
            copied = folder.getChildFile (settingsFolderName).copyDirectoryTo (home.getSettingsFolder());
        }

        /** A file of the set's settings folder, where the plug-in finds it in this home. */
        juce::File inHome (const juce::var& pathInSet) const
        {
            const auto path = pathInSet.toString().fromFirstOccurrenceOf (settingsFolderName + "/", false, false);
            return home.getSettingsFolder().getChildFile (path);
        }

        bool isThisVersion() const { return folder.getFileName() == THORNVALE_VERSION_STRING; }

        const juce::File folder;
        const juce::var expected;
        TemporaryHome home;   // HOME while the set is open
        bool copied = false;
    };

    /** Runs a check on every version's set. */
    void forEverySet (const std::function<void (const Set&)>& check)
    {
        const auto folders = versionFolders();
        ASSERT_FALSE (folders.isEmpty()) << "no set in " << setsFolder().getFullPathName();

        for (const auto& folder : folders)
        {
            SCOPED_TRACE ("the set of " + folder.getFileName());
            const Set set (folder);
            ASSERT_TRUE (set.expected.isObject()) << "expected.json";
            ASSERT_TRUE (set.copied);
            check (set);
        }
    }

    //==============================================================================
    static void checkPluginSettings (const Set& set)
    {
        const auto& expected = set.expected["settings"];
        ThornvaleAudioProcessor instance;   // every instance reads settings.xml
        auto& updater = instance.getOnlineUpdater();
        updater.cancelWaiting();

        const auto& stored = instance.getSettingsFile()->getAllProperties();
        auto* values = expected["values"].getDynamicObject();
        ASSERT_NE (values, nullptr);
        EXPECT_EQ (stored.size(), values->getProperties().size()) << stored.getDescription();

        for (const auto& value : values->getProperties())
            EXPECT_EQ (stored[value.name.toString()], value.value.toString()) << value.name.toString();

        EXPECT_EQ (updater.isCheckAllowed(), (bool) expected["checkForUpdates"]);
        EXPECT_EQ (updater.getUpdateServer(), expected["updateServer"].toString());
    }

    static void checkUserPresets (const Set& set)
    {
        const auto* presets = set.expected["userPresets"].getArray();
        ASSERT_NE (presets, nullptr);
        ThornvaleAudioProcessor instance;   // every instance reads the user folder
        ASSERT_EQ (instance.getLibrary().getUserPresets().size(), presets->size());

        for (const auto& expected : *presets)
        {
            SCOPED_TRACE (expected["file"].toString());

            juce::String problem;
            const auto text = PresetFormat::readPresetFile (set.inHome (expected["file"]), problem);
            ASSERT_TRUE (problem.isEmpty()) << problem;
            const PresetFormat inFile (PresetFormat::parseJson (text), {});
            EXPECT_EQ (inFile.getName(), expected["nameInFile"].toString());
            expectValues (inFile, expected["values"]);

            const auto listedAs = expected["listedAs"].toString();
            const int program = programListedAs (instance, "user", listedAs);
            ASSERT_GT (program, 0) << listedAs;
            instance.setCurrentProgram (program);
            EXPECT_EQ (instance.getPrograms().getLoaded().name, listedAs);
            EXPECT_FALSE (instance.getPrograms().getLoaded().modified);

            for (const auto& value : expected["values"].getDynamicObject()->getProperties())
            {
                const auto id = value.name.toString();
                EXPECT_EQ (instance.getParameterState().getParameter (id)->get(), (int) value.value) << id;
            }
        }
    }

    static void checkStates (const Set& set)
    {
        const auto* states = set.expected["states"].getArray();
        ASSERT_NE (states, nullptr);
        ASSERT_FALSE (states->isEmpty());

        for (const auto& expected : *states)
        {
            SCOPED_TRACE (expected["file"].toString());
            juce::MemoryBlock blob;
            ASSERT_TRUE (set.folder.getChildFile (expected["file"].toString()).loadFileAsData (blob));

            // A project opened as a host opens it: a new instance, its state restored (not so soon
            // after construction that a state equal to its own would be taken for it).
            ThornvaleAudioProcessor instance;
            instance.getStateArbiter().timerCallback();
            instance.setStateInformation (blob.getData(), (int) blob.getSize());

            const auto& parameters = expected["parameters"];

            for (auto* p : instance.getParameterState().getParameters())
                EXPECT_EQ (p->get(), expectedOr (parameters, p->paramID, p->getDefaultIntValue())) << p->paramID;

            // A factory or user program is found again by its name; its number is the one that
            // name has in this version's list (the same in the set's own version).
            const auto& program = expected["program"];
            const auto kind = program["kind"].toString();
            const int number = kind == "factory" || kind == "user"
                                 ? programListedAs (instance, kind, program["listedAs"].toString())
                                 : (int) program["number"];
            EXPECT_EQ (instance.getCurrentProgram(), number);

            if (set.isThisVersion())
                EXPECT_EQ (instance.getCurrentProgram(), (int) program["number"]);

            EXPECT_EQ (instance.getPrograms().getLoaded().name, program["name"].toString());
            EXPECT_EQ (instance.getPrograms().getLoaded().modified, (bool) program["modified"]);

            const auto pedal = expected["pedal"]["name"].toString();
            EXPECT_EQ (instance.getSession().getPendingDeviceName(), pedal);

            // Saved again at once, the project keeps all of it, the pedal's mode too.
            juce::MemoryBlock again;
            instance.getStateInformation (again);
            const auto xml = StateCodec::readXml (again);
            ASSERT_NE (xml, nullptr);
            const auto resaved = StateCodec::read (*xml);

            for (auto* p : instance.getParameterState().getParameters())
                EXPECT_EQ ((int) resaved.values.getProperty (p->paramID, -1), p->get()) << p->paramID << " saved again";

            EXPECT_EQ (resaved.program.number, instance.getCurrentProgram());
            EXPECT_EQ (resaved.program.name, instance.getPrograms().getLoaded().name);
            EXPECT_EQ (resaved.program.modified, instance.getPrograms().getLoaded().modified);
            EXPECT_EQ (resaved.pedal.name, pedal);
            EXPECT_EQ (resaved.pedal.control, expected["pedal"]["mode"].toString() == "control");
        }
    }

    static void checkBackups (const Set& set)
    {
        const auto* backups = set.expected["backups"].getArray();
        ASSERT_NE (backups, nullptr);

        for (const auto& expected : *backups)
        {
            SCOPED_TRACE (expected["folder"].toString());

            // Where the plug-in keeps its backups.
            const auto name = expected["folder"].toString().fromLastOccurrenceOf ("/", false, false);
            const auto folder = PresetBackup::getBackupsFolder().getChildFile (name);
            EXPECT_EQ (folder, set.inHome (expected["folder"]));
            PresetTable table;
            const auto read = PresetBackup::read (folder, table);
            ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();

            const auto* slots = expected["slots"].getArray();
            ASSERT_NE (slots, nullptr);
            ASSERT_EQ (slots->size(), PresetTable::numPresets);

            for (int slot = 0; slot < PresetTable::numPresets; ++slot)
            {
                SCOPED_TRACE ("slot " + juce::String (slot));
                const auto& e = slots->getReference (slot);
                EXPECT_EQ (table[slot].bytes[0], slot);
                EXPECT_EQ (table[slot].getName(), e["name"].toString());
                expectValues (PresetFormat (table[slot], {}), e["values"]);
            }
        }
    }

    static void checkPedalSettings (const Set& set)
    {
        const auto* files = set.expected["pedalSettings"].getArray();
        ASSERT_NE (files, nullptr);

        // The pedals go once the instance (whose pedals save their settings as it goes) is gone:
        // the next version's set may name the same ones.
        juce::StringArray added;
        const juce::ScopeGuard removeAdded { [&added]
                                             {
                                                 for (const auto& name : added)
                                                     pedals().removePedal (name);
                                             } };
        ThornvaleAudioProcessor instance;

        // Without a pedal, the latency is estimated with the newest pedal's settings: with one
        // file in the set, that is its file.
        if (files->size() == 1)
        {
            SCOPED_TRACE ("the settings the latency is estimated with");
            expectPedalSettings (instance.getDeviceManager().getDefaultSettings(), files->getReference (0)["values"]);
        }

        for (const auto& expected : *files)
        {
            const auto name = expected["pedal"].toString();
            SCOPED_TRACE (name);
            addPedal (name);
            added.add (name);
            instance.getDeviceManager().scanForDevices();

            auto* pedal = instance.getDeviceManager().findDevice (name);
            ASSERT_NE (pedal, nullptr);
            expectPedalSettings (pedal->getSettingsTree(), expected["values"]);
        }
    }

    //==============================================================================
    static void expectValues (const PresetFormat& preset, const juce::var& values)
    {
        for (const auto& key : PresetFormat::valueKeys())
            EXPECT_EQ (preset.getIntValue (key.name), expectedOr (values, key.name, key.defaultValue)) << key.name;
    }

    static void expectPedalSettings (juce::ValueTree tree, const juce::var& values)
    {
        const DeviceSettings settings (tree);

        for (const auto& s : pedalSettings)
            EXPECT_EQ ((int) (settings.*s.value), expectedOr (values, s.key, (settings.*s.value).getDefault()))
                << s.key;
    }

    /** The program of the factory or user preset listed under that name, or -1. */
    static int programListedAs (ThornvaleAudioProcessor& instance, const juce::String& kind, const juce::String& name)
    {
        const bool factory = kind == "factory";
        const auto& list = factory ? instance.getLibrary().getFactoryPresets() : instance.getLibrary().getUserPresets();
        const int first = PresetLibrary::firstFactoryProgram
                        + (factory ? 0 : instance.getLibrary().getFactoryPresets().size());

        for (int i = 0; i < list.size(); ++i)
            if (list[i]->getName() == name)
                return first + i;

        return -1;
    }
};

// clang-format off
TEST_F (CompatibilitySet, PluginSettings)   { forEverySet ([] (const Set& set) { checkPluginSettings (set); }); }
TEST_F (CompatibilitySet, UserPresets)      { forEverySet ([] (const Set& set) { checkUserPresets (set); }); }
TEST_F (CompatibilitySet, SavedStates)      { forEverySet ([] (const Set& set) { checkStates (set); }); }
TEST_F (CompatibilitySet, PresetBackups)    { forEverySet ([] (const Set& set) { checkBackups (set); }); }
TEST_F (CompatibilitySet, PedalSettings)    { forEverySet ([] (const Set& set) { checkPedalSettings (set); }); }
// clang-format on

//==============================================================================
// Writes the set of this version with the plug-in's own code, as a user's session would leave
// it, then reads it back as every later version will. See docs/compatibility.md for the command.
namespace
{
    /** Moves every parameter a user changes away from its default; each seed gives other values. */
    void editEverything (ThornvaleAudioProcessor& processor, int seed)
    {
        const std::pair<const char*, int> values[] = {
            { "adcLink", 0 },      { "dacLink", 0 },   // unlinked first, so that each channel keeps a gain of its own
            { "vol", 20 + seed },  { "ton", 30 + seed },  { "sus", 40 + seed },  { "adcL", 50 + seed },
            { "adcR", 70 + seed }, { "dacL", 80 + seed }, { "dacR", 90 + seed }, { "tonBypass", 1 },
            { "tonLattice", 1 },   { "bypass", 0 }
        };

        for (const auto& [id, value] : values)
            processor.getParameterState().getParameter (id)->set (value, GestureTracker::sourceEditor);
    }

    int programNamed (ThornvaleAudioProcessor& processor, const juce::String& name)
    {
        for (int program = 1; program < processor.getNumPrograms(); ++program)
            if (processor.getProgramName (program) == name)
                return program;

        return -1;
    }
}

TEST_F (CompatibilitySet, DISABLED_WriteTheSetOfThisVersion)
{
    const auto path = juce::SystemStats::getEnvironmentVariable (writeFolderVariable, {});
    ASSERT_TRUE (path.isNotEmpty()) << writeFolderVariable << " names the folder to write";
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    ASSERT_EQ (folder.getFileName(), THORNVALE_VERSION_STRING)
        << "a set's folder is named after the version that wrote it";
    ASSERT_FALSE (folder.exists()) << "a set is written once and never changed";

    const auto settingsFolder = folder.getChildFile (settingsFolderName);
    ASSERT_TRUE (folder.getChildFile ("states").createDirectory());
    ASSERT_TRUE (settingsFolder.getChildFile ("User").createDirectory());

    auto expected = newObject();
    juce::Array<juce::var> states, userPresets, backups, pedalSettingsFiles;
    put (expected, "version", THORNVALE_VERSION_STRING);

    const auto pathInSet = [&folder] (const juce::File& f)
    { return f.getRelativePathFrom (folder).replaceCharacter ('\\', '/'); };

    const auto copyIntoSet = [&] (const juce::File& source, const juce::File& target)
    { return source.isDirectory() ? source.copyDirectoryTo (target) : source.copyFileTo (target); };

    // settings.xml: the keys a user changes in the update dialog, away from their defaults (to a
    // closed local port, so that nothing that reads the set ever asks a real server).
    {
        SettingsFile settings (settingsFolder.getChildFile ("settings.xml"));
        settings.setValue (UpdateCheck::checkForUpdatesKey, false);
        settings.setValue (UpdateCheck::updateServerKey, "http://127.0.0.1:9/thornvale");
        ASSERT_TRUE (settings.save());

        const UpdateCheck updater (settings);
        auto values = newObject();
        const auto& all = settings.getAllProperties();

        for (int i = 0; i < all.size(); ++i)
            put (values, all.getAllKeys()[i], all.getAllValues()[i]);

        auto e = newObject();
        put (e, "file", pathInSet (settings.getFile()));
        put (e, "values", values);
        put (e, "checkForUpdates", updater.isCheckAllowed());
        put (e, "updateServer", updater.getUpdateServer());
        put (expected, "settings", e);
    }

    auto& audioPedal = addPedal ("TVL-5EED");
    auto& controlPedal = addPedal ("TVL-0A0B");
    auto processor = std::make_unique<ThornvaleAudioProcessor>();
    processor->getDeviceManager().scanForDevices();
    auto& p = *processor;

    const auto settle = [&p] (SimulatedPedal& pedal)
    {
        pump (10);
        EXPECT_TRUE (pumpUntil (
            [&]
            {
                auto* device = p.getDevice();
                return ! pedal.isSending() && (device == nullptr || device->getMidi().getQueue().getNumReady() == 0);
            },
            5000));
        pump (60);
    };

    const auto addState =
        [&] (ThornvaleAudioProcessor& instance, const juce::String& fileName, const juce::String& kind)
    {
        juce::MemoryBlock blob;
        instance.getStateInformation (blob);
        const auto file = folder.getChildFile ("states").getChildFile (fileName);
        ASSERT_TRUE (file.replaceWithData (blob.getData(), blob.getSize()));

        auto program = newObject();
        put (program, "kind", kind);
        put (program, "number", instance.getCurrentProgram());
        put (program, "name", instance.getPrograms().getLoaded().name);
        put (program, "modified", instance.getPrograms().getLoaded().modified);

        auto pedal = newObject();
        auto* device = instance.getDevice();
        put (pedal, "name", device != nullptr ? device->getName() : juce::String());
        put (pedal, "mode", device == nullptr ? "" : device->getMode() == UsbDevice::control ? "control" : "audio");

        auto e = newObject();
        put (e, "file", pathInSet (file));
        put (e, "parameters", parametersOf (instance));
        put (e, "program", program);
        put (e, "pedal", pedal);
        states.add (e);
    };

    // User presets as the window saves them (and then loads them), one under a name that its
    // file cannot carry.
    for (const auto& [name, seed] : { std::pair<const char*, int> { "Thorn Lead", 1 }, { "Fuzz/Wah: 50%?", 2 } })
    {
        editEverything (p, seed);
        const auto file = PresetLibrary::getUserPresetFile (name);
        const int program = p.saveUserPreset (file,
                                              std::make_unique<PresetFormat> (p.getPrograms().getCurrentValues (name),
                                                                              name));
        ASSERT_GE (program, 0);
        p.setCurrentProgram (program);

        const auto copy = settingsFolder.getChildFile ("User").getChildFile (file.getFileName());
        ASSERT_TRUE (copyIntoSet (file, copy));
        auto e = newObject();
        put (e, "file", pathInSet (copy));
        put (e, "nameInFile", name);
        put (e, "listedAs", PresetLibrary::getUserPresetName (file));
        put (e, "values", valuesOf (PresetFormat (p.getPrograms().getCurrentValues (name), name)));
        userPresets.add (e);
    }

    addState (p, "user.state", "user");

    {
        ThornvaleAudioProcessor fresh;
        addState (fresh, "fresh.state", "default");
    }

    p.getPrograms().load (0);
    editEverything (p, 3);
    addState (p, "default-edited.state", "default");

    p.getPrograms().load (programNamed (p, "Pumpkin Dream"));
    p.getParameterState().getParameter ("bypass")->set (0, GestureTracker::sourceEditor);
    addState (p, "factory.state", "factory");

    p.getPrograms().load (programNamed (p, "ComfortablyThorn"));
    editEverything (p, 4);
    addState (p, "factory-modified.state", "factory");

    // A pedal in control mode: two presets of its own written into it (one named with characters
    // no file name may hold), a backup of its presets, its settings, a state that names it.
    p.getSession().setUsbDevice ("TVL-0A0B", UsbDevice::control);
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            return p.getDevice() != nullptr && p.getDevice()->getMode() == UsbDevice::control
                && p.getSession().hasReadPresetTable();
        },
        5000));
    settle (controlPedal);

    juce::Array<PRESET> records;
    editEverything (p, 5);
    records.add (PresetFormat (p.getPrograms().getCurrentValues ("Fuzz/Wah?"), "Fuzz/Wah?").toPreset (1));
    editEverything (p, 6);
    records.add (PresetFormat (p.getPrograms().getCurrentValues ("Lead: Hot*"), "Lead: Hot*").toPreset (6));
    ASSERT_EQ (p.sendHardwarePresetsToDevice (records, false), 2);
    settle (controlPedal);
    ASSERT_EQ (controlPedal.getPreset (6).getName(), "Lead: Hot*");

    {
        juce::File written;
        const auto backup = p.getMaintenance().backupPresets (written);
        ASSERT_TRUE (backup.wasOk()) << backup.getErrorMessage();
        const auto copy = settingsFolder.getChildFile ("Backups").getChildFile (written.getFileName());
        ASSERT_TRUE (copyIntoSet (written, copy));

        juce::Array<juce::var> slots;
        for (int slot = 0; slot < PresetTable::numPresets; ++slot)
        {
            const auto& record = p.getLibrary().getHardwarePresets()[slot];
            auto s = newObject();
            put (s, "name", record.getName());
            put (s, "values", valuesOf (PresetFormat (record, {})));
            slots.add (s);
        }

        auto e = newObject();
        put (e, "folder", pathInSet (copy));
        put (e, "slots", slots);
        backups.add (e);
    }

    {
        auto& device = *p.getDevice();
        auto& s = device.getSettings();
        s.blockSize.setValue (256, nullptr);
        s.outAdjust.setValue (0, nullptr);
        s.inAdjust.setValue (2, nullptr);
        s.extraLatency.setValue (37, nullptr);
        s.resampler.setValue (DeviceSettings::highQualityResampler, nullptr);
        p.getDeviceManager().saveSettings (&device);

        const auto file = p.getDeviceManager().getSettingsFile (&device);
        const auto copy = settingsFolder.getChildFile (file.getFileName());
        ASSERT_TRUE (copyIntoSet (file, copy));

        auto values = newObject();
        for (const auto& setting : pedalSettings)
            put (values, setting.key, (int) (s.*setting.value));

        auto e = newObject();
        put (e, "file", pathInSet (copy));
        put (e, "pedal", device.getName());
        put (e, "values", values);
        pedalSettingsFiles.add (e);
    }

    p.getPrograms().load (2);   // "Fuzz/Wah?"
    editEverything (p, 7);
    settle (controlPedal);
    addState (p, "pedal-control.state", "onboard");

    // A program of the pedal, saved after the pedal was given up: the state names the program, no pedal.
    p.getPrograms().load (7);   // "Lead: Hot*"
    p.getParameterState().getParameter ("bypass")->set (0, GestureTracker::sourceEditor);
    settle (controlPedal);
    p.getSession().releaseDevice();
    ASSERT_EQ (p.getDevice(), nullptr);
    addState (p, "onboard.state", "onboard");

    // A pedal in audio mode, on a user preset.
    p.getSession().setUsbDevice ("TVL-5EED", UsbDevice::audio);
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            return p.getDevice() != nullptr && p.getDevice()->getMode() == UsbDevice::audio
                && p.getSession().hasReadPresetTable();
        },
        5000));
    settle (audioPedal);
    p.setCurrentProgram (programNamed (p, "Thorn Lead"));
    p.getParameterState().getParameter ("bypass")->set (0, GestureTracker::sourceEditor);
    settle (audioPedal);
    addState (p, "pedal-audio.state", "user");

    p.getSession().releaseDevice();
    processor.reset();
    pedals().removeAllPedals();

    // How the next session lists the factory and user programs the states name.
    {
        ThornvaleAudioProcessor next;

        for (auto& state : states)
        {
            auto program = state["program"];
            const auto kind = program["kind"].toString();

            if (kind == "factory" || kind == "user")
                put (program, "listedAs", next.getProgramName (program["number"]));
        }
    }

    put (expected, "states", states);
    put (expected, "userPresets", userPresets);
    put (expected, "backups", backups);
    put (expected, "pedalSettings", pedalSettingsFiles);
    const auto json = juce::JSON::toString (expected).replace ("\r\n", "\n") + "\n";
    ASSERT_TRUE (folder.getChildFile ("expected.json").replaceWithText (json));

    // Read back as every later version will.
    const Set written (folder);
    ASSERT_TRUE (written.copied);
    checkPluginSettings (written);
    checkUserPresets (written);
    checkStates (written);
    checkBackups (written);
    checkPedalSettings (written);
}
