/*
 * Tests ThornvaleAudioProcessor as a host sees it: its program list, buses and host parameters
 * right after construction, and how a program set from a host thread is loaded or retried. It also
 * covers how each instance's copy of settings.xml is written back when the instance is destroyed,
 * the exact layout of a saved state, and what reaches the plug-in log when a restore or a preset
 * save fails. The fixture supplies processor, param() and a test home holding settings.xml and the
 * log, and pumpUntil runs the message thread for anything deferred to it.
 */
#include "ProcessorTestBase.h"
#include <thread>

class ThornvaleAudioProcessorTest : public ProcessorTestBase
{
};

TEST_F (ThornvaleAudioProcessorTest, ProgramsRightAfterConstruction)
{
    // 28 programs: 0 is Default, 1 to 10 are Preset 0 to Preset 9, and named programs follow up to
    // 27. A negative number gives Default and 28 or more gives an empty name.
    EXPECT_EQ (processor->getNumPrograms(), 28);
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    const std::vector<std::pair<int, const char*>> names {
        { 0, "Default" },           { -5, "Default" },    { 1, "Preset 0" }, { 10, "Preset 9" }, { 11, "Black Tees" },
        { 12, "ComfortablyThorn" }, { 27, "Synth Lead" }, { 28, "" },        { 1000, "" }
    };

    for (auto& [program, name] : names)
        EXPECT_EQ (processor->getProgramName (program), name) << "program " << program;

    EXPECT_EQ (processor->getName(), "Thornvale");
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor->getPrograms().getLoaded().name, "Default");
    EXPECT_FALSE (processor->getPrograms().getLoaded().modified);
}

TEST_F (ThornvaleAudioProcessorTest, BusesAreStereoInAndOut)
{
    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);

    // Only six parameters reach the host, in this order; the adc, dac and preset values saved in
    // the state (see StateBlobLayout) are not host parameters.
    const auto hostParameters = processor->getParameters();
    juce::StringArray ids;
    for (auto* p : hostParameters)
        ids.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID);
    EXPECT_EQ (ids.joinIntoString (","), "vol,ton,sus,tonBypass,tonLattice,bypass");
}

TEST_F (ThornvaleAudioProcessorTest, AProgramSetOnAnotherThreadLoadsWithinOneTick)
{
    // A call off the message thread records the number at once but leaves the load for a later
    // tick.
    std::thread host ([this] { processor->setCurrentProgram (12); });
    host.join();

    EXPECT_EQ (processor->getCurrentProgram(), 12);
    EXPECT_EQ (processor->getPrograms().getLoaded().number, 0) << "nothing loads off the message thread";

    // Waits up to 600 ms of message-thread ticks for the deferred load to finish.
    ASSERT_TRUE (pumpUntil ([this] { return processor->getPrograms().getLoaded().number == 12; }, 600));
    EXPECT_EQ (param ("vol").get(), 69);   // "ComfortablyThorn"
    EXPECT_EQ (param ("ton").get(), 94);
    EXPECT_EQ (param ("preset").get(), 1);
    EXPECT_EQ (processor->getPrograms().getLoaded().name, "ComfortablyThorn");
    EXPECT_FALSE (processor->getPrograms().getLoaded().modified);
}

TEST_F (ThornvaleAudioProcessorTest, AnUnloadableProgramIsRetriedUntilTheHostSetsAGoodOne)
{
    // 5000 is past the 28 programs, so every load attempt fails.
    std::thread ([this] { processor->setCurrentProgram (5000); }).join();

    // updateExtraParameters returns true while a program load is still outstanding and false once
    // it has succeeded, as the end of the test checks.
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_TRUE (processor->updateExtraParameters()) << "the attempt repeats on every tick";

    // The requested number stays reported while nothing loads, and vol keeps its default of 63.
    EXPECT_EQ (processor->getCurrentProgram(), 5000);
    EXPECT_EQ (processor->getPrograms().getLoaded().number, 0);
    EXPECT_EQ (param ("vol").get(), 63);

    std::thread ([this] { processor->setCurrentProgram (15); }).join();
    ASSERT_TRUE (pumpUntil ([this] { return processor->getPrograms().getLoaded().number == 15; }, 600));
    EXPECT_EQ (processor->getPrograms().getLoaded().name, "Freak Scene");
    EXPECT_FALSE (processor->updateExtraParameters());
}

TEST_F (ThornvaleAudioProcessorTest, DestructionSavesTheSettingsFile)
{
    // The test home's settings turn the check off: a change is one the file did not hold.
    processor->getSettingsFile()->setValue ("checkForUpdates", true);
    // Destroying the processor is what writes settings.xml.
    processor.reset();

    const auto file = home.getSettingsFolder().getChildFile ("settings.xml");
    ASSERT_TRUE (file.existsAsFile());
    juce::PropertiesFile reread (file, {});
    EXPECT_TRUE (reread.getBoolValue ("checkForUpdates", false));
}

