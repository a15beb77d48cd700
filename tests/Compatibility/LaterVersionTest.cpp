/*
 * Feeds a freshly built processor state blobs and preset files written the way a later version
 * would write them, then checks that every value ends up either as read or at its default. The
 * fixture first moves every parameter off a factory program, so any value a restore skips stands
 * out. Each state case wraps its XML in the codec's binary header and restores it onto that
 * instance. The preset test writes the same JSON texts both as user presets and as the leading
 * slots of a backup folder. It reads that folder into a table and compares both readings key by
 * key.
 */
#include "ProcessorTestBase.h"
#include "Presets/PresetBackup.h"

// What a later version of the plug-in may write that this one does not know: a higher version,
// attributes, parameters, elements and preset keys it has never heard of, a program kept
// elsewhere. This version loads what it knows and gives everything else its default, so a
// project or preset from a later version never keeps part of the sound that was there before.

namespace
{
    using Values = std::vector<std::pair<const char*, int>>;

    // A linear search of the pairs: the first pair whose key equals the id wins, and an id with no
    // pair gets the fallback, which the tests pass as the parameter's or key's default.
    int valueIn (const Values& values, const juce::String& id, int otherwise)
    {
        for (const auto& [key, value] : values)
            if (id == key)
                return value;

        return otherwise;
    }
}

class LaterVersionTest : public ProcessorTestBase
{
protected:
    /** A new instance with every parameter away from its default, on a factory program: a value
        that a restore leaves alone shows. */
    void makeInstanceWithEverythingMoved()
    {
        // A new processor on every call, so nothing restored in an earlier case can carry over
        // into the next.
        processor = std::make_unique<ThornvaleAudioProcessor>();
        processor->getStateArbiter().timerCallback();
        // Starting on program 12 is what makes the "no program" case mean something: a state
        // without a PRESET element must move the instance to program 0, "Default", rather than
        // leave it on 12.
        processor->getPrograms().load (12);

        const Values moved { { "adcLink", 0 }, { "dacLink", 0 },   { "vol", 5 },        { "ton", 6 },
                             { "sus", 7 },     { "adcL", 8 },      { "adcR", 9 },       { "dacL", 10 },
                             { "dacR", 11 },   { "tonBypass", 1 }, { "tonLattice", 1 }, { "bypass", 0 } };

        // Each move is marked as coming from the editor, as a user's edit would be.
        for (const auto& [id, value] : moved)
            param (id).set (value, GestureTracker::sourceEditor);
    }

    // Builds the layout these tests hand to setStateInformation: the codec's magic number, the
    // text's length in UTF-8 bytes, the text itself and a closing zero byte that the length does
    // not count; for "<a/>" that is 4 + 4 + 4 + 1 = 13 bytes.
    static juce::MemoryBlock blobOf (const juce::String& xml)
    {
        juce::MemoryOutputStream out;
        out.writeInt ((int) StateCodec::magic);
        out.writeInt ((int) xml.getNumBytesAsUTF8());
        out << xml;
        out.writeByte (0);
        return out.getMemoryBlock();
    }
};

