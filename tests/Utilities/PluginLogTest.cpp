/*
 * Checks PluginLog against real files under the test's home folder. Each write appends one line: a
 * millisecond time stamp, two spaces, then the text. A size limit rotates the file into a single
 * old file, and a folder that cannot be used swallows every write. An EventCounter turns counts
 * made on another thread into one log line for each report that has something new. The tests read
 * the files back with linesOf and strip the stamps with textOf before comparing.
 */
#include "MessageThreadTest.h"
#include "Utilities/PluginLog.h"
#include <regex>
#include <thread>

class PluginLogTest : public MessageThreadTest
{
protected:
    // Reads the whole file and drops empty lines, so a text written with a trailing newline adds
    // no extra line to the count.
    static juce::StringArray linesOf (const juce::File& file)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    /** The text of a line without its time stamp. */
    static juce::String textOf (const juce::String& line) { return line.fromFirstOccurrenceOf ("  ", false, false); }

    // A subfolder of the test's home, kept apart from the settings folder that a default log uses.
    juce::File folder = home.getFolder().getChildFile ("logs");
};

TEST_F (PluginLogTest, LinesAreAppendedWithTimeStampsInTheSettingsFolderByDefault)
{
    EXPECT_EQ (PluginLog::getDefaultFolder(), home.getSettingsFolder());

    PluginLog log;
    log.write ("Pedal found: TVL-00A1");
    log.write ("Pedal gone: TVL-00A1\n");

    EXPECT_EQ (log.getFile(), home.getSettingsFolder().getChildFile ("Thornvale.log"));
    const auto lines = linesOf (log.getFile());
    ASSERT_EQ (lines.size(), 2);

    // The stamp is the date and the time to milliseconds, followed by the two spaces that textOf
    // splits on. regex_match must cover the whole line, so nothing may come before the stamp.
    const std::regex stamped (R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}  .+)");

    for (const auto& line : lines)
        EXPECT_TRUE (std::regex_match (line.toStdString(), stamped)) << line;

    EXPECT_EQ (textOf (lines[0]), "Pedal found: TVL-00A1");
    EXPECT_EQ (textOf (lines[1]), "Pedal gone: TVL-00A1");

    // A second log on the same folder (another instance's, or the next session's) appends.
    PluginLog (home.getSettingsFolder()).write ("again");
    EXPECT_EQ (linesOf (log.getFile()).size(), 3);
}

TEST_F (PluginLogTest, RotationKeepsOneOldFileAndNeverLosesTheNewestLine)
{
    // Each line is over 30 bytes with its 23-character stamp, so 40 lines pass 300 bytes several
    // times.
    constexpr juce::int64 limit = 300;
    PluginLog log (folder, limit);
    juce::StringArray written;

    for (int i = 0; i < 40; ++i)
    {
        written.add ("event " + juce::String (i));
        log.write (written[i]);

        const auto current = linesOf (log.getFile());
        ASSERT_FALSE (current.isEmpty());
        // After every write, the newest line ends the current file and the file stays within the
        // limit, whatever rotation that took.
        EXPECT_EQ (textOf (current[current.size() - 1]), written[i]);
        EXPECT_LE (log.getFile().getSize(), limit);
    }

    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "the log and one old file";

    // The old file and the current one hold the newest lines, in order, with none missing.
    juce::StringArray kept;

    for (const auto& line : linesOf (log.getOldFile()))
        kept.add (textOf (line));

    for (const auto& line : linesOf (log.getFile()))
        kept.add (textOf (line));

    ASSERT_GT (kept.size(), 0);
    // Fewer lines than were written survive, so the oldest were dropped. The loop below checks
    // that the survivors are exactly the tail of written.
    EXPECT_LT (kept.size(), written.size());

    for (int i = 0; i < kept.size(); ++i)
        EXPECT_EQ (kept[i], written[written.size() - kept.size() + i]);

    // A line longer than the limit still gets written, alone in a fresh file.
    const auto longLine = juce::String::repeatedString ("x", (int) limit * 2);
    // The line is 600 characters against a 300-byte limit. The current file is rotated out first,
    // which is why the old file now ends with event 39.
    log.write (longLine);
    ASSERT_EQ (linesOf (log.getFile()).size(), 1);
    EXPECT_EQ (textOf (linesOf (log.getFile())[0]), longLine);
    EXPECT_EQ (textOf (linesOf (log.getOldFile()).strings.getLast()), written[written.size() - 1]);

    log.write ("after the long line");
    EXPECT_EQ (textOf (linesOf (log.getFile())[0]), "after the long line");
}

TEST_F (PluginLogTest, AFolderThatCannotBeWrittenIsHarmless)
{
    const auto inTheWay = home.getFolder().getChildFile ("a-file");
    ASSERT_TRUE (inTheWay.replaceWithText ("not a folder"));

    for (const auto& unusable : { inTheWay, inTheWay.getChildFile ("below") })
    {
        PluginLog log (unusable, 64);

        for (int i = 0; i < 5; ++i)
            log.write ("line " + juce::String (i));

        EXPECT_FALSE (log.getFile().exists());
    }

    // The writes must neither replace nor append to the file that is in the way.
    EXPECT_EQ (inTheWay.loadFileAsString(), "not a folder");
}

TEST_F (PluginLogTest, ACounterReportsOnceForEveryChange)
{
    PluginLog log (folder);
    PluginLog::EventCounter underruns;

    EXPECT_FALSE (underruns.report (&log, "Host underrun"));

    // Counted on another thread, as on an audio thread.
    std::thread audio (
        [&underruns]
        {
            for (int i = 0; i < 1000; ++i)
                underruns.count();
        });
    audio.join();

    // The thousand counts from the joined thread come out as one line. A second report with no new
    // counts returns false and writes nothing.
    EXPECT_TRUE (underruns.report (&log, "Host underrun"));
    EXPECT_FALSE (underruns.report (&log, "Host underrun"));

    underruns.count();
    EXPECT_TRUE (underruns.report (&log, "Host underrun"));

    // Without a log the events are taken all the same.
    underruns.count();
    // A null log still takes the pending count and returns true, so the next report finds nothing.
    // Only two lines reach the file, and a count of one is written as "time", not "times".
    EXPECT_TRUE (underruns.report (nullptr, "Host underrun"));
    EXPECT_FALSE (underruns.report (&log, "Host underrun"));

    juce::StringArray texts;

    for (const auto& line : linesOf (log.getFile()))
        texts.add (textOf (line));

    EXPECT_EQ (texts, juce::StringArray ("Host underrun (1000 times)", "Host underrun (1 time)"));
}
