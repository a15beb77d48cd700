/*
 * Tests how the processor lists, loads, saves and validates presets, and how its comparison slots
 * behave. Program 0 holds the live settings, the factory presets follow the built-in programs, and
 * user presets from the settings folder's User subfolder are numbered from 28. PresetLibraryTest
 * writes its user files before calling create(), because a processor reads that folder when it is
 * constructed; calling create() again acts as a new session. SlotTest uses the processor its base
 * fixture already built. Several tests check that the loaded program stays on the same preset
 * while files are added, replaced or refused.
 */
#include "ProcessorTestBase.h"
#include "Utilities/PluginLog.h"
#include <sys/stat.h>
#include <unistd.h>

/** A processor whose user folder holds the given preset files before it is created. */
class PresetLibraryTest : public ProcessorTestBase
{
protected:
    // The empty override stops the base fixture from building a processor before the test's files
    // exist, so processor stays null until create().
    void SetUp() override {}   // each test writes its files first, then calls create()

    // The file is deleted, created and then appended to, so it holds exactly these bytes even when
    // a test rewrites a name it used before. Passing the size keeps embedded NUL bytes.
    void writeUserFile (const juce::String& fileName, const std::string& bytes)
    {
        const auto folder = home.getSettingsFolder().getChildFile ("User");
        // The folder may not exist yet, for example right after a test deletes it recursively.
        folder.createDirectory();
        const auto file = folder.getChildFile (fileName);
        file.deleteFile();
        file.create();
        file.appendData (bytes.data(), bytes.size());
    }

    // This replaces any earlier processor, so the new one reads the folder again as a fresh
    // session would.
    void create() { processor = std::make_unique<ThornvaleAudioProcessor>(); }

    juce::File userFolder() const { return home.getSettingsFolder().getChildFile ("User"); }
};

TEST_F (PresetLibraryTest, FactoryPresetsLoadSortedWithTheirValues)
{
    create();
    const auto& factory = processor->getLibrary().getFactoryPresets();
    ASSERT_EQ (factory.size(), 17);

    // A strict less-than on lowercased names means the factory list is sorted ignoring case and
    // holds no two names that differ only in case.
    for (int i = 1; i < factory.size(); ++i)
        EXPECT_LT (factory[i - 1]->getName().toLowerCase(), factory[i]->getName().toLowerCase());

    processor->getPrograms().load (23);   // "Pumpkin Dream"
    EXPECT_EQ (processor->getPrograms().getLoaded().name, "Pumpkin Dream");
    const std::pair<const char*, int> values[] = { { "vol", 69 },      { "ton", 65 },       { "sus", 127 },
                                                   { "tonBypass", 0 }, { "tonLattice", 0 }, { "adcL", 63 },
                                                   { "adcR", 63 },     { "adcLink", 1 },    { "dacL", 111 },
                                                   { "dacR", 111 },    { "dacLink", 1 } };
    for (auto [id, v] : values)
        EXPECT_EQ (param (id).get(), v) << id;

    // Loading a factory program sets the "preset" parameter to 1, and loading program 0 sets it
    // back to 0.
    EXPECT_EQ (param ("preset").get(), 1);
    processor->getPrograms().load (0);
    EXPECT_EQ (param ("preset").get(), 0);
}

TEST_F (PresetLibraryTest, UserPresetsAreNumberedAfterTheFactoryOnesInNameOrder)
{
    // The files are written out of order and in mixed case. "A" must still list before "b" and
    // "c", so user order ignores case and the listed name drops the .mfp extension.
    writeUserFile ("b.mfp", R"({"vol": 1})");
    writeUserFile ("A.mfp", R"({"vol": 2})");
    writeUserFile ("c.mfp", R"({"vol": 3})");
    create();

    // 28 programs come before the user presets, plus 3 user presets, gives 31. Asking for index
    // 31, one past the end, gives an empty name.
    EXPECT_EQ (processor->getNumPrograms(), 31);
    EXPECT_EQ (processor->getProgramName (28), "A");
    EXPECT_EQ (processor->getProgramName (29), "b");
    EXPECT_EQ (processor->getProgramName (30), "c");
    EXPECT_EQ (processor->getProgramName (31), "");

    writeUserFile ("d.mfp", "{}");
    // A rescan picks up d.mfp without a new processor: 28 + 4 = 32.
    processor->loadUserPresets();
    EXPECT_EQ (processor->getNumPrograms(), 32) << "a rescan finds files added outside the plug-in";
}

