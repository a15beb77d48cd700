/*
 * Drives the preset transfer window end to end against one simulated pedal. SetUp builds a
 * processor that connects to the pedal and waits until the pedal's preset table has been read,
 * then places the window in a headless window. Helpers click components and then pump the message
 * loop so asynchronous updates land before the assertions. Other helpers pick presets through the
 * Send page's menu actions, rename slots from the pedal's side, and decode the WritePreset records
 * the pedal received. The tests cover sending and receiving, name length and letter case, a table
 * being read again, names made of path characters, save failures, and closing. TearDown destroys
 * the window, the menu and the processor in the reverse of the order they were made.
 */
#include "SimulatedPedalTestBase.h"
#include "Presets/PresetBackup.h"
#include "HeadlessWindow.h"
#include "PluginProcessor.h"
#include "Components/PresetMenu.h"
#include "Windows/PresetTransferWindow.h"
#include "Components/SpecialFonts.h"

// The preset transfer window against a simulated pedal, on a window with no display: real
// mouse events for the tabs, tick boxes and buttons; a preset chosen through its menu item's action.

class PresetTransferTest : public SimulatedPedalTestBase
{
protected:
    void SetUp() override
    {
        SimulatedPedalTestBase::SetUp();
        // The pedal is registered before the processor scans for devices, so the scan finds it.
        pedal = &addPedal ("TVL-5EED");
        processor = std::make_unique<ThornvaleAudioProcessor>();
        processor->getDeviceManager().scanForDevices();
        // Connects the session to the pedal's control port. Reading the preset table is
        // asynchronous, so the wait below pumps for up to 5000 before giving up, and every test
        // starts with the slot names known.
        processor->getSession().setUsbDevice ("TVL-5EED", UsbDevice::control);
        ASSERT_TRUE (pumpUntil ([this] { return processor->getSession().hasReadPresetTable(); }, 5000));

        presets = std::make_unique<PresetMenu> (processor->getLibrary());
        // The close callback only counts its calls, which the close test checks.
        transfer = std::make_unique<PresetTransferWindow> (*processor, *presets, [this] { ++closes; });
        transfer->setTopLeftPosition (0, 0);
        window.addAndMakeVisible (*transfer);
        // A short pump lets the messages queued by adding the window run before any test touches
        // it.
        pump (20);
    }

    void TearDown() override
    {
        // Closes any popup menu a test left open before the components it came from are destroyed.
        juce::PopupMenu::dismissAllActiveMenus();
        transfer.reset();
        presets.reset();
        processor.reset();
        SimulatedPedalTestBase::TearDown();
    }

    PresetTransferComponent& content() { return transfer->getTransferComponent(); }
    PresetReceivePage::SlotRow& row (int slot) { return content().getReceivePage().getRow (slot); }

    void click (juce::Component& c)
    {
        // A real mouse click through the headless window, followed by a pump so the click's
        // asynchronous effects land.
        window.click (c);
        pump (20);
    }

    /** Chooses a preset by its name in the menu a Send page row's load field opens, through
        the item's action. */
    bool choose (PresetSendPage& page, int slot, const juce::String& name)
    {
        // The menu is rebuilt from the page rather than taken from the open popup. The true
        // argument makes the iterator walk submenus too.
        const auto menu = page.buildMenu (slot);

        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        {
            // Items without an action are skipped. The first item whose text matches is run, so
            // with duplicate names the earliest one wins.
            if (it.getItem().text == name && it.getItem().action != nullptr)
            {
                it.getItem().action();
                return true;
            }
        }

        // False when no item of that name has an action, which callers assert against.
        return false;
    }

