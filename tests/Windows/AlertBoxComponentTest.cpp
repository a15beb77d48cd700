/*
 * Checks AlertBoxComponent's layout, its buttons and its delayed action, then DialogHost with real
 * questions. The layout cases size a box as a 480 x 660 editor would and compare the resulting
 * positions against worked figures. DialogHostTest connects a processor to a simulated pedal and
 * waits for the preset table before each test. Those tests drive the factory-reset and save
 * dialogs by pressing buttons, then count what the pedal received and what appeared in the backups
 * folder.
 */
#include "MessageThreadTest.h"
#include "SimulatedPedalTestBase.h"
#include "PluginProcessor.h"
#include "Presets/PresetBackup.h"
#include "Windows/AlertBoxComponent.h"
#include "Windows/FactoryResets.h"
#include "Windows/SavePresetDialog.h"

// The alert box's row layout, worked through with the figures of a 480 x 660 editor, and the
// dialog host with the factory resets' questions against a simulated pedal.

namespace
{
    juce::Rectangle<int> boundsOf (const juce::Component& c)
    {
        return c.getBounds();
    }
}

// Each button sits in a 103-wide slot and takes 93 of it, leaving 10 between neighbours.
TEST (AlertBoxComponent, ThreeButtonsShareTheContentWidth)
{
    AlertBoxComponent box ("Title", "Message");
    box.addButton ("One", nullptr);
    box.addButton ("Two", nullptr);
    box.addButton ("Three", nullptr);
    box.setSize (443, 223);

    // W / 10 = 44, cw = 355, g = 23, uw = 309, s = 103.
    ASSERT_EQ (box.getButtons().size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (box.getButtons()[i]->getX(), 72 + 103 * i) << i;
        EXPECT_EQ (box.getButtons()[i]->getWidth(), 93) << i;
    }
}