TEST_F (LaterVersionTest, AStateLoadsWhatThisVersionKnowsAndDefaultsTheRest)
{
    struct Case
    {
        const char* what;
        const char* xml;
        Values values;   ///< every other parameter but "preset" at its default
        int program;     ///< -1: whichever this version makes of it
        const char* programName;
        // The device name the session should hold pending afterwards, empty when the state names
        // none.
        const char* pedal;
    };

    // The values are those expected after the restore: in the range case vol's 300 comes back as
    // 127, tonLattice's 2 as 1, and bypass's "on" leaves bypass at its default; unknown
    // attributes, PARAMs with an unknown id or no id, and the MIDI, NOTES, SLOTS and PROGRAM
    // elements change no value.
    const Case cases[] = {
        { "a higher version",
          R"(<Thornvale version="9.1.0"><PARAM id="vol" value="17"/><PARAM id="ton" value="18"/><PARAM id="bypass" value="0"/>)"
          R"(<PRESET name="ComfortablyThorn" program="12" modified="1"/></Thornvale>)",
          { { "vol", 17 }, { "ton", 18 }, { "bypass", 0 } },
          12,
          "ComfortablyThorn",
          "" },
        { "attributes this version does not know",
          R"(<Thornvale version="9.1.0" layout="wide"><PARAM id="vol" value="17" curve="log"/><PARAM id="bypass" value="0" latch="1"/>)"
          R"(<PRESET name="ComfortablyThorn" program="12" modified="0" colour="amber"/><DEVICE name="TVL-5EED" mode="control" port="2"/></Thornvale>)",
          { { "vol", 17 }, { "bypass", 0 } },
          12,
          "ComfortablyThorn",
          "TVL-5EED" },
        { "parameters this version does not have",
          R"(<Thornvale version="9.1.0"><PARAM id="gate" value="99"/><PARAM id="vol" value="17"/><PARAM value="3"/>)"
          R"(<PRESET name="Default" program="0" modified="1"/></Thornvale>)",
          { { "vol", 17 } },
          0,
          "Default",
          "" },
        { "elements this version does not know",
          R"(<Thornvale version="9.1.0"><MIDI><LEARN id="vol" cc="7"/></MIDI><PARAM id="vol" value="17"/><NOTES>Take 3</NOTES>)"
          R"(<PARAM id="sus" value="19"/><PRESET name="Default" program="0" modified="1"/><SLOTS><SLOT index="0"><PARAM id="ton" value="1"/></SLOT></SLOTS></Thornvale>)",
          { { "vol", 17 }, { "sus", 19 } },
          0,
          "Default",
          "" },
        { "values beyond this version's ranges",
          R"(<Thornvale version="9.1.0"><PARAM id="vol" value="300"/><PARAM id="tonLattice" value="2"/><PARAM id="bypass" value="on"/>)"
          R"(<PRESET name="Default" program="0" modified="1"/></Thornvale>)",
          { { "vol", 127 }, { "tonLattice", 1 } },
          0,
          "Default",
          "" },
        { "no program: the program is kept elsewhere",
          R"(<Thornvale version="9.1.0"><PARAM id="vol" value="17"/><PARAM id="bypass" value="0"/><PROGRAM number="12"/></Thornvale>)",
          { { "vol", 17 }, { "bypass", 0 } },
          0,
          "Default",
          "" },
        { "a program this version does not have",
          R"(<Thornvale version="9.1.0"><PARAM id="vol" value="17"/><PRESET name="Moonthorn" program="45" modified="0"/></Thornvale>)",
          { { "vol", 17 } },
          -1,
          "Moonthorn",
          "" },
    };

    for (const auto& c : cases)
    {
        // Tags any failure below with the case's description.
        SCOPED_TRACE (c.what);
        makeInstanceWithEverythingMoved();
        const auto blob = blobOf (c.xml);

        // The restore runs onto the moved instance, so a parameter the state does not name passes
        // only if the restore puts it back to its default.
        processor->setStateInformation (blob.getData(), (int) blob.getSize());

        // Every parameter in the tree is compared, so one that no case lists is still held to its
        // default.
        for (auto* p : tree().getParameters())
            if (p->paramID != "preset")
                EXPECT_EQ (p->get(), valueIn (c.values, p->paramID, p->getDefaultIntValue())) << p->paramID;

        // Only the last case uses -1, because program 45 does not exist in this version; for that
        // case only the kept name is checked.
        if (c.program >= 0)
            EXPECT_EQ (processor->getCurrentProgram(), c.program);

        EXPECT_EQ (processor->getPrograms().getLoaded().name, c.programName);
        // Only the DEVICE element in the second case should leave a pending name; each other case
        // starts from a new instance and expects an empty one.
        EXPECT_EQ (processor->getSession().getPendingDeviceName(), c.pedal);
    }
}