    /** The pedal renames a slot by itself (as if from its own panel); the processor's copy of
        its table follows. The name's bytes go as they are. */
    void renameOnPedal (int slot, const char* name)
    {
        // Starts from the processor's current copy of the slot's record, so every byte but the
        // slot and the name stays as it is.
        auto record = processor->getLibrary().getHardwarePresets()[slot];
        // Byte 0 carries the slot index, as the send test's decoded records also show.
        record.bytes[0] = (juce::uint8) slot;
        // The whole name field is zeroed first, so a shorter name leaves none of the old one
        // behind. The copy below writes strlen bytes with no terminator, so a name is expected to
        // fit within nameLength.
        std::fill (record.bytes + PRESET::nameOffset, record.bytes + PRESET::nameOffset + PRESET::nameLength, 0);
        std::memcpy (record.bytes + PRESET::nameOffset, name, std::strlen (name));
        auto* device = processor->getDevice();
        // Writes the record with the write-back flag, then asks for the table again so the
        // processor's copy follows.
        device->sendSysExMessage (PedalProtocol::presetGroup, PedalProtocol::writeBackFlag, record.bytes, PRESET::size);
        device->sendSysExMessage (PedalProtocol::presetGroup, PedalProtocol::requestPresetTable);
        // Waits until the processor's library shows the new name for that slot, so the caller sees
        // the change at once.
        ASSERT_TRUE (pumpUntil (
            [&] { return processor->getLibrary().getHardwarePresets()[slot].getName() == juce::String (name); }));
    }

    /** The records the pedal was sent in WritePreset messages, in order. */
    std::vector<PRESET> writtenRecords()
    {
        std::vector<PRESET> records;

        // Goes through everything the pedal received since the log was last cleared, so tests
        // clear it just before the action they check.
        for (auto& m : pedal->getReceivedMessages())
        {
            PedalProtocol::Frame frame;

            // A message counts as a write when it parses, is in the preset group, its value has no
            // bits set outside writeBackFlag and the low four bits, and its payload is exactly one
            // record.
            if (PedalProtocol::parse (m, frame) && frame.getGroup() == PedalProtocol::presetGroup
                && (frame.value & ~(PedalProtocol::writeBackFlag | 0x0F)) == 0 && frame.payloadSize == PRESET::size)
            {
                PRESET record;
                std::memcpy (record.bytes, frame.payload, PRESET::size);
                records.push_back (record);
            }
        }

        return records;
    }

    // The completion box being visible is how the tests tell that a transfer finished.
    bool completionShown() { return content().getCompletionBox().isVisible(); }
    juce::String completionText() { return content().getCompletionBox().getMessageLabel().getText(); }

    void saveUserPreset (const juce::String& name)
    {
        // Saves the processor's current values under that name in the user folder. A negative
        // result fails the test.
        ASSERT_GE (processor->saveUserPreset (
                       PresetLibrary::getUserPresetFile (name),
                       std::make_unique<PresetFormat> (processor->getPrograms().getCurrentValues (name), name)),
                   0);
    }

    SimulatedPedal* pedal = nullptr;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    HeadlessWindow window { { 0, 0, 480, 660 } };
    std::unique_ptr<PresetMenu> presets;
    std::unique_ptr<PresetTransferWindow> transfer;
    // Counts calls of the close callback.
    int closes = 0;
};