TEST (AlertBoxComponent, RowsSplitsAndMargins)
{
    struct Case
    {
        const char* what;
        juce::String title;
        int width, height;
        std::function<void (AlertBoxComponent&)> fill;
        std::function<void (AlertBoxComponent&)> check;
    };

    // Each case fills a fresh box, gives it its size, then runs its checks against the result.
    const Case cases[] = {
        { "a label split with an editor", "Title", 443, 223,
          [] (AlertBoxComponent& b)
          {
              b.addLabel ("Name", AlertBoxComponent::Row::sharedWithNext (0.5));
              b.addTextEditor ("x", 0);
          },
          [] (AlertBoxComponent& b)
          {
              // pair width 0.75 * 355 = 266: the label 133 wide at x0 + 44, the editor right after it.
              auto& label = *b.getComponents()[0];
              auto& editor = *b.getComponents()[1];
              // The x0 here is the 44-pixel margin. The further 44 is (355 - 266) / 2 = 44.5
              // rounded down, which centres the label and editor pair in the content width.
              EXPECT_EQ (label.getX(), 44 + 44);
              EXPECT_EQ (label.getWidth(), 133);
              EXPECT_EQ (editor.getX(), 88 + 133);
              EXPECT_EQ (editor.getWidth(), 133);
              EXPECT_EQ (label.getY(), editor.getY());
          } },
        { "one row of 50 holds a component 30 high, centred",
          {},
          200,
          130,
          [] (AlertBoxComponent& b) { b.addLabel ("one row"); },
          [] (AlertBoxComponent& b) {
              // Only the vertical extent is compared. The row begins at y 60, and the 30-high
              // label sits 10 below its top, centred in the 50-pixel row.
              EXPECT_EQ (boundsOf (*b.getComponents()[0]).withX (0).withWidth (0), juce::Rectangle<int> (0, 70, 0, 30));
          } },
        { "two rows of 50 hold a component 100 high",
          {},
          200,
          180,
          [] (AlertBoxComponent& b)
          {
              auto* l = b.addLabel ("two rows");
              b.setRow (*l, AlertBoxComponent::Row::spanning (2, 0.75));
              b.updateLayout();
          },
          [] (AlertBoxComponent& b) {
              // The first row starts at y 60 as above, and the component fills both 50-pixel rows.
              EXPECT_EQ (boundsOf (*b.getComponents()[0]).withX (0).withWidth (0),
                         juce::Rectangle<int> (0, 60, 0, 100));
          } },
        { "without a title the margin is min (10, H / 10)",
          {},
          300,
          60,
          [] (AlertBoxComponent&) {},
          [] (AlertBoxComponent& b)
          {
              EXPECT_FALSE (b.getTitleLabel().isVisible());
              // Here 60 / 10 = 6 is below 10, so the message starts 6 from the top, with no title
              // row above it.
              EXPECT_EQ (b.getMessageLabel().getY(), 6);
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AlertBoxComponent box (c.title, "Message");
        c.fill (box);
        box.setSize (c.width, c.height);
        c.check (box);
    }
}

TEST (AlertBoxComponent, ButtonsCallTheirOwnFunctionsTogglesNoneAndDelaysStopWhenHidden)
{
    juce::StringArray calls;
    AlertBoxComponent box ("Title", "Message");
    box.setVisible (true);
    auto* toggle = box.addToggleButton ("Remember", false);
    auto* ok = box.addButton ("OK", [&] { calls.add ("OK"); });
    auto* cancel = box.addButton ("Cancel", [&] { calls.add ("Cancel"); });
    box.setSize (443, 223);

    // The toggle was added without a function, so clicking it records nothing.
    box.buttonClicked (toggle);
    EXPECT_TRUE (calls.isEmpty());
    box.buttonClicked (cancel);
    box.buttonClicked (ok);
    // Functions run in click order, and each only for its own button.
    EXPECT_EQ (calls, juce::StringArray ({ "Cancel", "OK" }));

    box.callAfterDelay (2000, [&] { calls.add ("later"); });
    EXPECT_TRUE (box.isDelayPending());
    // Fires the pending action at once instead of waiting the 2000 ms, and leaves nothing pending.
    box.runDelayedAction();
    EXPECT_EQ (calls[calls.size() - 1], "later");
    EXPECT_FALSE (box.isDelayPending());

    box.callAfterDelay (2000, [&] { calls.add ("never"); });
    // Hiding the box drops the action that was still waiting.
    box.setVisible (false);
    EXPECT_FALSE (box.isDelayPending());
}

// A button whose function deletes its box (the host closing it) is the usual way out.
TEST (AlertBoxComponent, AButtonMayDeleteItsOwnBox)
{
    juce::Component owner;
    owner.setSize (480, 660);
    DialogHost host (owner);
    bool after = false;
    // The answer records whether the host had already closed the question when it ran. The click
    // deletes the box, so box is not touched afterwards.
    AlertBoxComponent::showQuestion (host, "Title", "Message", [&] { after = ! host.isShowing(); });
    auto* box = dynamic_cast<AlertBoxComponent*> (host.getCurrentBox());
    ASSERT_NE (box, nullptr);
    box->buttonClicked (box->getButtons()[0]);
    EXPECT_TRUE (after) << "the question is closed before its answer runs";
    EXPECT_FALSE (host.isShowing());
}

//==============================================================================
class DialogHostTest : public SimulatedPedalTestBase
{
protected:
    // The pedal must be found by a scan and opened for control, and its preset table read, before
    // any question can act on it. The 5000 ms limit covers that read.
    void SetUp() override
    {
        SimulatedPedalTestBase::SetUp();
        pedal = &addPedal ("TVL-5EED");
        processor = std::make_unique<ThornvaleAudioProcessor>();
        processor->getDeviceManager().scanForDevices();
        processor->getSession().setUsbDevice ("TVL-5EED", UsbDevice::control);
        ASSERT_TRUE (pumpUntil ([this] { return processor->getSession().hasReadPresetTable(); }, 5000));
        owner.setSize (480, 660);
        dialogs = std::make_unique<DialogHost> (owner);
    }

    void TearDown() override
    {
        // Torn down in reverse of creation: the host before the processor its questions were
        // given, and both before the simulated pedals.
        dialogs.reset();
        processor.reset();
        SimulatedPedalTestBase::TearDown();
    }

    /** Presses the shown box's button of that text. */
    void press (const juce::String& text)
    {
        auto* box = dynamic_cast<AlertBoxComponent*> (dialogs->getCurrentBox());
        ASSERT_NE (box, nullptr);

        // Returning the click ends the helper at once, so reaching FAIL means no button had that
        // text. The ASSERT_NE above leaves only this helper, not the calling test.
        for (auto* b : box->getButtons())
            if (b->getButtonText() == text)
                return box->buttonClicked (b);

        FAIL() << "no button " << text;
    }

    juce::Component owner;
    SimulatedPedal* pedal = nullptr;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    std::unique_ptr<DialogHost> dialogs;
};

TEST_F (DialogHostTest, AQuestionIsCentredOverADarkenedEditorAndClosesWithItsAnswer)
{
    FactoryResets::askToResetPresets (*dialogs, *processor);
    ASSERT_TRUE (dialogs->isShowing());
    auto* box = dialogs->getCurrentBox();
    // (480 - 443) / 2 and (660 - 223) / 2 both end in .5 and round down, to 18 and 218.
    EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (18, 218, 443, 223));
    EXPECT_EQ (owner.getNumChildComponents(), 2);   // the overlay, then the box above it
    EXPECT_NE (dynamic_cast<GlassOverlayComponent*> (owner.getChildComponent (0)), nullptr);
    EXPECT_EQ (owner.getChildComponent (1), box);

    press ("Cancel");
    EXPECT_FALSE (dialogs->isShowing());
    // Cancel takes both the overlay and the box off the owner. pump(50) gives any reset message
    // time to reach the pedal, and none arrives.
    EXPECT_EQ (owner.getNumChildComponents(), 0);
    pump (50);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryPresets), 0);

    FactoryResets::askToResetPresets (*dialogs, *processor);
    press ("OK");
    pump (50);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryPresets), 1);
}