TEST_F (PresetLibraryTest, UnreadableFilesGiveDefaultsNamedAfterTheFile)
{
    // Each entry fails in a different way: an empty file, broken syntax, an array, a bare string,
    // bytes that are not valid UTF-8, an invalid UTF-8 sequence inside a value, and a NUL after
    // the key. The explicit length 11 keeps the NUL and everything after it.
    const std::string contents[] = { "",
                                     "not json {",
                                     "[1, 2, 3]",
                                     "\"text\"",
                                     "\xff\xfe\x01\x02",
                                     "{\"vol\": \xc3\x28}",
                                     std::string ("{\"vol\"\0: 5}", 11) };
    int i = 0;
    for (auto& content : contents)
        writeUserFile ("Broken" + juce::String (i++) + ".mfp", content);
    // The "name" key inside the file is ignored, and the listed name comes from the file name.
    writeUserFile ("A very long file name indeed.mfp", R"({"name": "ignored", "vol": 7})");
    create();

    const auto& user = processor->getLibrary().getUserPresets();
    // 7 broken files plus the long-named one. "A very…" sorts before every "Broken…", so it is
    // entry 0.
    ASSERT_EQ (user.size(), 8);
    EXPECT_EQ (user[0]->getName(), "A very long fil") << "the first 15 characters of the file name";
    EXPECT_EQ (user[0]->getIntValue ("vol"), 7);

    for (int k = 1; k < user.size(); ++k)
    {
        EXPECT_TRUE (user[k]->getName().startsWith ("Broken"));
        // An unreadable file still yields a preset with the default values, for example vol 63 and
        // adcLink 1.
        EXPECT_EQ (user[k]->getIntValue ("vol"), 63);
        EXPECT_EQ (user[k]->getIntValue ("adcLink"), 1);
    }
}

// Every instance reads the user folder when it is made. What made that crash, hang or run for
// minutes: brackets nested by the ten thousand, a link to /dev/zero, a FIFO nobody writes, a file
// of hundreds of KiB. None of them stops the others from loading.
TEST_F (PresetLibraryTest, HostileFilesInTheUserFolderAreSkippedOrReadInOnePass)
{
    // 60000 opening brackets with nothing to close them. Expected to list as Deep with defaults,
    // not to crash.
    writeUserFile ("Deep.mfp", std::string (60000, '['));
    // The 256 KiB name pushes this file past the size limit, so it is refused and logged rather
    // than parsed.
    writeUserFile ("Huge.mfp", "{\"vol\": 5, \"name\": \"" + std::string (256 * 1024, 'x') + "\"}");
    // 60000 backslashes form 30000 escaped backslashes, which is a valid string. The file must
    // still load with vol 9.
    writeUserFile ("Long.mfp", "{\"vol\": 9, \"pad\": \"" + std::string (60000, '\\') + "\"}");
    writeUserFile ("Fine.mfp", R"({"vol": 7})");
    // A link to /dev/zero gives endless bytes, so it must be rejected before any read.
    ASSERT_EQ (symlink ("/dev/zero", userFolder().getChildFile ("Zero.mfp").getFullPathName().toRawUTF8()), 0);
    // Opening a FIFO that no process writes to blocks, so it must be rejected before it is opened.
    ASSERT_EQ (mkfifo (userFolder().getChildFile ("Pipe.mfp").getFullPathName().toRawUTF8(), 0600), 0);
    create();

    juce::StringArray names;
    for (auto* preset : processor->getLibrary().getUserPresets())
        names.add (preset->getName() + "=" + juce::String (preset->getIntValue ("vol")));

    // The listing is sorted by name. Huge, Zero and Pipe are absent, and Deep keeps the default
    // vol 63.
    EXPECT_EQ (names.joinIntoString (" "), "Deep=63 Fine=7 Long=9") << "a nest too deep gives the defaults";

    // The reasons for refusing a file are checked in the plug-in's log file, not in the preset
    // list.
    const auto log = PluginLog::getDefaultFolder().getChildFile ("Thornvale.log").loadFileAsString();
    for (auto* refused :
         { "Huge.mfp is longer than", "Zero.mfp is not a regular file", "Pipe.mfp is not a regular file" })
        EXPECT_TRUE (log.contains (refused)) << refused;
}