//==============================================================================
TEST_F (PresetTransferTest, SendingTwoSlotsWritesThemAndReportsTheCount)
{
    // Two factory presets are needed, one for each slot.
    ASSERT_GT (processor->getLibrary().getFactoryPresets().size(), 1);
    const auto first = processor->getLibrary().getFactoryPresets()[0]->getName();
    const auto second = processor->getLibrary().getFactoryPresets()[1]->getName();
    auto& page = content().getSendPage();
    // With nothing picked, the button is disabled and labelled for sending.
    EXPECT_FALSE (content().getActionButton().isEnabled());
    EXPECT_EQ (content().getActionButton().getButtonText(), "Send to Device");

    // Slots 2 and 7 each get a preset chosen from the menu that a click on the load field opens.
    // The popup is dismissed afterwards because choose runs the item's action directly.
    for (auto [slot, name] : { std::pair (2, first), std::pair (7, second) })
    {
        click (page.getRow (slot).loadField);
        ASSERT_TRUE (choose (page, slot, name));
        juce::PopupMenu::dismissAllActiveMenus();
        pump (20);
        EXPECT_TRUE (page.getRow (slot).picked);
        EXPECT_EQ (page.getRow (slot).nameButton.getButtonText(), name);
    }

    EXPECT_TRUE (content().getActionButton().isEnabled());
    // The log is cleared so only the transfer's own messages are decoded.
    pedal->clearReceivedMessages();
    click (content().getActionButton());
    pump (50);

    const auto records = writtenRecords();
    // One write per picked slot, in the order 2 then 7, each record's first byte naming its slot.
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[0].bytes[0], 2);
    // The pedal's names hold 15 characters, so the record carries the first 15 characters of a
    // longer name.
    EXPECT_EQ (records[0].getName(), first.substring (0, 15));
    EXPECT_EQ (records[1].bytes[0], 7);
    // A single table request follows the writes, so the processor reloads what the pedal now
    // holds.
    EXPECT_EQ (pedal->countReceived (PedalProtocol::presetGroup, PedalProtocol::requestPresetTable), 1);
    EXPECT_TRUE (completionShown());
    // Exactly one backup folder exists, made before the writes. Its name is the last line of the
    // completion message.
    const auto backups = PresetBackup::getBackupsFolder().findChildFiles (juce::File::findDirectories, false);
    ASSERT_EQ (backups.size(), 1) << "what the pedal held was backed up first";
    EXPECT_EQ (completionText(),
               "2 presets\nsent to device\nThe pedal's presets were backed up in\n" + backups[0].getFileName());

    // It closes by itself and the pages come back empty, with the names the pedal now has.
    EXPECT_TRUE (pumpUntil ([&] { return ! completionShown(); }, PresetTransferComponent::completionDelayMs + 1000));
    EXPECT_FALSE (page.getRow (2).picked);
    // Row 7 now shows the pedal's new name, cut to 15 characters.
    EXPECT_EQ (page.getRow (7).text, second.substring (0, 15));
    EXPECT_FALSE (content().getActionButton().isEnabled());
}

TEST_F (PresetTransferTest, ANameThatDiffersOnlyInCaseAsksBeforeAnythingHappens)
{
    // An existing user preset makes a name that differs from it only in letter case count as an
    // overwrite.
    saveUserPreset ("Crunch");
    click (content().getReceiveTab());
    EXPECT_EQ (content().getActionButton().getButtonText(), "Receive from Device");
    EXPECT_FALSE (content().getActionButton().isEnabled());

    click (row (3).checkbox);
    EXPECT_TRUE (row (3).selected);
    EXPECT_TRUE (content().getActionButton().isEnabled());
    // The row's name now differs from the saved preset only in letter case.
    row (3).nameEditor.setText ("cRUNCH");
    pedal->clearReceivedMessages();
    click (content().getActionButton());

    auto& confirm = content().getConfirmBox();
    ASSERT_TRUE (confirm.isVisible());
    const auto text = confirm.getMessageLabel().getText();
    // The question counts one user preset and names it as typed. Nothing has been written to the
    // pedal yet.
    EXPECT_TRUE (text.contains ("1 User preset will be overwritten:\n\ncRUNCH\n\nAre you sure?")) << text;
    EXPECT_EQ (confirm.getMessageRows(), 8);
    EXPECT_TRUE (writtenRecords().empty());

    // The buttons are pressed directly, in the order the trailing comments give.
    confirm.buttonClicked (confirm.getButtons()[1]);   // "Cancel"
    EXPECT_FALSE (confirm.isVisible());
    EXPECT_TRUE (writtenRecords().empty());
    EXPECT_FALSE (completionShown());

    // Asking again and answering OK runs the whole receive: one write back into slot 3, and a file
    // saved under the name as typed.
    click (content().getActionButton());
    confirm.buttonClicked (confirm.getButtons()[0]);   // "OK"
    pump (50);
    ASSERT_EQ (writtenRecords().size(), 1u);
    EXPECT_EQ (writtenRecords()[0].bytes[0], 3);
    EXPECT_EQ (completionText(), "1 preset\nreceived from device");
    EXPECT_TRUE (PresetLibrary::getUserPresetFile ("cRUNCH").existsAsFile());
}

