/*
 * Hosts the Send and Receive pages under two tabs and runs both transfer directions through the
 * processor. Tab clicks and the pages' change messages end in updateUI, which titles and enables
 * the single action button for the current page and shows only that page; the button then calls
 * send() or receive() by page. Receiving collects the ticked rows and, when a name would overwrite
 * a user preset, holds them in batchToConfirm behind confirmBox until OK; receiveBatch then saves
 * the files and writes the names back to the pedal. Each finished transfer ends in showReport,
 * whose close callback reloads both pages through refreshContent.
 */
#include "PresetTransferComponent.h"
#include "PluginProcessor.h"
#include "Components/ImageSelector.h"
#include "Components/SpecialFonts.h"

PresetTransferComponent::PresetTransferComponent (ThornvaleAudioProcessor& processorToUse, PresetMenu& presets)
    : processor (processorToUse),
      sendPage (presets)
{
    setSize (211, 441);

    // Both pages share the area under the tab strip; updateUI keeps only the current one visible.
    sendPage.setBounds (0, 25, 211, 416);
    receivePage.setBounds (0, 25, 211, 416);
    sendPage.addChangeListener (this);
    receivePage.addChangeListener (this);
    addChildComponent (sendPage);
    addChildComponent (receivePage);

    // The tabs are image buttons without text; paint draws their labels over them.
    for (auto* tab : { &sendTab, &receiveTab })
    {
        tab->addListener (this);
        addAndMakeVisible (tab);
    }

    sendTab.setBounds (0, 2, 105, 23);
    receiveTab.setBounds (106, 2, 105, 23);

    actionButton.setBounds (35, 375, 138, 26);
    actionButton.setToggleState (true, juce::dontSendNotification);   // drawn in the "on" text colour while enabled
    actionButton.addListener (this);
    addAndMakeVisible (actionButton);

    confirmBox.compact = true;
    confirmBox.addButton ("OK", [this] { confirmReceive(); });
    confirmBox.addButton ("Cancel", [this] { confirmBox.setVisible (false); });
    // The question covers nearly the whole component, so the pages and buttons beneath cannot be
    // reached while it is shown.
    confirmBox.setBounds (0, 0, 211, 415);
    addChildComponent (confirmBox);

    completionBox.setBounds (9, 134, 193, 147);
    addChildComponent (completionBox);

    page = sendPageIndex;
    // refreshContent ends in updateUI, which makes the Send page the visible one.
    refreshContent (true);
}

PresetTransferComponent::~PresetTransferComponent()
{
    sendPage.removeChangeListener (this);
    receivePage.removeChangeListener (this);
}

//==============================================================================
void PresetTransferComponent::refreshContent (bool)
{
    // With a pedal: both pages reload its names, every Send row is emptied, and every Receive row
    // is unticked and its editor reset to the row's storedName, dropping unsaved edits.
    if (processor.getDevice() != nullptr)
    {
        // The pages read successive records from this pointer, one PRESET::size apart.
        const auto* table = processor.getLibrary().getHardwarePresets().records[0].bytes;
        sendPage.setPresetNames (table);
        receivePage.setPresetNames (table);
        sendPage.clearAll();

        for (int slot = 0; slot < PresetReceivePage::numRows; ++slot)
        {
            auto& row = receivePage.getRow (slot);
            row.selected = false;
            row.nameEditor.setEnabled (true);
            row.setText (row.storedName);
        }
    }
    else
    {
        // Without a pedal the names are left as they are but cannot be edited, and no row stays
        // ticked or marked.
        for (int slot = 0; slot < PresetReceivePage::numRows; ++slot)
        {
            auto& row = receivePage.getRow (slot);
            row.marked = false;
            row.selected = false;
            row.nameEditor.setEnabled (false);
            row.update();
        }
    }

    updateUI();
}

void PresetTransferComponent::updateUI()
{
    if (page == receivePageIndex)
    {
        // The action button needs at least one ticked row.
        bool anyTicked = false;

        for (int slot = 0; slot < PresetReceivePage::numRows; ++slot)
            anyTicked = anyTicked || receivePage.getRow (slot).selected;

        // Until the pedal has sent its table, what would be received is stale or a default.
        actionButton.setButtonText ("Receive from Device");
        actionButton.setEnabled (anyTicked && processor.getSession().hasReadPresetTable());
    }
    else
    {
        actionButton.setButtonText ("Send to Device");
        actionButton.setEnabled (sendPage.anyPicked());
    }

    sendPage.setVisible (page == sendPageIndex);
    receivePage.setVisible (page == receivePageIndex);
    repaint();
}