TEST_F (PresetLibraryTest, SavingReplacesASameNamedPresetInAnyCaseAndSelectsIt)
{
    writeUserFile ("Crunch.mfp", R"({"vol": 1})");
    create();
    // 28 built-in programs plus Crunch.
    ASSERT_EQ (processor->getNumPrograms(), 29);

    param ("vol").set (99, GestureTracker::sourceEditor);
    const auto file = PresetLibrary::getUserPresetFile ("CRUNCH");
    // saveUserPreset returns the program number of the saved preset, or -1 when the save fails.
    const int program = processor->saveUserPreset (
        file, std::make_unique<PresetFormat> (processor->getPrograms().getCurrentValues ("CRUNCH"), "CRUNCH"));

    EXPECT_EQ (program, 28);
    // "CRUNCH" replaces "Crunch" even though the case differs, so the count stays at 29 and
    // program 28 takes the new spelling.
    EXPECT_EQ (processor->getNumPrograms(), 29) << "replaced, not added";
    EXPECT_EQ (processor->getProgramName (28), "CRUNCH");
    EXPECT_TRUE (file.existsAsFile());

    processor->setCurrentProgram (program);
    EXPECT_EQ (processor->getCurrentProgram(), 28);
    // The values just saved are the live ones, so selecting the preset does not mark it modified.
    EXPECT_FALSE (processor->getPrograms().getLoaded().modified);
    EXPECT_EQ (param ("vol").get(), 99);
}