TEST_F (PresetTransferTest, AFifteenCharacterNameIsReceivedWholeAndASixteenthIsRefused)
{
    click (content().getReceiveTab());
    click (row (1).checkbox);
    auto& editor = row (1).nameEditor;
    // Selecting all and then inserting 16 characters replaces the name, and the editor keeps only
    // the first 15.
    editor.selectAll();
    editor.insertTextAtCaret ("ABCDEFGHIJKLMNOP");
    pump (20);   // the editor tells its listeners asynchronously
    EXPECT_EQ (editor.getText(), "ABCDEFGHIJKLMNO");
    // The name now differs from the stored one, so the row counts as edited and shows it in the
    // italic font.
    EXPECT_TRUE (row (1).isEdited());
    const auto italic = getFiraSansLightItalicFont().getTypefaceStyle();
    EXPECT_EQ (editor.getFont().getTypefaceStyle(), italic);

    click (content().getActionButton());
    // All 15 characters reach the pedal, and a file of that name exists in the user folder.
    EXPECT_TRUE (pumpUntil ([&] { return pedal->getPreset (1).getName() == "ABCDEFGHIJKLMNO"; }));
    EXPECT_TRUE (PresetLibrary::getUserPresetFile ("ABCDEFGHIJKLMNO").existsAsFile());
    EXPECT_EQ (row (1).storedName, "ABCDEFGHIJKLMNO");
    // Once received, the stored name matches the editor's text, so the italic font goes.
    EXPECT_NE (editor.getFont().getTypefaceStyle(), italic);
}

TEST_F (PresetTransferTest, UntickingDiscardsTheEditAndARefreshKeepsEditsThePedalDidNotTouch)
{
    click (content().getReceiveTab());
    // stored6 is kept to show that a refresh leaves row 6's stored name alone.
    const auto stored4 = row (4).storedName, stored6 = row (6).storedName;

    click (row (2).checkbox);
    row (2).nameEditor.setText ("Scratch");
    // Unticking throws the edit away: the editor goes back to the display form of the stored name
    // for that slot.
    click (row (2).checkbox);   // unticked
    EXPECT_FALSE (row (2).selected);
    EXPECT_EQ (row (2).nameEditor.getText(), PresetReceivePage::displayName (row (2).storedName, 2));

    row (4).nameEditor.setText ("Mine four");
    row (6).nameEditor.setText ("Mine six");
    // Only slot 4 changes on the pedal, while rows 4 and 6 both hold unsent edits.
    renameOnPedal (4, "Pedal four");
    click (content().getReceiveTab());   // reloads the names from the pedal's table

    // For the slot the pedal changed, the pedal's name replaces the local edit. Row 6 keeps its
    // edit and its old stored name.
    EXPECT_EQ (row (4).nameEditor.getText(), "Pedal four");
    EXPECT_EQ (row (4).storedName, "Pedal four");
    EXPECT_EQ (row (6).nameEditor.getText(), "Mine six");
    EXPECT_EQ (row (6).storedName, stored6);
}

// Receiving writes the table's records back into the pedal: while the table is being read again
// (after the pedal's factory reset) they are stale, and the button waits for the fresh ones.
TEST_F (PresetTransferTest, ReceiveWaitsForThePedalsTableToBeRead)
{
    click (content().getReceiveTab());
    click (row (2).checkbox);
    ASSERT_TRUE (content().getActionButton().isEnabled());

    juce::File backup;
    // A factory reset of the pedal's presets leaves the table unread. updateUI is called because
    // the state changed outside the component.
    ASSERT_TRUE (processor->getMaintenance().resetFactoryPresets (backup).wasOk());
    content().updateUI();
    EXPECT_FALSE (processor->getSession().hasReadPresetTable());
    // While the table is unread, the button stays disabled even with a row ticked.
    EXPECT_FALSE (content().getActionButton().isEnabled());

    // Once the fresh table has been read, the same tick enables the button again.
    ASSERT_TRUE (pumpUntil ([this] { return processor->getSession().hasReadPresetTable(); }));
    content().updateUI();
    EXPECT_TRUE (content().getActionButton().isEnabled());
}