// The pedal's ten presets go to a backup before its factory presets replace them, and the
// plug-in reads them again at once: its programs follow the pedal, not the table it had.
TEST_F (DialogHostTest, AFactoryPresetResetBacksUpFirstAndTheProgramsFollowThePedal)
{
    // Table index 3 is program 4. The rename is sent to the pedal and read back before the reset
    // is asked for.
    auto renamed = processor->getLibrary().getHardwarePresets()[3];
    renamed.setName ("Renamed");
    ASSERT_EQ (processor->sendHardwarePresetsToDevice ({ renamed }, false), 1);
    ASSERT_TRUE (pumpUntil (
        [this] { return processor->getSession().hasReadPresetTable() && processor->getProgramName (4) == "Renamed"; }));

    // The backups folder blocked by a file: nothing is reset, and a box says why.
    ASSERT_TRUE (PresetBackup::getBackupsFolder().replaceWithText ("in the way"));
    FactoryResets::askToResetPresets (*dialogs, *processor);
    press ("OK");
    EXPECT_TRUE (pumpUntil ([this] { return dialogs->isShowing(); }));
    auto* reason = dynamic_cast<AlertBoxComponent*> (dialogs->getCurrentBox());
    ASSERT_NE (reason, nullptr);
    EXPECT_TRUE (reason->getMessageLabel().getText().contains ("The presets were not reset"))
        << reason->getMessageLabel().getText();
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryPresets), 0);
    // Dismisses the reason box so that the next question can be shown.
    press ("OK");

    // Removing the blocking file lets the backup create its folder.
    ASSERT_TRUE (PresetBackup::getBackupsFolder().deleteFile());
    FactoryResets::askToResetPresets (*dialogs, *processor);
    press ("OK");
    EXPECT_TRUE (pumpUntil ([this] { return dialogs->isShowing(); }));
    auto* done = dynamic_cast<AlertBoxComponent*> (dialogs->getCurrentBox());
    ASSERT_NE (done, nullptr);
    EXPECT_TRUE (done->getMessageLabel().getText().contains ("backed up in")) << done->getMessageLabel().getText();

    // There is exactly one backup folder, and it holds the preset under its program number and its
    // new name.
    const auto backups = PresetBackup::getBackupsFolder().findChildFiles (juce::File::findDirectories, false);
    ASSERT_EQ (backups.size(), 1);
    EXPECT_TRUE (backups[0].getChildFile ("04 Renamed.mfp").existsAsFile()) << "the renamed preset is in the backup";

    // The answer to the request after the reset: one still on its way from the write before may
    // finish first, with the table as it was.
    const auto factory = SimulatedPedal::factoryPreset (3);
    ASSERT_TRUE (pumpUntil (
        [&] {
            return processor->getSession().hasReadPresetTable() && processor->getProgramName (4) == factory.getName();
        }));
    // Compares every byte but the last of table entry 3 with the pedal's factory preset 3.
    EXPECT_EQ (std::memcmp (processor->getLibrary().getHardwarePresets()[3].bytes, factory.bytes, PRESET::size - 1), 0);
}

