/*
 * Shows a column of numbered preset slots, each a row with an image checkbox, a field picture and
 * a name editor, all reporting to the page. setPresetNames fills the names and marks from a table
 * of PRESET records, one per slot, and only then enables editing. A row becomes selected by its
 * checkbox or by focusing its name, and either way sends a change message. Deselecting a row, or
 * pressing Escape, brings back its stored name. The page follows desktop focus changes only while
 * it is visible.
 */
#include "PresetReceivePage.h"
#include "Components/ImageSelector.h"
#include "Components/LookAndFeel/Palette.h"
#include "Components/SpecialFonts.h"

namespace
{
    void setPicture (juce::ImageButton& button, const Images::Entry& entry)
    {
        const auto image = ImageSelector::select (entry);
        // Uses one image for the normal, over and down states. The button is not resized, and the
        // image is scaled to it with its proportions kept.
        button.setImages (false, true, true, image, 1.0f, {}, image, 1.0f, {}, image, 1.0f, {});
    }

    const juce::Colour markedColour (Palette::marked), selectedColour (juce::Colours::white),
        idleColour (Palette::slotNumber);
}

//==============================================================================
PresetReceivePage::SlotRow::SlotRow (PresetReceivePage& page, int slotNumber) : slot (slotNumber)
{
    // Rows are 33 pixels apart. In slot 3 the checkbox sits at y 115, the field at 113 and the
    // editor at 111.
    const int y = 16 + 33 * slot;

    checkbox.setName (juce::String (slot));
    setPicture (checkbox, Images::Rec_checkbox_off);
    checkbox.setBounds (38, y, 21, 21);
    checkbox.addListener (&page);
    page.addAndMakeVisible (checkbox);

    setPicture (field, Images::Rec_field_off);
    field.setBounds (70, y - 2, 112, 22);
    // The picture never takes clicks, so clicks meant for the name are not caught by it.
    field.setInterceptsMouseClicks (false, false);
    page.addAndMakeVisible (field);

    nameEditor.setBounds (70, y - 4, 112, 22);
    nameEditor.setInputRestrictions (maxNameLength);
    nameEditor.setJustification (juce::Justification::centred);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    nameEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    nameEditor.setEscapeAndReturnKeysConsumed (true);
    // The name stays read-only until setPresetNames has supplied real names.
    nameEditor.setEnabled (false);
    nameEditor.addListener (&page);
    page.addAndMakeVisible (nameEditor);

    setText ({});
}

void PresetReceivePage::SlotRow::setText (const juce::String& text)
{
    nameEditor.setText (displayName (text, slot), false);
    update();
}

void PresetReceivePage::SlotRow::update()
{
    setPicture (checkbox, selected ? Images::Rec_checkbox_on : Images::Rec_checkbox_off);

    // A marked row's colour wins over selected, and selected wins over idle.
    const auto colour = marked ? markedColour : (selected ? selectedColour : idleColour);
    const auto font = withClampedHeight (isEdited() ? getFiraSansLightItalicFont() : getFiraSansLightFont(), 15.4f);
    nameEditor.setColour (juce::TextEditor::textColourId, colour);
    nameEditor.setFont (font);
    // setFont and setColour only affect text typed later, so these two lines restyle the text
    // already in the editor.
    nameEditor.applyFontToAllText (font, true);
    nameEditor.applyColourToAllText (colour, true);
}

//==============================================================================
PresetReceivePage::PresetReceivePage()
{
    for (int slot = 0; slot < numRows; ++slot)
        rows.add (new SlotRow (*this, slot));
}

PresetReceivePage::~PresetReceivePage()
{
    if (listeningToFocus)
        juce::Desktop::getInstance().removeFocusChangeListener (this);
}

juce::String PresetReceivePage::displayName (const juce::String& name, int slot)
{
    // An empty name shows as "PRESET 5" in slot 5.
    return name.isEmpty() ? "PRESET " + juce::String (slot) : name;
}

void PresetReceivePage::setPresetNames (const unsigned char* table)
{
    for (auto* row : rows)
    {
        PRESET record;
        // The record for each slot starts at slot * PRESET::size in the table.
        std::memcpy (record.bytes, table + row->slot * PRESET::size, PRESET::size);
        const auto name = record.getName();
        const auto shown = row->nameEditor.getText();

        row->marked = record.bytes[PRESET::flagsOffset] != 0;

        // Keeps a name the user is editing unless the pedal's name has changed. With "Lead" typed
        // over a stored "Clean", a table still holding "Clean" leaves "Lead", but a table holding
        // "Crunch" replaces it.
        if (shown.isEmpty() || shown == row->storedName || name != row->storedName)
            row->nameEditor.setText (displayName (name, row->slot), false);

        row->storedName = name;
        row->nameEditor.setEnabled (true);
        row->update();
    }
}

void PresetReceivePage::setSelected (int slot, bool shouldBeSelected)
{
    auto& row = *rows[slot];
    row.selected = shouldBeSelected;

    // Deselecting a row throws away its edit and shows the stored name again.
    if (! shouldBeSelected)
        row.nameEditor.setText (displayName (row.storedName, slot), false);

    row.update();
    sendChangeMessage();
}

PresetReceivePage::SlotRow* PresetReceivePage::rowOf (juce::Component* c)
{
    for (auto* row : rows)
        if (c == &row->checkbox || c == &row->nameEditor)
            return row;

    return nullptr;
}

void PresetReceivePage::paint (juce::Graphics& g)
{
    g.setFont (withClampedHeight (getFiraSansLightItalicFont(), 17.0f));
    g.setColour (idleColour);

    for (int slot = 0; slot < numRows; ++slot)
        g.drawSingleLineText (juce::String (slot), 18, 33 * (slot + 1));
}

void PresetReceivePage::buttonClicked (juce::Button* button)
{
    if (auto* row = rowOf (button))
        setSelected (row->slot, ! row->selected);
}

void PresetReceivePage::textEditorTextChanged (juce::TextEditor& editor)
{
    if (auto* row = rowOf (&editor))
        row->update();
}

void PresetReceivePage::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    editor.giveAwayKeyboardFocus();
}

void PresetReceivePage::textEditorEscapeKeyPressed (juce::TextEditor& editor)
{
    if (auto* row = rowOf (&editor))
        row->setText (row->storedName);
}

void PresetReceivePage::textEditorFocusLost (juce::TextEditor& editor)
{
    editor.setHighlightedRegion ({});

    if (auto* row = rowOf (&editor))
        row->update();
}

void PresetReceivePage::globalFocusChanged (juce::Component* focused)
{
    // Focusing a name selects its row, but focusing the checkbox does not; a row that is already
    // selected sends no message.
    if (auto* row = rowOf (focused); row != nullptr && focused == &row->nameEditor && ! row->selected)
    {
        row->selected = true;
        row->update();
        sendChangeMessage();
    }
}

void PresetReceivePage::visibilityChanged()
{
    const bool shouldListen = isVisible();

    // Adds or removes the focus listener only on a real change, so the page is never registered
    // twice and the destructor knows whether to remove it.
    if (shouldListen == listeningToFocus)
        return;

    listeningToFocus = shouldListen;

    if (shouldListen)
        juce::Desktop::getInstance().addFocusChangeListener (this);
    else
        juce::Desktop::getInstance().removeFocusChangeListener (this);
}