TEST_F (PresetTransferTest, AHostilePedalNameIsSavedInsideTheUserFolderOnly)
{
    const juce::File userFolder (PresetLibrary::getUserPresetPath());
    const auto outside = userFolder.getParentDirectory();
    // A recursive listing of the user folder's parent before anything happens, compared with one
    // taken afterwards.
    const auto before = outside.findChildFiles (juce::File::findFilesAndDirectories, true);

    // Two pedal names made of path characters, each short enough for the name field.
    renameOnPedal (5, "../../x\x01/.y:z");
    renameOnPedal (8, "..");
    click (content().getReceiveTab());
    click (row (5).checkbox);
    click (row (8).checkbox);
    click (content().getActionButton());
    pump (50);

    ASSERT_TRUE (completionShown());
    EXPECT_EQ (completionText(), "2 presets\nreceived from device");
    // Exactly two .mfp files are saved, and both sit directly in the user folder.
    const auto saved = userFolder.findChildFiles (juce::File::findFiles, false, "*.mfp");
    EXPECT_EQ (saved.size(), 2);

    for (auto& file : saved)
        EXPECT_EQ (file.getParentDirectory(), userFolder);

    // Nothing new anywhere near it but the user folder and what lies directly inside it (and the
    // backup of what the pedal held before its names changed, in the backups folder).
    const auto backups = PresetBackup::getBackupsFolder();

    // Anything new under the parent must be the user folder itself or directly inside it, apart
    // from the backups folder and its contents.
    for (auto& file : outside.findChildFiles (juce::File::findFilesAndDirectories, true))
        if (! before.contains (file) && file != backups && ! file.isAChildOf (backups))
            EXPECT_TRUE (file == userFolder || file.getParentDirectory() == userFolder) << file.getFullPathName();

    // The file for the name as received exists, so the name was mapped to a file in the user
    // folder rather than refused.
    EXPECT_TRUE (PresetLibrary::getUserPresetFile ("../../x\x01/.y:z").existsAsFile());
    EXPECT_EQ (backups.findChildFiles (juce::File::findDirectories, false).size(), 1)
        << "the pedal's names were backed up before the new ones went back into it";
}

TEST_F (PresetTransferTest, AReceivedPresetThatCannotBeSavedIsNamedAndNotCounted)
{
    const juce::File userFolder (PresetLibrary::getUserPresetPath());
    // A plain file takes the user folder's place, so saving any received preset fails.
    userFolder.deleteRecursively();
    ASSERT_TRUE (userFolder.replaceWithText ("in the way"));
    renameOnPedal (0, "Lost");

    click (content().getReceiveTab());
    click (row (0).checkbox);
    click (content().getActionButton());
    pump (50);

    ASSERT_TRUE (completionShown());
    // A failure lists the names that were not saved and counts nothing as received.
    EXPECT_EQ (completionText(), "Not saved:\nLost");
    ASSERT_EQ (content().getCompletionBox().getButtons().size(), 1);   // it waits for "OK"
    // Unlike the success box, this one stays up past completionDelayMs until OK is pressed.
    pump (PresetTransferComponent::completionDelayMs + 200);
    EXPECT_TRUE (completionShown());
    auto& box = content().getCompletionBox();
    box.buttonClicked (box.getButtons()[0]);
    EXPECT_FALSE (completionShown());
}

TEST_F (PresetTransferTest, TheCloseButtonAndEscapeHideEverythingAndReportZero)
{
    // The close button hides the pages and calls the close callback once.
    transfer->closeButtonPressed();   // (EditorTest clicks the button itself, under Xvfb)
    pump (20);
    EXPECT_EQ (closes, 1);
    EXPECT_FALSE (content().getSendPage().isVisible());

    closes = 0;
    // Escape goes through the window's key handler. The cast calls keyPressed through the
    // Component interface, and true means the key was consumed.
    EXPECT_TRUE (static_cast<juce::Component&> (*transfer).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    pump (20);
    EXPECT_EQ (closes, 1);
}