TEST_F (LaterVersionTest, APresetLoadsWhatThisVersionKnowsAndDefaultsTheRest)
{
    struct Case
    {
        const char* name;
        const char* text;
        Values values;   ///< every other key at its default
    };

    // Covers keys this version ignores (format, name, gate), nested objects and arrays, a preset
    // that names a single key, and values of the wrong shape: vol as an object and ton as an array
    // fall back to their defaults, 19.4 gives 19 and true gives 1.
    const Case cases[] = {
        { "Keys",
          R"({"format": 4, "name": "Keys", "vol": 17, "gate": 40, "ton": 18, "sus": 19})",
          { { "vol", 17 }, { "ton", 18 }, { "sus", 19 } } },
        { "Nested",
          R"({"vol": 17, "meta": {"author": "someone", "tags": ["lead", "live"]}, "curves": [[0, 1], [1, 0]]})",
          { { "vol", 17 } } },
        { "Few", R"({"tonLattice": 1})", { { "tonLattice", 1 } } },
        { "Shapes",
          R"({"vol": {"value": 17, "curve": "log"}, "ton": [18], "sus": 19.4, "tonBypass": true})",
          { { "sus", 19 }, { "tonBypass", 1 } } },
    };

    // As user presets, and as the first slots of a backup folder that also holds files this
    // version does not know.
    const auto user = home.getSettingsFolder().getChildFile ("User");
    const auto backup = home.getFolder().getChildFile ("TVL-5EED 2031-04-01 10-00-00");
    ASSERT_TRUE (user.createDirectory());
    ASSERT_TRUE (backup.createDirectory());

    // Every slot gets a file: slot 0 becomes "01 Keys.mfp", and slots after the last case get "NN
    // Empty.mfp" holding {}. Only the cases also go into the user folder, under their bare names.
    for (int slot = 0; slot < PresetTable::numPresets; ++slot)
    {
        const auto* c = slot < (int) std::size (cases) ? &cases[slot] : nullptr;
        const auto prefix = juce::String (slot + 1).paddedLeft ('0', 2) + " ";
        ASSERT_TRUE (backup.getChildFile (prefix + (c != nullptr ? c->name : "Empty") + ".mfp")
                         .replaceWithText (c != nullptr ? c->text : "{}"));

        if (c != nullptr)
            ASSERT_TRUE (user.getChildFile (juce::String (c->name) + ".mfp").replaceWithText (c->text));
    }

    ASSERT_TRUE (backup.getChildFile ("11 Extra.mfp").replaceWithText (R"({"vol": 1})"));
    ASSERT_TRUE (backup.getChildFile ("manifest.json").replaceWithText (R"({"slots": 11})"));

    // The processor is created only after the user files exist; its library is then searched for
    // them by name.
    processor = std::make_unique<ThornvaleAudioProcessor>();
    PresetTable table;
    // The backup is read into a table of its own, apart from the processor; table[i] is then
    // expected to hold case i, the file prefixed i + 1.
    ASSERT_TRUE (PresetBackup::read (backup, table).wasOk());

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);

        const PresetFormat* loaded = nullptr;
        // If two presets share a name, the last one listed is the one checked.
        for (auto* preset : processor->getLibrary().getUserPresets())
            if (preset->getName() == c.name)
                loaded = preset;

        // A missing preset ends the whole test, not just this case, because ASSERT returns from
        // the test body.
        ASSERT_NE (loaded, nullptr);
        // Wraps the slot's record, with an empty second argument, so it can be read through the
        // same getIntValue as the user preset.
        const PresetFormat fromBackup (table[i], {});

        for (const auto& key : PresetFormat::valueKeys())
        {
            // Keys the case does not list must come out at their own defaults.
            const int expected = valueIn (c.values, key.name, key.defaultValue);
            EXPECT_EQ (loaded->getIntValue (key.name), expected) << key.name;

            // A pedal's record carries the sound's values, not the gains of the other channels.
            if (juce::StringArray { "vol", "ton", "sus", "adcL", "tonBypass", "tonLattice" }.contains (key.name))
                EXPECT_EQ (fromBackup.getIntValue (key.name), expected) << key.name << " in the backup";
        }
    }
}
