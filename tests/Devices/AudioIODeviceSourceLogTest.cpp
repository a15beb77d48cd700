/*
 * Checks what an audio stream writes to its plugin log. A refused setup and a failed device open
 * are each written once, however often they repeat, and so is the recovery from them. Restarts
 * after the host stops calling are written in one line with their reason and count. loggedTexts
 * reads the whole file back after each step.
 */
#include "MessageThreadTest.h"
#include "StreamTestSupport.h"

class AudioIODeviceSourceLogTest : public MessageThreadTest
{
protected:
    // Splits the file into lines, drops blank ones, and cuts each line up to its first two spaces,
    // so only the message after that prefix is compared.
    juce::StringArray loggedTexts() const
    {
        juce::StringArray lines;
        lines.addLines (log.getFile().loadFileAsString());
        lines.removeEmptyStrings();

        for (auto& line : lines)
            line = line.fromFirstOccurrenceOf ("  ", false, false);

        return lines;
    }

    PluginLog log { home.getFolder().getChildFile ("logs") };
};

TEST_F (AudioIODeviceSourceLogTest, ADeviceThatDoesNotOpenAndARefusedSetupAreLoggedWithTheirReasons)
{
    AudioIODeviceSource stream { AudioIODeviceSource::Supervision::manual };
    // The second argument is the name each message carries after "Audio stream".
    stream.setLog (&log, "TVL-1A2B");

    SimulatedAudioIODevice::Options options;
    options.pacing = SimulatedAudioIODevice::Pacing::external;
    stream.setAudioIODevice (new SimulatedAudioIODevice ("TVL-1A2B", "Thornvale Simulator", options));

    // Blocks beyond what the rings and the simulated device take.
    stream.prepareToPlay (9000, 48000.0);
    // This one call is expected to log two lines in this order: the refusal, then the device's
    // failure to open with the device's own error at the end.
    ASSERT_FALSE (stream.getSetupProblem().isEmpty());
    ASSERT_FALSE (stream.getAudioIODevice()->isOpen());

    const auto texts = loggedTexts();
    ASSERT_EQ (texts.size(), 2) << texts.joinIntoString ("\n");
    EXPECT_EQ (texts[0], "Audio stream TVL-1A2B: setup refused: " + stream.getSetupProblem());
    EXPECT_TRUE (texts[1].startsWith ("Audio stream TVL-1A2B: the device \"TVL-1A2B\" did not open")) << texts[1];
    EXPECT_TRUE (texts[1].endsWith (": unsupported sample rate or buffer size"))
        << "the device's own error: " << texts[1];

    // The same refusal and the same failure again are not news (the pedal tries again every
    // second); their end is.
    stream.prepareToPlay (9000, 48000.0);
    EXPECT_EQ (loggedTexts().size(), 2) << loggedTexts().joinIntoString ("\n");

    // A block size that fits opens the device and adds exactly one line.
    stream.prepareToPlay (512, 48000.0);
    EXPECT_TRUE (stream.getAudioIODevice()->isOpen());
    EXPECT_EQ (loggedTexts().strings.getLast(), "Audio stream TVL-1A2B: setup accepted again");
    EXPECT_EQ (loggedTexts().size(), 3);
}

TEST_F (AudioIODeviceSourceLogTest, RestartsAreCountedOnTheAudioThreadsAndLoggedOnceASecondWithTheirReason)
{
    StreamRig rig;
    rig.stream.setLog (&log, "TVL-1A2B");
    rig.driver.run (2.0);
    ASSERT_EQ (rig.stream.getStreamState(), AudioIODeviceSource::streaming);
    EXPECT_TRUE (loggedTexts().isEmpty());

    // With the host silent for half a second, the device side runs dry and the stream restarts
    // once; the line is checked only after two more seconds of running.
    rig.driver.setHostCalling (false);
    rig.driver.run (0.5);
    rig.driver.setHostCalling (true);
    rig.driver.run (2.0);
    ASSERT_EQ (rig.stream.getRestartCount(), 1);

    EXPECT_EQ (loggedTexts(),
               juce::StringArray ("Audio stream TVL-1A2B: restarted because the device's side ran dry (1 time)"));
}
