#pragma once

#include "PopupMenuDataSource.h"
#include "Presets/PresetLibrary.h"

/** The presets of the library as drop-down submenus, for the editor's preset menu and the Send
    page of the preset transfer window: "Hardware" (the pedal's ten presets), "Marrowfield" (the
    factory presets) and "User", the last two scrolling through their lists (PopupMenuDataSource,
    which this menu owns). A chosen row hands its preset and program number to the caller.

    It reads the library only, and outlives every menu it fills: its owner (the editor) closes
    them before it goes, and the component a menu is shown for must not outlive it.
    Message thread only.
*/
class PresetMenu final
{
public:
    using Source = PopupMenuDataSource<PresetFormat>;

    static constexpr int factoryRows = 12, userRows = 10;
    static constexpr int rowWidth = 148;

    /** What addTo() puts in besides the two scrolling lists. */
    struct Sections
    {
        bool hardware = false;     ///< "Hardware" first
        bool pedalInUse = false;   ///< "Hardware" can be opened (with no pedal it is disabled)
        bool separators = false;   ///< a line between the submenus
    };

    /** A preset chosen: the program it is (1 … 10 for the pedal's presets, then the factory
        and the user presets), and the preset itself. */
    using OnChosen = std::function<void (int program, const PresetFormat& preset)>;

    explicit PresetMenu (const PresetLibrary& library);

    /** Adds the submenus to menu (drawn with the menu's look). A chosen row calls onChosen,
        while shownFor (the component that shows the menu) exists; a row whose list scrolled past
        the library's end, or that showed an arrow, calls nothing. */
    void addTo (juce::PopupMenu& menu, Sections sections, juce::Component& shownFor, OnChosen onChosen);

    /** The text of the preset menu's item that reveals the user presets, in the platform's words. */
    static juce::String getRevealItemText();

    /** What that item reveals: the current preset's file or the first user preset's in the user
        preset folder when there is one, else the folder itself. */
    juce::File getRevealTarget (const juce::String& currentPresetName) const;

    /** Shows the file in the file manager; a missing folder is made first, so that there is
        something to show. */
    static void revealInFileManager (const juce::File& target);

    Source& getFactorySource() noexcept { return factorySource; }
    Source& getUserSource() noexcept { return userSource; }

private:
    void listRowChosen (const Source& source, int firstProgram, int row, const OnChosen& onChosen) const;

    const PresetLibrary& library;
    Source factorySource, userSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMenu)
};
