/*
 * Runs the setup wizard that writes a MIDI port exclusion file, inside a fresh temporary folder
 * for each test. That folder holds a host application file in a folder of its own, a Desktop
 * folder, and a reveal callback that only records paths. The locations are injected through
 * setLocations and reset in TearDown, so no test sees another's paths. The wizard opens through a
 * DialogHost whose owner has the editor's size, and helpers press its buttons by their text and
 * read its message. The tests cover merging the existing exclusion file, asking before replacing a
 * Desktop file, watching for the copied file, files that are not regular, write failures,
 * application bundles, and when the settings menu offers the wizard.
 */
#include <sys/stat.h>
#include <unistd.h>
#include "SimulatedPedalTestBase.h"
#include "PluginProcessor.h"
#include "Windows/ProToolsSetupComponent.h"

// The Pro Tools setup wizard driven end to end on this machine: a stand-in host application in
// a folder of its own, a Desktop folder, and a file manager that only notes what it was shown.

class ProToolsSetupTest : public SimulatedPedalTestBase
{
protected:
    void SetUp() override
    {
        SimulatedPedalTestBase::SetUp();
        // getNonexistentChildFile picks a folder name that is not taken yet, so files left by
        // earlier runs cannot interfere.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("protools", "");
        ASSERT_TRUE (root.getChildFile ("Pro Tools").createDirectory());
        ASSERT_TRUE (root.getChildFile ("Desktop").createDirectory());
        // The host application sits in its own folder, and the exclusion file is looked for beside
        // it, as exclusionFile shows.
        hostApplication = root.getChildFile ("Pro Tools/ProTools");
        ASSERT_TRUE (hostApplication.replaceWithText ("#!/bin/sh\n"));
        // Points the wizard at this host and this Desktop, with a reveal callback that records
        // each path it is asked to show.
        useDesktop (root.getChildFile ("Desktop"));

        processor = std::make_unique<ThornvaleAudioProcessor>();
        // The owner gets the editor's 480 by 660 size, so the wizard's centring can be checked.
        owner.setSize (480, 660);
        dialogs = std::make_unique<DialogHost> (owner);
    }

    void TearDown() override
    {
        dialogs.reset();
        processor.reset();
        // Empty locations undo the injection, so later tests see the defaults.
        ProToolsSetupComponent::setLocations ({});
        root.deleteRecursively();
        SimulatedPedalTestBase::TearDown();
    }

    void useDesktop (const juce::File& desktop)
    {
        ProToolsSetupComponent::setLocations (
            { hostApplication, desktop, [this] (const juce::File& f) { revealed.add (f.getFullPathName()); } });
    }

    juce::File exclusionFile() const { return root.getChildFile ("Pro Tools/ExcludedMIDIPorts.txt"); }

    /** The wizard as the editor shows it, in a window-sized owner. */
    ProToolsSetupComponent& open (const juce::String& portLine = "TVL-0C0D")
    {
        ProToolsSetupComponent::show (*dialogs, portLine);
        // show places the wizard in the host's current box, and the cast takes that box to be the
        // wizard.
        return *dynamic_cast<ProToolsSetupComponent*> (dialogs->getCurrentBox());
    }

    static void press (ProToolsSetupComponent& wizard, const juce::String& text)
    {
        for (auto* b : wizard.getButtons())
            if (b->getButtonText() == text)
                return wizard.buttonClicked (b);

        // Reached only when no button has that text, and it fails the test.
        FAIL() << "no button " << text;
    }

    static juce::StringArray buttonTexts (ProToolsSetupComponent& wizard)
    {
        juce::StringArray texts;
        for (auto* b : wizard.getButtons())
            texts.add (b->getButtonText());
        return texts;
    }

    static juce::String message (ProToolsSetupComponent& wizard) { return wizard.getMessageLabel().getText(); }

    juce::File root, hostApplication;
    juce::StringArray revealed;
    juce::Component owner;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    std::unique_ptr<DialogHost> dialogs;
};

