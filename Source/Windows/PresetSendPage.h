#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "Presets/PresetFormat.h"
#include "Components/LookAndFeel/MenuLookAndFeel.h"

class PresetMenu;

/** The Send page of the preset transfer window: ten rows, one per slot of the pedal. A row's
    load field opens a menu of the plug-in's factory and user presets (the editor's PresetMenu,
    handed down through the window, scrolling as in the preset menu); the picked preset's name
    then shows in the row, with a small button that empties it again. An empty row's load field
    has the name the pedal has in that slot as its tooltip. Picking and emptying notify the
    page's change listeners. Message thread.
*/
class PresetSendPage final : public juce::Component,
                             public juce::ChangeBroadcaster,
                             public juce::Button::Listener
{
public:
    static constexpr int numRows = PresetTable::numPresets;

    struct SlotRow
    {
        SlotRow (PresetSendPage& page, int slot);

        /** The pedal's name of the slot ("PRESET " and the slot number when empty). */
        void setText (const juce::String& name);
        /** Shows the preset as picked, or the empty row for none. */
        void setPreset (std::shared_ptr<PresetFormat> preset);

        const int slot;
        juce::ImageButton loadField;
        juce::TextButton nameButton;
        juce::ImageButton clearButton;
        std::shared_ptr<PresetFormat> preset;
        bool picked = false;
        juce::String text;
    };

    explicit PresetSendPage (PresetMenu& presets);
    ~PresetSendPage() override;

    /** Takes the pedal's names of its slots from its table (ten records). */
    void setPresetNames (const unsigned char* table);
    /** Empties every row. */
    void clearAll();

    SlotRow& getRow (int slot) { return *rows[slot]; }
    bool anyPicked() const;

    void paint (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override;

    /** The menu a row's load field opens: choosing a preset in it picks a copy of it for the
        row (a rescan of the library cannot pull it away). */
    juce::PopupMenu buildMenu (int slot);

private:
    void openMenu (SlotRow& row);

    PresetMenu& presets;
    MenuLookAndFeel menuLookAndFeel;
    juce::OwnedArray<SlotRow> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSendPage)
};