TEST_F (DialogHostTest, AFactoryFirmwareResetBacksUpFirstAndSaysWhyWhenItCannot)
{
    FactoryResets::askToResetFirmware (*dialogs, *processor);
    // Cancel first: no firmware reset may be sent.
    press ("Cancel");
    pump (50);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryFirmware), 0);

    // The backups folder blocked by a file: no reset, and a box that says why.
    ASSERT_TRUE (PresetBackup::getBackupsFolder().replaceWithText ("in the way"));
    FactoryResets::askToResetFirmware (*dialogs, *processor);
    press ("OK");
    EXPECT_TRUE (pumpUntil ([this] { return dialogs->isShowing(); }));
    auto* reason = dynamic_cast<AlertBoxComponent*> (dialogs->getCurrentBox());
    ASSERT_NE (reason, nullptr);
    EXPECT_TRUE (reason->getMessageLabel().getText().contains ("could not be backed up"))
        << reason->getMessageLabel().getText();
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryFirmware), 0);
    press ("OK");

    // With room for the backup: backed up, then reset.
    ASSERT_TRUE (PresetBackup::getBackupsFolder().deleteFile());
    FactoryResets::askToResetFirmware (*dialogs, *processor);
    press ("OK");
    pump (50);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryFirmware), 1);
    // The single OK yields both the reset and exactly one backup folder.
    EXPECT_EQ (PresetBackup::getBackupsFolder().findChildFiles (juce::File::findDirectories, false).size(), 1);
}

TEST_F (DialogHostTest, AFailedSaveKeepsTheBoxOpenWithTheReason)
{
    juce::StringArray asked;
    juce::String answer = "The folder cannot be written";
    // The save function returns the text to show. A non-empty text keeps the box open with that
    // text as its message, and an empty one lets the box close.
    SavePresetDialog::show (*dialogs, "Save User Preset",
                            [&] (juce::File&, const juce::String& name)
                            {
                                asked.add (name);
                                return answer;
                            });

    auto* box = dynamic_cast<AlertBoxComponent*> (dialogs->getCurrentBox());
    ASSERT_NE (box, nullptr);
    // The name editor is the box's first added component.
    auto* editor = dynamic_cast<juce::TextEditor*> (box->getComponents()[0]);
    ASSERT_NE (editor, nullptr);
    editor->setText ("Crunch");
    press ("Save");
    ASSERT_EQ (asked.size(), 1);
    EXPECT_EQ (asked[0], "Crunch");
    EXPECT_TRUE (dialogs->isShowing());
    EXPECT_EQ (box->getMessageLabel().getText(), answer);
    // The typed name survives the failure, so a retry can reuse it.
    EXPECT_EQ (editor->getText(), "Crunch");

    answer = {};
    press ("Save");
    EXPECT_FALSE (dialogs->isShowing());
}