TEST_F (ProToolsSetupTest, TheDesktopFileKeepsEveryLineAndAddsOnlyTheMissingNames)
{
    struct Case
    {
        const char* what;
        const char* existing;
        const char* expected;
    };
    // Each case gives the exclusion file's existing text, or none, and the exact text expected in
    // the Desktop file. For example, "Port A, blank, TVL-0C0D, Port B" with mixed line ends
    // becomes those three lines joined by CR LF, blank lines dropped, with the missing bootloader
    // name added last and no line end after it. Names that differ only in letter case do not count
    // as present, so both names are added.
    const Case cases[] = {
        { "no exclusion file", nullptr, "TVL-0C0D\r\nTVL MIDI Bootloader" },
        { "other ports and the pedal's", "Port A\r\n\r\nTVL-0C0D\r\nPort B\n\n",
          "Port A\r\nTVL-0C0D\r\nPort B\r\nTVL MIDI Bootloader" },
        { "other ports and the bootloader's", "TVL MIDI Bootloader\nPort A",
          "TVL MIDI Bootloader\r\nPort A\r\nTVL-0C0D" },
        { "names that differ in letter case", "tvl-0c0d\r\nTVL MIDI BOOTLOADER\r\n",
          "tvl-0c0d\r\nTVL MIDI BOOTLOADER\r\nTVL-0C0D\r\nTVL MIDI Bootloader" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        exclusionFile().deleteFile();
        ProToolsSetupComponent::getDesktopFile().deleteFile();
        if (c.existing != nullptr)
            ASSERT_TRUE (exclusionFile().replaceWithText (c.existing));
        revealed.clear();

        auto& wizard = open();
        // The wizard is 403 by 376 and centred in the 480 by 660 owner: x = (480 - 403) / 2 = 38
        // and y = (660 - 376) / 2 = 142.
        EXPECT_EQ (wizard.getBounds(), juce::Rectangle<int> ((480 - 403) / 2, (660 - 376) / 2, 403, 376));
        EXPECT_EQ (message (wizard), ProToolsSetupComponent::introduction ("TVL-0C0D"));
        EXPECT_EQ (buttonTexts (wizard), juce::StringArray ("Cancel", "Continue"));

        // The first Continue only explains the next step. The second one writes the file.
        press (wizard, "Continue");
        EXPECT_TRUE (message (wizard).startsWith ("The next step will write file"));
        EXPECT_FALSE (ProToolsSetupComponent::getDesktopFile().exists()) << "nothing written yet";

        press (wizard, "Continue");
        juce::MemoryBlock written;
        ASSERT_TRUE (ProToolsSetupComponent::getDesktopFile().loadFileAsData (written));
        EXPECT_EQ (written.toString(), juce::String (c.expected)) << "8-bit, CR LF, no byte-order mark";
        // After writing, the Desktop file is revealed first and the host application second.
        EXPECT_EQ (revealed, juce::StringArray (ProToolsSetupComponent::getDesktopFile().getFullPathName(),
                                                hostApplication.getFullPathName()));
        EXPECT_TRUE (message (wizard).startsWith ("Please review the file"));
        EXPECT_EQ (buttonTexts (wizard), juce::StringArray ("Cancel"));
        // The watch timer starts so the wizard can notice when the file is copied beside the host.
        EXPECT_TRUE (wizard.isTimerRunning (ProToolsSetupComponent::watchTimer));

        press (wizard, "Cancel");
        EXPECT_FALSE (dialogs->isShowing());
    }
}

// A file of that name already on the Desktop may be one the user edited: it is replaced only
// when they say so, and one that is already what the wizard would write is left alone.
TEST_F (ProToolsSetupTest, ADifferentDesktopFileIsReplacedOnlyAfterAsking)
{
    const juce::String written ("TVL-0C0D\r\nTVL MIDI Bootloader");
    // Two days before now, so a rewrite shows as a changed modification time.
    const juce::Time oldTime ((juce::Time::currentTimeMillis() / 1000 - 2 * 86400)
                              * 1000);   // whole seconds: what any file system keeps

    struct Case
    {
        const char* what;
        const char* existing;
        const char* answer;
    };   // no answer: no question
    const Case cases[] = {
        { "the same file", "TVL-0C0D\r\nTVL MIDI Bootloader", nullptr },
        { "a file the user edited, replaced", "TVL-0C0D\r\nMy own port\r\n", "Replace" },
        { "a file the user edited, kept", "TVL-0C0D\r\nMy own port\r\n", "Cancel" },
        { "the same lines with other line ends", "TVL-0C0D\nTVL MIDI Bootloader", "Replace" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto desktopFile = ProToolsSetupComponent::getDesktopFile();
        // Written as 8-bit text with no byte-order mark and with its line ends kept as given.
        ASSERT_TRUE (desktopFile.replaceWithText (c.existing, false, false, nullptr));
        ASSERT_TRUE (desktopFile.setLastModificationTime (oldTime));
        revealed.clear();

        auto& wizard = open();
        press (wizard, "Continue");
        press (wizard, "Continue");

        // A question comes only when the content differs. The last case shows that different line
        // ends alone count as a difference.
        if (c.answer != nullptr)
        {
            EXPECT_EQ (message (wizard), "Your Desktop already holds a file\n\nExcludedMIDIPorts.txt\n\nthat differs "
                                         "from the one\nthis step would write.\n\nDo you want to replace it?");
            EXPECT_EQ (buttonTexts (wizard), juce::StringArray ("Cancel", "Replace"));
            EXPECT_EQ (desktopFile.loadFileAsString(), c.existing) << "nothing written before the answer";
            EXPECT_TRUE (revealed.isEmpty());
            press (wizard, c.answer);
        }

        // The file is kept when it was already identical or when the answer is Cancel, and then
        // its old modification time stays too.
        const bool kept = c.answer == nullptr || juce::String (c.answer) == "Cancel";
        EXPECT_EQ (desktopFile.loadFileAsString(), kept ? juce::String (c.existing) : written);
        EXPECT_EQ (desktopFile.getLastModificationTime() == oldTime, kept);

        // Cancel closes the wizard without revealing anything.
        if (c.answer != nullptr && juce::String (c.answer) == "Cancel")
        {
            EXPECT_FALSE (dialogs->isShowing());
            EXPECT_TRUE (revealed.isEmpty());
            continue;
        }

        EXPECT_TRUE (message (wizard).startsWith ("Please review the file"));
        EXPECT_EQ (revealed.size(), 2);
        EXPECT_TRUE (wizard.isTimerRunning (ProToolsSetupComponent::watchTimer));
        press (wizard, "Cancel");
    }
}

TEST_F (ProToolsSetupTest, TheWatchSeesTheCopiedFileAndCompletes)
{
    ASSERT_TRUE (exclusionFile().replaceWithText ("Port A\n"));
    auto& wizard = open();
    press (wizard, "Continue");
    press (wizard, "Continue");

    // The file beside the host lacks the pedal's names, so polling leaves the wizard waiting.
    pump (300);
    EXPECT_TRUE (message (wizard).startsWith ("Please review")) << "the file beside the host is not the new one yet";

    // isDeviceExcluded matches names exactly, letter case included.
    ASSERT_TRUE (ProToolsSetupComponent::getDesktopFile().copyFileTo (exclusionFile()));   // what the user does
    EXPECT_TRUE (ProToolsSetupComponent::isDeviceExcluded ("TVL-0C0D"));
    EXPECT_FALSE (ProToolsSetupComponent::isDeviceExcluded ("tvl-0c0d"));
    ASSERT_TRUE (pumpUntil ([&] { return message (wizard).startsWith ("Complete!"); }, 1000))
        << "within a tick of 250 ms";
    EXPECT_EQ (message (wizard), "Complete!\n\nPlease restart Pro Tools for\nthe change to take effect");
    // Once the wizard is complete, the watch timer stops.
    EXPECT_FALSE (wizard.isTimerRunning (ProToolsSetupComponent::watchTimer));

    press (wizard, "OK");
    EXPECT_FALSE (dialogs->isShowing());
}

// The file beside Pro Tools is read on the message thread, every 250 ms while the wizard watches:
// a FIFO there blocked the DAW for ever, a link to /dev/zero filled its memory. Neither is read.
TEST_F (ProToolsSetupTest, AnExclusionFileThatIsNoRegularFileIsNotRead)
{
    const auto path = exclusionFile().getFullPathName();

    for (const auto* what : { "fifo", "link to /dev/zero" })
    {
        SCOPED_TRACE (what);
        exclusionFile().deleteFile();
        // mkfifo and symlink both return 0 on success.
        ASSERT_EQ (juce::String (what) == "fifo" ? mkfifo (path.toRawUTF8(), 0600)
                                                 : symlink ("/dev/zero", path.toRawUTF8()),
                   0);

        // Neither file is read: the pedal counts as not excluded, and the lines to write are just
        // the two names, as when there is no file at all.
        EXPECT_FALSE (ProToolsSetupComponent::isDeviceExcluded ("TVL-0C0D"));
        EXPECT_EQ (ProToolsSetupComponent::linesWithPedal ("TVL-0C0D"),
                   juce::StringArray ({ "TVL-0C0D", "TVL MIDI Bootloader" }));
    }

    exclusionFile().deleteFile();
}

TEST_F (ProToolsSetupTest, ADesktopFileThatCannotBeWrittenIsReportedAndCanBeTriedAgain)
{
    // A plain file where the Desktop folder should be makes writing fail.
    const auto notAFolder = root.getChildFile ("Desktop.txt");
    ASSERT_TRUE (notAFolder.replaceWithText ("a file where the Desktop should be"));
    useDesktop (notAFolder);

    auto& wizard = open();
    press (wizard, "Continue");
    press (wizard, "Continue");
    EXPECT_TRUE (message (wizard).contains ("could not be written")) << message (wizard);
    EXPECT_TRUE (revealed.isEmpty()) << "no window on a file that is not there";
    // With no file written there is no watch, and the wizard offers Try Again.
    EXPECT_FALSE (wizard.isTimerRunning (ProToolsSetupComponent::watchTimer));
    EXPECT_EQ (buttonTexts (wizard), juce::StringArray ("Cancel", "Try Again"));

    // Pointing the Desktop back at a real folder lets the retry succeed.
    useDesktop (root.getChildFile ("Desktop"));
    press (wizard, "Try Again");
    EXPECT_TRUE (ProToolsSetupComponent::getDesktopFile().existsAsFile());
    EXPECT_TRUE (message (wizard).startsWith ("Please review the file"));
    EXPECT_EQ (revealed.size(), 2);
}

// The exclusion file lives beside the application: on macOS the running program is inside the
// application's bundle, and the file goes beside the bundle, not into it.
TEST (ProToolsSetupLocations, TheExclusionFileGoesBesideTheApplicationNotIntoItsBundle)
{
    // Inside a .app bundle the outermost bundle is the application, even for a helper nested
    // inside it. Elsewhere the executable itself is the application.
    const std::pair<const char*, const char*> cases[] = {
        { "/Applications/Avid/Pro Tools.app/Contents/MacOS/Pro Tools", "/Applications/Avid/Pro Tools.app" },
        { "/Applications/Pro Tools.app/Contents/Helpers/Tool.app/Contents/MacOS/Tool", "/Applications/Pro Tools.app" },
        { "/c/Program Files/Avid/Pro Tools/ProTools.exe", "/c/Program Files/Avid/Pro Tools/ProTools.exe" },
        { "/opt/protools/protools", "/opt/protools/protools" }
    };

    for (auto [executable, application] : cases)
    {
        EXPECT_EQ (ProToolsSetupComponent::applicationOf (juce::File (executable)).getFullPathName(), application)
            << executable;
        // With that executable injected, the exclusion file sits in the application's parent
        // folder.
        ProToolsSetupComponent::setLocations ({ juce::File (executable), {}, {} });
        EXPECT_EQ (ProToolsSetupComponent::getExclusionFile().getParentDirectory(),
                   juce::File (application).getParentDirectory())
            << executable;
    }

    ProToolsSetupComponent::setLocations ({});
}

TEST_F (ProToolsSetupTest, TheSettingsMenuOffersItOnlyInProToolsForPedalsNotYetExcluded)
{
    addPedal ("TVL-0C0D");
    auto& manager = processor->getDeviceManager();
    manager.scanForDevices();
    ASSERT_EQ (manager.getDevices().size(), 1);

    // Outside the host application (false), nothing is offered.
    EXPECT_TRUE (ProToolsSetupComponent::findPedalsToSetUp (manager.getDevices(), false).empty()) << "another host";

    auto offered = ProToolsSetupComponent::findPedalsToSetUp (manager.getDevices(), true);
    ASSERT_EQ (offered.size(), 1u);
    EXPECT_EQ (offered[0].pedalName, "TVL-0C0D");
    EXPECT_EQ (offered[0].portLine, "TVL-0C0D") << "the port's name cut right after the pedal's";

    // A file listing only the pedal's port still leaves the pedal offered, because both names are
    // needed.
    ASSERT_TRUE (exclusionFile().replaceWithText ("TVL-0C0D\r\n"));
    EXPECT_EQ (ProToolsSetupComponent::findPedalsToSetUp (manager.getDevices(), true).size(), 1u)
        << "the bootloader's port is missing";
    ASSERT_TRUE (exclusionFile().replaceWithText ("TVL-0C0D\r\nTVL MIDI Bootloader\r\n"));
    EXPECT_TRUE (ProToolsSetupComponent::findPedalsToSetUp (manager.getDevices(), true).empty());

    // The port line keeps the port's name up to the end of the pedal's name. A port name without
    // the pedal's name gives the pedal's name alone.
    EXPECT_EQ (ProToolsSetupComponent::portLineFor ("USB TVL-0C0D MIDI 1", "TVL-0C0D"), "USB TVL-0C0D");
    EXPECT_EQ (ProToolsSetupComponent::portLineFor ("Fuzz pedal", "TVL-0C0D"), "TVL-0C0D");
}
