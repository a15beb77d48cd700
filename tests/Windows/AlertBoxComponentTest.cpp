#include "MessageThreadTest.h"
#include "SimulatedPedalTestBase.h"
#include "PluginProcessor.h"
#include "Presets/PresetBackup.h"
#include "Components/PresetMenu.h"
#include "Windows/AlertManager.h"

// The alert box's row layout, worked through with the figures of a 480 x 660 editor, and the
// alert manager's questions against a simulated pedal.

namespace
{
    juce::Rectangle<int> boundsOf (const juce::Component& c)   { return c.getBounds(); }
}

TEST (AlertBoxComponent, ThreeButtonsShareTheContentWidth)
{
    AlertBoxComponent box ("Title", "Message", nullptr);
    box.addButton ("One", 1);
    box.addButton ("Two", 2);
    box.addButton ("Three", 3);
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

    const Case cases[] = {
        { "a label split with an editor", "Title", 443, 223,
          [] (AlertBoxComponent& b) { b.addLabel ("Name", 0.5); b.addTextEditor ("x", 0); },
          [] (AlertBoxComponent& b)
          {
              // pair width 0.75 * 355 = 266: the label 133 wide at x0 + 44, the editor right after it.
              auto& label = *b.getComponents()[0];
              auto& editor = *b.getComponents()[1];
              EXPECT_EQ (label.getX(), 44 + 44);
              EXPECT_EQ (label.getWidth(), 133);
              EXPECT_EQ (editor.getX(), 88 + 133);
              EXPECT_EQ (editor.getWidth(), 133);
              EXPECT_EQ (label.getY(), editor.getY());
          } },
        { "one row of 50 holds a component 30 high, centred", {}, 200, 130,
          [] (AlertBoxComponent& b) { b.addLabel ("one row"); },
          [] (AlertBoxComponent& b) { EXPECT_EQ (boundsOf (*b.getComponents()[0]).withX (0).withWidth (0), juce::Rectangle<int> (0, 70, 0, 30)); } },
        { "two rows of 50 hold a component 100 high", {}, 200, 180,
          [] (AlertBoxComponent& b) { auto* l = b.addLabel ("two rows"); l->getProperties().set ("nrows", 2); b.updateLayout(); },
          [] (AlertBoxComponent& b) { EXPECT_EQ (boundsOf (*b.getComponents()[0]).withX (0).withWidth (0), juce::Rectangle<int> (0, 60, 0, 100)); } },
        { "without a title the margin is min (10, H / 10)", {}, 300, 60,
          [] (AlertBoxComponent&) {},
          [] (AlertBoxComponent& b)
          {
              EXPECT_FALSE (b.getTitleLabel().isVisible());
              EXPECT_EQ (b.getMessageLabel().getY(), 6);
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AlertBoxComponent box (c.title, "Message", nullptr);
        c.fill (box);
        box.setSize (c.width, c.height);
        c.check (box);
    }
}

TEST (AlertBoxComponent, ToggleButtonsReportNothingAndTimedResultsStopWhenHidden)
{
    juce::Array<int> results;
    AlertBoxComponent box ("Title", "Message", [&] (int r) { results.add (r); });
    box.setVisible (true);
    auto* toggle = box.addToggleButton ("Remember", false);
    auto* ok = box.addButton ("OK", 7);
    box.setSize (443, 223);

    box.buttonClicked (toggle);
    EXPECT_TRUE (results.isEmpty());
    box.buttonClicked (ok);
    EXPECT_EQ (results, juce::Array<int> ({ 7 }));

    box.startTimedResult (3, 2000);
    box.timerCallback (AlertBoxComponent::timedResultTimer);
    EXPECT_EQ (results.getLast(), 3);
    EXPECT_FALSE (box.isTimerRunning (AlertBoxComponent::timedResultTimer));

    box.startTimedResult (4, 2000);
    box.setVisible (false);
    EXPECT_FALSE (box.isTimerRunning (AlertBoxComponent::timedResultTimer));
}

//==============================================================================
class AlertManagerTest : public SimulatedPedalTestBase
{
protected:
    void SetUp() override
    {
        SimulatedPedalTestBase::SetUp();
        pedal = &addPedal ("TVL-5EED");
        processor = std::make_unique<ThornvaleAudioProcessor>();
        presets = std::make_unique<PresetMenu> (processor->getLibrary());
        processor->getDeviceManager().scanForDevices();
        processor->getSession().setUsbDevice ("TVL-5EED", UsbDevice::control);
        ASSERT_TRUE (pumpUntil ([this] { return processor->getSession().hasReadPresetTable(); }, 5000));
        owner.setSize (480, 660);
        alerts = std::make_unique<AlertManager> (owner, *processor, *presets);
    }

    void TearDown() override
    {
        alerts.reset();
        processor.reset();
        SimulatedPedalTestBase::TearDown();
    }

    /** Presses the shown box's button of that text. */
    void press (const juce::String& text)
    {
        auto* box = dynamic_cast<AlertBoxComponent*> (alerts->getCurrentBox());
        ASSERT_NE (box, nullptr);

        for (auto* b : box->getButtons())
            if (b->getButtonText() == text)
                return box->buttonClicked (b);

        FAIL() << "no button " << text;
    }

    juce::Component owner;
    SimulatedPedal* pedal = nullptr;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    std::unique_ptr<PresetMenu> presets;   // what the transfer window would offer
    std::unique_ptr<AlertManager> alerts;
};

TEST_F (AlertManagerTest, AQuestionIsCentredOverADarkenedEditorAndClosesWithItsAnswer)
{
    alerts->alert_resetFactoryPresets();
    ASSERT_TRUE (alerts->isShowing());
    auto* box = alerts->getCurrentBox();
    EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (18, 218, 443, 223));
    EXPECT_EQ (owner.getNumChildComponents(), 2);   // the overlay, then the box above it
    EXPECT_NE (dynamic_cast<GlassOverlayComponent*> (owner.getChildComponent (0)), nullptr);
    EXPECT_EQ (owner.getChildComponent (1), box);

    press ("Cancel");
    EXPECT_FALSE (alerts->isShowing());
    EXPECT_EQ (owner.getNumChildComponents(), 0);
    pump (50);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryPresets), 0);

    alerts->alert_resetFactoryPresets();
    press ("OK");
    pump (50);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryPresets), 1);
}