void PresetTransferComponent::reportTransferComplete (int count, const juce::String& text,
                                                      std::function<void()> onClosed, const juce::StringArray& notSaved)
{
    juce::String message;

    // Builds e.g. "3 presets\nreceived from device" for 3, or "1 preset\n..." for 1; a count of 0
    // leaves only the not-saved list.
    if (count > 0)
        message << count << " preset" << (count > 1 ? "s" : "") << "\n" << text;

    // A preset that was not saved must not vanish with a message that closes by itself.
    if (! notSaved.isEmpty())
        message << (message.isEmpty() ? "" : "\n") << "Not saved:\n" << notSaved.joinIntoString ("\n");

    // Any unsaved name keeps the report open until OK.
    showReport (message, ! notSaved.isEmpty(), std::move (onClosed));
}

void PresetTransferComponent::reportTransferFailed (const juce::String& why)
{
    showReport (why, true, nullptr);
}

void PresetTransferComponent::showReport (const juce::String& message, bool untilClosed, std::function<void()> onClosed)
{
    // Removes the OK of an earlier report so buttons do not pile up.
    completionBox.deleteAllButtons();

    const int rows = juce::StringArray::fromLines (message).size();
    // A report that closes itself gets one row unless it has more than two lines; the send report
    // ("2 presets", "sent to device", the backup line, the file name) has four lines and gets four
    // rows.
    completionBox.setMessageRows (untilClosed || rows > 2 ? rows : 1);

    if (untilClosed)
        completionBox.addButton ("OK", [this] { closeReport(); });

    completionBox.getMessageLabel().setText (message);
    // Replaces any callback still pending from a report that was not closed; that earlier callback
    // is then never called.
    onReportClosed = std::move (onClosed);

    completionBox.updateLayout();
    completionBox.setVisible (true);
    completionBox.toFront (false);

    if (! untilClosed)
        completionBox.callAfterDelay (completionDelayMs, [this] { closeReport(); });
}

void PresetTransferComponent::closeReport()
{
    completionBox.setVisible (false);

    // The callback is cleared before it runs, so a second closeReport does nothing and the
    // callback may show a new report.
    if (auto onClosed = std::exchange (onReportClosed, nullptr))
        onClosed();
}

void PresetTransferComponent::hideAll()
{
    confirmBox.setVisible (false);
    completionBox.setVisible (false);
    sendPage.setVisible (false);
    receivePage.setVisible (false);
}

//==============================================================================
void PresetTransferComponent::paint (juce::Graphics& g)
{
    ImageSelector::draw (g, page == sendPageIndex ? Images::Send_base : Images::Rec_base, getLocalBounds().toFloat());

    g.setFont (withClampedHeight (getFiraSansMediumFont(), 16.0f));
    // The tab labels borrow the TextButton on and off colours: the open tab in the "on" colour.
    const auto open = findColour (juce::TextButton::textColourOnId);
    const auto other = findColour (juce::TextButton::textColourOffId);

    g.setColour (page == sendPageIndex ? open : other);
    g.drawText ("Send", sendTab.getBounds(), juce::Justification::centred);
    g.setColour (page == receivePageIndex ? open : other);
    g.drawText ("Receive", receiveTab.getBounds(), juce::Justification::centred);
}

void PresetTransferComponent::showPage (int newPage)
{
    page = newPage;

    // Only the names are reloaded here; picks and ticks survive switching tabs.
    if (processor.getDevice() != nullptr)
    {
        const auto* table = processor.getLibrary().getHardwarePresets().records[0].bytes;
        sendPage.setPresetNames (table);
        receivePage.setPresetNames (table);
    }

    updateUI();

    // Takes focus off whatever has it, e.g. a name editor on the page just hidden.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        focused->giveAwayKeyboardFocus();

    repaint();
}

void PresetTransferComponent::buttonClicked (juce::Button* button)
{
    if (button == &sendTab)
        showPage (sendPageIndex);
    else if (button == &receiveTab)
        showPage (receivePageIndex);
    else if (button == &actionButton)
        page == sendPageIndex ? send() : receive();
}

//==============================================================================
void PresetTransferComponent::send()
{
    if (processor.getDevice() == nullptr)
        return;

    // Each picked row is turned into a record for its own slot.
    juce::Array<PRESET> batch;

    for (int slot = 0; slot < PresetSendPage::numRows; ++slot)
        if (auto& row = sendPage.getRow (slot); row.picked && row.preset != nullptr)
            batch.add (row.preset->toPreset (slot));

    if (batch.isEmpty())
        return;

    // The pedal's presets go to a backup first; without one nothing is written.
    juce::File backup;
    int count = 0;

    // The call fills backup and count; a success that wrote nothing (count 0) shows no report.
    if (const auto sent = processor.sendHardwarePresetsWithBackup (batch, backup, count); sent.failed())
        reportTransferFailed (sent.getErrorMessage() + "\n\nNothing was sent.");
    else if (count > 0)
        reportTransferComplete (count, "sent to device\nThe pedal's presets were backed up in\n" + backup.getFileName(),
                                [this] { refreshContent (true); });
}

