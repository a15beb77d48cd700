#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "Devices/PresetRecord.h"

/** The Receive page of the preset transfer window: ten rows, one per slot of the pedal, each
    with a tick box and an editable name (at most 15 characters). A row shows the pedal's name
    of its slot ("PRESET " and the slot number when that is empty); its text is red while the
    pedal marks the slot as modified, white while ticked, grey otherwise, and italic while the
    name differs from the pedal's. Ticking, unticking and focusing a name notify the page's
    change listeners. Message thread.
*/
class PresetReceivePage final : public juce::Component,
                                public juce::ChangeBroadcaster,
                                public juce::Button::Listener,
                                public juce::TextEditor::Listener,
                                public juce::FocusChangeListener
{
public:
    static constexpr int numRows = PresetTable::numPresets;
    static constexpr int maxNameLength = 15;

    struct SlotRow
    {
        SlotRow (PresetReceivePage& page, int slot);

        /** The editor's text, or "PRESET " and the slot number when text is empty. */
        void setText (const juce::String& text);
        /** The row's look from marked, selected and whether the name was edited. */
        void update();
        bool isEdited() const { return nameEditor.getText() != storedName; }

        const int slot;
        juce::ImageButton checkbox;
        juce::ImageButton field;
        juce::TextEditor nameEditor;
        juce::String storedName;
        bool marked = false;
        bool selected = false;
    };

    PresetReceivePage();
    ~PresetReceivePage() override;

    /** Takes the names from the pedal's table (ten records): a row's unsaved edit survives
        unless the pedal changed that slot's name. */
    void setPresetNames (const unsigned char* table);

    /** Ticks or unticks a row; unticking discards its edit. */
    void setSelected (int slot, bool shouldBeSelected);

    SlotRow& getRow (int slot) { return *rows[slot]; }

    static juce::String displayName (const juce::String& name, int slot);

    void paint (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void globalFocusChanged (juce::Component* focused) override;
    void visibilityChanged() override;

private:
    SlotRow* rowOf (juce::Component*);

    juce::OwnedArray<SlotRow> rows;
    bool listeningToFocus = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetReceivePage)
};