// The pedal's ten presets go to a backup before its factory presets replace them, and the
// plug-in reads them again at once: its programs follow the pedal, not the table it had.
TEST_F (AlertManagerTest, AFactoryPresetResetBacksUpFirstAndTheProgramsFollowThePedal)
{
    auto renamed = processor->getLibrary().getHardwarePresets()[3];
    renamed.setName ("Renamed");
    ASSERT_EQ (processor->sendHardwarePresetsToDevice ({ renamed }, false), 1);
    ASSERT_TRUE (pumpUntil ([this] { return processor->getSession().hasReadPresetTable() && processor->getProgramName (4) == "Renamed"; }));

    // The backups folder blocked by a file: nothing is reset, and a box says why.
    ASSERT_TRUE (PresetBackup::getBackupsFolder().replaceWithText ("in the way"));
    alerts->alert_resetFactoryPresets();
    press ("OK");
    EXPECT_TRUE (pumpUntil ([this] { return alerts->isShowing(); }));
    auto* reason = dynamic_cast<AlertBoxComponent*> (alerts->getCurrentBox());
    ASSERT_NE (reason, nullptr);
    EXPECT_TRUE (reason->getMessageLabel().getText().contains ("The presets were not reset")) << reason->getMessageLabel().getText();
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryPresets), 0);
    press ("OK");

    ASSERT_TRUE (PresetBackup::getBackupsFolder().deleteFile());
    alerts->alert_resetFactoryPresets();
    press ("OK");
    EXPECT_TRUE (pumpUntil ([this] { return alerts->isShowing(); }));
    auto* done = dynamic_cast<AlertBoxComponent*> (alerts->getCurrentBox());
    ASSERT_NE (done, nullptr);
    EXPECT_TRUE (done->getMessageLabel().getText().contains ("backed up in")) << done->getMessageLabel().getText();

    const auto backups = PresetBackup::getBackupsFolder().findChildFiles (juce::File::findDirectories, false);
    ASSERT_EQ (backups.size(), 1);
    EXPECT_TRUE (backups[0].getChildFile ("04 Renamed.mfp").existsAsFile()) << "the renamed preset is in the backup";

    ASSERT_TRUE (pumpUntil ([this] { return processor->getSession().hasReadPresetTable(); }));
    const auto factory = SimulatedPedal::factoryPreset (3);
    EXPECT_EQ (processor->getProgramName (4), factory.getName());
    EXPECT_EQ (std::memcmp (processor->getLibrary().getHardwarePresets()[3].bytes, factory.bytes, PRESET::size - 1), 0);
}

TEST_F (AlertManagerTest, AFactoryFirmwareResetBacksUpFirstAndSaysWhyWhenItCannot)
{
    alerts->alert_resetFirmware();
    press ("Cancel");
    pump (50);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryFirmware), 0);

    // The backups folder blocked by a file: no reset, and a box that says why.
    ASSERT_TRUE (PresetBackup::getBackupsFolder().replaceWithText ("in the way"));
    alerts->alert_resetFirmware();
    press ("OK");
    EXPECT_TRUE (pumpUntil ([this] { return alerts->isShowing(); }));
    auto* reason = dynamic_cast<AlertBoxComponent*> (alerts->getCurrentBox());
    ASSERT_NE (reason, nullptr);
    EXPECT_TRUE (reason->getMessageLabel().getText().contains ("could not be backed up")) << reason->getMessageLabel().getText();
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryFirmware), 0);
    press ("OK");

    // With room for the backup: backed up, then reset.
    ASSERT_TRUE (PresetBackup::getBackupsFolder().deleteFile());
    alerts->alert_resetFirmware();
    press ("OK");
    pump (50);
    EXPECT_EQ (pedal->countReceived (PedalProtocol::systemGroup, PedalProtocol::resetFactoryFirmware), 1);
    EXPECT_EQ (PresetBackup::getBackupsFolder().findChildFiles (juce::File::findDirectories, false).size(), 1);
}

TEST_F (AlertManagerTest, AFailedSaveKeepsTheBoxOpenWithTheReason)
{
    juce::StringArray asked;
    juce::String answer = "The folder cannot be written";
    alerts->alert_savePreset ("Save User Preset", [&] (juce::File&, const juce::String& name) { asked.add (name); return answer; });

    auto* box = dynamic_cast<AlertBoxComponent*> (alerts->getCurrentBox());
    ASSERT_NE (box, nullptr);
    auto* editor = dynamic_cast<juce::TextEditor*> (box->getComponents()[0]);
    ASSERT_NE (editor, nullptr);
    editor->setText ("Crunch");
    press ("Save");
    ASSERT_EQ (asked.size(), 1);
    EXPECT_EQ (asked[0], "Crunch");
    EXPECT_TRUE (alerts->isShowing());
    EXPECT_EQ (box->getMessageLabel().getText(), answer);
    EXPECT_EQ (editor->getText(), "Crunch");

    answer = {};
    press ("Save");
    EXPECT_FALSE (alerts->isShowing());
}