void PresetTransferComponent::receive()
{
    // Receiving needs the pedal's table to have been read, as updateUI also requires.
    if (processor.getDevice() == nullptr || ! processor.getSession().hasReadPresetTable())
        return;

    const auto table = processor.getLibrary().getHardwarePresets();
    juce::Array<PRESET> batch;

    for (int slot = 0; slot < PresetReceivePage::numRows; ++slot)
    {
        auto& row = receivePage.getRow (slot);

        if (! row.selected)
            continue;

        auto record = table[slot];
        // Byte 0 is set to the slot so receiveBatch can find the row this record came from.
        record.bytes[0] = (juce::uint8) slot;
        const auto name = row.nameEditor.getText();
        // A blank or whitespace-only name is replaced by displayName's name for an empty slot.
        record.setName (name.trim().isEmpty() ? PresetReceivePage::displayName ({}, slot) : name);
        batch.add (record);
    }

    if (batch.isEmpty())
        return;

    // A user preset of the same name (in any letter case), or a file the name would be saved to.
    juce::StringArray conflicts;

    for (const auto& record : batch)
    {
        const auto name = record.getName();
        // A name conflicts when its user preset file already exists or any user preset has the
        // same name ignoring letter case.
        bool conflict = PresetLibrary::getUserPresetFile (name).exists();

        for (auto* user : processor.getLibrary().getUserPresets())
            conflict = conflict || user->getName().equalsIgnoreCase (name);

        if (conflict)
            conflicts.addIfNotAlreadyThere (name);
    }

    if (conflicts.isEmpty())
    {
        receiveBatch (batch);
        return;
    }

    auto& laf = getLookAndFeel();
    const auto colour = findColour (juce::AlertWindow::textColourId);
    const auto messageFont = laf.getAlertWindowMessageFont();
    const auto firaSans = withClampedHeight (getFiraSansRegularFont(), messageFont.getHeight());
    const int n = conflicts.size();

    juce::AttributedString text;
    text.append ("Receive from Device", firaSans, colour);
    text.append ("\n\n" + juce::String (n) + " User preset" + (n > 1 ? "s" : "") + " will be overwritten:\n\n",
                 messageFont, colour);
    text.append (conflicts.joinIntoString ("\n"), firaSans, colour);
    text.append ("\n\nAre you sure?", messageFont, colour);

    confirmBox.getMessageLabel().setText (text);
    // The text has n + 6 lines (title, blank, header, blank, n names, blank, question); two
    // conflicts give 8 lines in 10 rows.
    confirmBox.setMessageRows (n + 7);
    // Held until OK; confirmReceive takes it and leaves batchToConfirm empty.
    batchToConfirm = batch;
    confirmBox.updateLayout();
    confirmBox.setVisible (true);
    confirmBox.toFront (false);
}

void PresetTransferComponent::confirmReceive()
{
    confirmBox.setVisible (false);
    // Cancel only hides the question, so the held batch stays until the next receive replaces it.
    receiveBatch (std::exchange (batchToConfirm, {}));
}

void PresetTransferComponent::receiveBatch (const juce::Array<PRESET>& batch)
{
    if (processor.getDevice() == nullptr)
        return;

    for (const auto& record : batch)
    {
        // bytes[0] holds the slot that receive() set, so it indexes a row directly.
        auto& row = receivePage.getRow (record.bytes[0]);
        // The row takes the new name before saving, so it shows the name even when its file cannot
        // be written.
        row.storedName = record.getName();
        row.marked = false;
        row.setText (row.storedName);
    }

    // One file per record, each directly inside the user folder under the name's safe file name;
    // two names that come to the same file keep the first.
    juce::StringArray notSaved;
    juce::Array<juce::File> written;

    for (const auto& record : batch)
    {
        const auto name = record.getName();
        const auto file = PresetLibrary::getUserPresetFile (name);

        // The second of two names with the same file goes to notSaved instead of overwriting the
        // first; a negative result from saveUserPreset is a failed save.
        if (written.contains (file)
            || processor.saveUserPreset (file, std::make_unique<PresetFormat> (record, juce::String())) < 0)
            notSaved.add (name.isEmpty() ? PresetReceivePage::displayName (name, record.bytes[0]) : name);
        else
            written.add (file);
    }

    // The new names go back into the pedal: what it held is backed up first, and without a
    // backup its presets keep their names (the user presets are saved either way).
    juce::File backup;
    int count = 0;

    // A failed write to the pedal becomes a notSaved line, which keeps the report open until OK.
    if (const auto sent = processor.sendHardwarePresetsWithBackup (batch, backup, count, true); sent.failed())
        notSaved.add ("(the pedal keeps its names: " + sent.getErrorMessage() + ")");

    // The count shown is the smaller of records sent and files written, e.g. 3 sent but 2 saved
    // reports "2 presets".
    if (count > 0 || ! notSaved.isEmpty())
        reportTransferComplete (
            juce::jmin (count, written.size()), "received from device", [this] { refreshContent (true); }, notSaved);
}
