#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "Presets/PresetFormat.h"
#include "Components/LookAndFeel_PopupMenu.h"

class ThornvaleAudioProcessor;

/** The presets the Send page offers when it is not inside an editor (inside one it uses the
    editor's own scrolling preset lists): the factory presets and the user presets of the library
    as a popup menu (item ids from 1), and a menu result back to the preset it stands for (a copy,
    so that a rescan of the library cannot pull it away). Message thread. */
namespace TransferPresetMenu
{
    void populate (juce::PopupMenu& menu, const ThornvaleAudioProcessor& processor);
    std::shared_ptr<PresetFormat> presetFor (int result, const ThornvaleAudioProcessor& processor);
}

/** The Send page of the preset transfer window: ten rows, one per slot of the pedal. A row's
    load field opens a menu of the plug-in's factory and user presets; the picked preset's name
    then shows in the row, with a small button that empties it again. An empty row's load field
    has the name the pedal has in that slot as its tooltip. Picking and emptying notify the page's change listeners.
    Message thread.
*/
class SndComponent : public juce::Component,
                     public juce::ChangeBroadcaster,
                     public juce::Button::Listener
{
public:
    static constexpr int numRows = PresetTable::numPresets;

    struct GroupButton
    {
        GroupButton (SndComponent& page, int slot);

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

    explicit SndComponent (ThornvaleAudioProcessor& processor);
    ~SndComponent() override;

    /** Takes the pedal's names of its slots from its table (ten records). */
    void setPresetNames (const unsigned char* table);
    /** Empties every row. */
    void clearAll();

    GroupButton& getRow (int slot) { return *rows[slot]; }
    bool anyPicked() const;

    void paint (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override;

    /** The menu's answer for the row it was opened for: 0 (dismissed) forgets the row. */
    static void sendMenuCallback (int result, SndComponent* page);

private:
    void openMenu (GroupButton& row);

    ThornvaleAudioProcessor& processor;
    LookAndFeel_PopupMenu menuLookAndFeel;
    juce::OwnedArray<GroupButton> rows;
    int menuRow = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SndComponent)
};