// A name its file cannot carry is listed as typed in the session that saved the preset and under
// the file's name in every later one. A project saved on that preset in the first session opens
// on it in the next, not on whatever program 1 is.
TEST_F (PresetLibraryTest, AProjectOnAPresetWithAnUnsafeNameFindsItInTheNextSession)
{
    struct Case
    {
        const char* typed;
        const char* listedNextSession;
    };
    // Each typed name is paired with the name listed after reloading: '/', ':' and '?' become '_'
    // and a leading '.' is dropped.
    const Case cases[] = { { "Fuzz/Wah: 50%?", "Fuzz_Wah_ 50%_" }, { ".Dot Lead", "Dot Lead" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // Each case starts from an empty folder, so its saved preset is the only user preset and
        // takes program 28.
        userFolder().deleteRecursively();
        create();
        param ("vol").set (17, GestureTracker::sourceEditor);
        const int saved = processor->saveUserPreset (
            PresetLibrary::getUserPresetFile (c.typed),
            std::make_unique<PresetFormat> (processor->getPrograms().getCurrentValues (c.typed), c.typed));
        ASSERT_EQ (saved, 28);
        processor->setCurrentProgram (saved);
        juce::MemoryBlock project;
        processor->getStateInformation (project);

        // The second processor lists the preset under its file's name, not the typed name.
        create();
        ASSERT_EQ (processor->getProgramName (saved), c.listedNextSession);
        processor->getStateArbiter().timerCallback();
        processor->setStateInformation (project.getData(), (int) project.getSize());

        // The typed name is no longer listed. A lookup by that name alone would fall back to
        // program 1, as validateProgramIndex does for (28, "Gone"), yet the project must still
        // return to 28.
        EXPECT_EQ (processor->getCurrentProgram(), saved);
        EXPECT_FALSE (processor->getPrograms().getLoaded().modified);
        EXPECT_EQ (param ("vol").get(), 17);
    }
}

// Receiving presets from the pedal saves user presets while one is loaded: one whose name sorts
// before the loaded one moves it down the list, and the loaded program must still be it.
TEST_F (PresetLibraryTest, APresetSavedBeforeTheLoadedOneKeepsTheLoadedProgramOnIt)
{
    writeUserFile ("Moss.mfp", R"({"vol": 1})");
    create();
    // Moss is the only user preset, so it is program 28.
    processor->setCurrentProgram (28);
    ASSERT_EQ (processor->getPrograms().getLoaded().name, "Moss");

    const auto file = PresetLibrary::getUserPresetFile ("Ash");
    // "Ash" sorts before "Moss", so it takes 28 and pushes Moss to 29.
    EXPECT_EQ (processor->saveUserPreset (
                   file, std::make_unique<PresetFormat> (processor->getPrograms().getCurrentValues ("Ash"), "Ash")),
               28);

    // The current program follows Moss to its new number instead of staying on 28, which is now
    // Ash.
    EXPECT_EQ (processor->getCurrentProgram(), 29);
    EXPECT_EQ (processor->getProgramName (processor->getCurrentProgram()), "Moss");
    EXPECT_EQ (processor->getPrograms().getLoaded().name, "Moss");
}

TEST_F (PresetLibraryTest, AFailedSaveChangesNothing)
{
    create();
    const int before = processor->getNumPrograms();

    // A folder stands where the file would go: the write fails.
    const auto blocked = PresetLibrary::getUserPresetFile ("Blocked");
    // A directory at the preset's path makes the write fail.
    ASSERT_TRUE (blocked.createDirectory());

    // A failed write returns -1 and adds nothing to the list.
    EXPECT_EQ (processor->saveUserPreset (blocked, std::make_unique<PresetFormat> (juce::var(), "Blocked")), -1);
    EXPECT_EQ (processor->getNumPrograms(), before) << "no preset in the list that is not on disk";

    // A file outside the user folder is refused.
    const auto outside = home.getFolder().getChildFile ("Outside.mfp");
    // A path in the home folder but outside User is refused before anything is written.
    EXPECT_EQ (processor->saveUserPreset (outside, std::make_unique<PresetFormat> (juce::var(), "Outside")), -1);
    EXPECT_FALSE (outside.exists());
}

TEST_F (PresetLibraryTest, UnsafeNamesStayInsideTheUserFolder)
{
    create();

    // These names contain parent references, an absolute path, backslashes, a leading dot and a
    // newline. Each must map to a file directly inside User whose name does not start with '.',
    // and each must save as a user program.
    for (auto* name : { "../../escape", "/etc/passwd", "..\\..\\win", "..", ".hidden", "a\nb" })
    {
        const auto file = PresetLibrary::getUserPresetFile (name);
        EXPECT_EQ (file.getParentDirectory(), userFolder()) << name;
        EXPECT_FALSE (file.getFileName().startsWithChar ('.')) << name;
        EXPECT_GE (processor->saveUserPreset (file, std::make_unique<PresetFormat> (juce::var(), name)), 28) << name;
    }

    // A recursive search of the whole home folder finds exactly as many .mfp files as User holds
    // directly, so no save escaped the folder.
    EXPECT_EQ (home.getFolder().findChildFiles (juce::File::findFiles, true, "*.mfp").size(),
               userFolder().findChildFiles (juce::File::findFiles, false, "*.mfp").size());
}

TEST_F (PresetLibraryTest, ProgramZeroKeepsTheLiveSettings)
{
    create();
    // Program 0 captures the settings that were live before a non-zero program was loaded: vol 90
    // is replaced by 69 from program 12 and comes back on load (0).
    param ("vol").set (90, GestureTracker::sourceEditor);
    processor->getPrograms().load (12);
    EXPECT_EQ (param ("vol").get(), 69);

    processor->getPrograms().load (0);
    EXPECT_EQ (param ("vol").get(), 90);
    EXPECT_EQ (processor->getPrograms().getLoaded().name, "Default");
}

TEST_F (PresetLibraryTest, PedalProgramsBeforeThePedalAnswered)
{
    create();
    // Before the pedal has sent its presets, program 5 is listed as "Preset 4" and holds zeros,
    // with adcLink 1 and both dac levels at 63.
    processor->getPrograms().load (5);

    EXPECT_EQ (processor->getPrograms().getLoaded().name, "Preset 4");
    for (auto* id : { "vol", "ton", "sus", "adcL", "adcR", "tonBypass", "tonLattice" })
        EXPECT_EQ (param (id).get(), 0) << id;
    EXPECT_EQ (param ("adcLink").get(), 1);
    EXPECT_EQ (param ("dacL").get(), 63);
    EXPECT_EQ (param ("dacR").get(), 63);
}

TEST_F (PresetLibraryTest, SavedProgramsAreFoundAgainByName)
{
    writeUserFile ("Mine.mfp", "{}");
    create();

    struct Case
    {
        int program;
        const char* name;
        int expected;
    };
    // Traced expectations: a negative index gives 0. Index 7 is kept whatever the name. At 12 the
    // name does not match, so the name is searched and found at 11, and the same happens for "Nice
    // Lead" at 20. A name found nowhere gives 1. "Mine" at 30, beyond the 29 programs, is found at
    // 28. "Gone" at 28, where Mine is listed, gives 1.
    const Case cases[] = { { -3, "anything", 0 },   { 0, "Default", 0 },      { 7, "anything", 7 },
                           { 40, "Nobody", 1 },     { 12, "Black Tees", 11 }, { 26, "Nice Lead", 20 },
                           { 11, "black tees", 1 },   // names match case-sensitively
                           { 30, "Mine", 28 },      { 28, "Gone", 1 } };

    for (auto& c : cases)
        EXPECT_EQ (processor->getLibrary().validateProgramIndex (c.program, c.name), c.expected)
            << c.program << " " << c.name;
}

//==============================================================================
class SlotTest : public ProcessorTestBase
{
protected:
    // Reads the state of slot i from the processor's slot set.
    SlotState stateOf (int i) const { return processor->getPrograms().getSlots().slots[i]->state; }
};

TEST_F (SlotTest, RecallAndToggleBack)
{
    param ("ton").set (40, GestureTracker::sourceEditor);
    // Saving into a slot stores the current values and makes that slot the active one.
    processor->getPrograms().saveSlot (0);
    EXPECT_EQ (stateOf (0), SlotState::active);

    param ("ton").set (100, GestureTracker::sourceEditor);
    // While a slot is active, a change to a preset parameter turns it from active back to stored.
    EXPECT_EQ (stateOf (0), SlotState::stored) << "a preset parameter change leaves the slot";

    // Recalling a slot while none is active first takes a backup of the current sound (ton 100).
    // Recalling the active slot again restores that backup.
    processor->getPrograms().recallSlot (0);
    EXPECT_EQ (stateOf (0), SlotState::active);
    EXPECT_EQ (param ("ton").get(), 40);

    processor->getPrograms().recallSlot (0);   // toggle back to the sound before the comparison
    EXPECT_EQ (stateOf (0), SlotState::stored);
    EXPECT_EQ (param ("ton").get(), 100);
}

TEST_F (SlotTest, SwitchingBetweenSlotsTakesNoBackup)
{
    param ("sus").set (10, GestureTracker::sourceEditor);
    processor->getPrograms().saveSlot (0);
    param ("sus").set (20, GestureTracker::sourceEditor);
    processor->getPrograms().saveSlot (1);

    EXPECT_EQ (stateOf (0), SlotState::stored);
    EXPECT_EQ (stateOf (1), SlotState::active);

    processor->getPrograms().recallSlot (0);
    EXPECT_EQ (stateOf (0), SlotState::active);
    EXPECT_EQ (stateOf (1), SlotState::stored);
    EXPECT_EQ (param ("sus").get(), 10);
    // Recalling slot 0 while slot 1 is active switches slots without taking a backup.
    EXPECT_EQ (processor->getPrograms().getSlots().backup.state, SlotState::empty) << "B was active: no backup taken";

    // With no backup taken, toggling off only changes the slot state, so sus stays at 10.
    processor->getPrograms().recallSlot (0);   // toggle back without a backup only deactivates
    EXPECT_EQ (stateOf (0), SlotState::stored);
    EXPECT_EQ (param ("sus").get(), 10);
}

TEST_F (SlotTest, ASlotRemembersItsProgramAndModifiedMark)
{
    processor->getPrograms().load (12);
    param ("vol").set (5, GestureTracker::sourceEditor);
    ASSERT_TRUE (processor->getPrograms().getLoaded().modified);
    // The slot records the program number and the modified mark along with the values.
    processor->getPrograms().saveSlot (1);

    processor->getPrograms().load (3);
    processor->getPrograms().recallSlot (1);

    EXPECT_EQ (processor->getCurrentProgram(), 12);
    EXPECT_EQ (processor->getPrograms().getLoaded().name, "ComfortablyThorn");
    EXPECT_TRUE (processor->getPrograms().getLoaded().modified);
    EXPECT_EQ (param ("vol").get(), 5);

    // Program 0 still holds what was live before program 12: the recalled slot was not captured.
    processor->getPrograms().load (0);
    // Program 0 still holds the value captured before program 12 was first loaded (63), because
    // recalling a slot does not update program 0.
    EXPECT_EQ (param ("vol").get(), 63);
}

TEST_F (SlotTest, RecallingAnEmptySlotChangesNothing)
{
    param ("vol").set (33, GestureTracker::sourceEditor);
    processor->getPrograms().recallSlot (1);

    EXPECT_EQ (stateOf (1), SlotState::empty);
    EXPECT_EQ (param ("vol").get(), 33);
    // Slot index 5 does not exist. The test passes as long as this call returns normally.
    processor->getPrograms().recallSlot (5);   // no such slot
}