// Every instance holds its own copy of settings.xml, loaded when it was made: one that leaves
// must not write back what another instance changed after that.
TEST_F (ThornvaleAudioProcessorTest, AnInstanceThatLeavesKeepsWhatAnotherChangedMeanwhile)
{
    processor.reset();
    const auto file = home.getSettingsFolder().getChildFile ("settings.xml");
    // Two distinct values, so the file shows whose write won.
    const juce::String loadedServer ("http://127.0.0.1:9"), serverOfA ("http://127.0.0.1:10");

    struct Case
    {
        const char* what;
        bool aChanges, bLeavesFirst;
    };
    const Case cases[] = {
        { "A changed nothing, B left first", false, true },
        { "A changed another key, B left first", true, true },
        { "A changed another key, B saved at once and stays", true, false },
    };

    // The file is rewritten at the start of each case, so both instances load the same known
    // values.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            juce::PropertiesFile settings (file, {});
            settings.setValue ("checkForUpdates", false);
            settings.setValue ("updateServer", loadedServer);
            ASSERT_TRUE (settings.save());
        }

        auto a = std::make_unique<ThornvaleAudioProcessor>();
        auto b = std::make_unique<ThornvaleAudioProcessor>();

        if (c.aChanges)
            a->getSettingsFile()->setValue ("updateServer", serverOfA);

        b->getSettingsFile()->setValue ("checkForUpdates", true);   // as the update dialog's toggle does

        // B either leaves, which writes its copy, or saves explicitly and stays alive; either way
        // A leaves against a file B has already changed.
        if (c.bLeavesFirst)
            b.reset();
        else
            ASSERT_TRUE (b->getSettingsFile()->save());

        auto expectBoth = [&] (const char* when)
        {
            juce::PropertiesFile reread (file, {});
            EXPECT_TRUE (reread.getBoolValue ("checkForUpdates", false)) << when << ": B's change";
            EXPECT_EQ (reread.getValue ("updateServer"), c.aChanges ? serverOfA : loadedServer) << when << ": A's";
        };

        // A leaves second in every case and must keep B's checkForUpdates while writing its own
        // server, or leave the loaded one when it changed nothing.
        a.reset();
        expectBoth ("after A left");
        // B leaving last, in the case where it stayed, must not undo A's server either.
        b.reset();
        expectBoth ("after both left");
    }
}

TEST_F (ThornvaleAudioProcessorTest, StateBlobLayout)
{
    juce::MemoryBlock blob;
    // Stale bytes go in first to show getStateInformation replaces the block's contents; kept
    // bytes would break the header checks below.
    blob.append ("stale", 5);
    processor->getStateInformation (blob);

    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length is total size minus 9: 8 header bytes plus the trailing zero checked next.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // The XML text starts right after the 8-byte header and ends at the zero byte.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8));
    EXPECT_FALSE (text.containsChar ('\n'));
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Thornvale");
    EXPECT_EQ (xml->getStringAttribute ("version"), THORNVALE_VERSION_STRING) << "the project's version";

    juce::StringArray children;
    for (auto* child : xml->getChildIterator())
        children.add (child->getTagName() + (child->hasAttribute ("id") ? ":" + child->getStringAttribute ("id") : ""));
    // All thirteen parameter values are saved, host-visible or not, in this fixed order, followed
    // by the loaded program.
    EXPECT_EQ (children.joinIntoString (" "),
               "PARAM:vol PARAM:ton PARAM:sus PARAM:adcLink PARAM:adcL PARAM:adcR PARAM:dacLink PARAM:dacL "
               "PARAM:dacR PARAM:tonBypass PARAM:tonLattice PARAM:bypass PARAM:preset PRESET");

    auto* preset = xml->getChildByName ("PRESET");
    EXPECT_EQ (preset->getStringAttribute ("name"), "Default");
    EXPECT_EQ (preset->getIntAttribute ("program"), 0);
    EXPECT_EQ (preset->getIntAttribute ("modified"), 0);
}

TEST_F (ThornvaleAudioProcessorTest, FailedRestoresAndSavesAreWrittenToThePlugInLog)
{
    const char junk[] = "not a state";
    // 12 bytes: eleven characters plus the array's terminating zero, which is the count the log
    // line reports.
    processor->setStateInformation (junk, (int) sizeof (junk));

    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OtherPlugin"), foreign);
    // Ends the arbiter's hold before the foreign state is restored, as the other restore tests do.
    processor->getStateArbiter().timerCallback();
    processor->setStateInformation (foreign.getData(), (int) foreign.getSize());

    const auto outside = home.getFolder().getChildFile ("elsewhere.mfp");
    // Saving to a path directly in the home folder returns -1, and the failure is logged with that
    // full path.
    EXPECT_EQ (processor->saveUserPreset (outside, std::make_unique<PresetFormat> (juce::var(), "Lost")), -1);

    const auto text = home.getSettingsFolder().getChildFile ("Thornvale.log").loadFileAsString();
    EXPECT_TRUE (text.contains ("Restore ignored: 12 bytes that are not a saved state")) << text;
    EXPECT_TRUE (text.contains ("Restore ignored: a saved state of \"OtherPlugin\"")) << text;
    EXPECT_TRUE (text.contains ("Preset \"Lost\" could not be saved to " + outside.getFullPathName())) << text;
}
