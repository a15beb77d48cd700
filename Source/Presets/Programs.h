#pragma once

#include <optional>
#include "PedalSession.h"
#include "Presets/PresetLibrary.h"
#include "Parameters/AudioValueTreeState.h"

enum class SlotState
{
    empty = 0,
    stored = 1,
    active = 2
};

/** One comparison slot: a stored sound and the program it came from. */
struct Slot
{
    PresetFormat values { juce::var(), {} };
    SlotState state = SlotState::empty;
    juce::String programName;
    bool modified = false;
    int programNumber = 0;
};

/** The two comparison slots A and B, and the backup of the live sound taken before a
    comparison (its state is empty until a backup was taken, then stored). */
struct Slots
{
    Slots()
    {
        slots.add (new Slot());
        slots.add (new Slot());
    }

    juce::OwnedArray<Slot> slots;
    Slot backup;
};

/** The program an instance has loaded and the rules around it: loading a program (from the
    library, a saved state, the pedal or a comparison slot) sets the parameters as one program
    load, an edit marks the program modified and leaves the slots, program 0 keeps the live
    settings, and the record the pedal gets for the whole state.

    Threads: message thread; getCurrentProgram() and select() from any thread.
*/
class Programs final
{
public:
    using Parameter = AudioValueTreeState::Parameter;

    /** What the owner hears. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Something the editor shows changed: the program, its modified mark, the slots. With
            sendToPedal the pedal in use is to get the whole state (currentRecord()) too. */
        virtual void programChanged (bool sendToPedal) = 0;
    };

    /** The program loaded, as the host and the pedal see it. */
    struct LoadedProgram
    {
        int number = 0;
        juce::String name { "Default" };
        bool modified = false;
        bool fromSlot = false;           ///< recalled from a comparison slot
        bool liveStateAdopted = false;   ///< program 0 holds the pedal's live state, not yet loaded
        int lastNonDefault = 1;          ///< what the preset footswitch goes back to
    };

    /** What a program applied from outside the library is. */
    struct ProgramInfo
    {
        int number = 0;
        juce::String name;
        bool modified = false;
        std::optional<bool> bypass;   ///< the bypass footswitch's state, when the program sets it
        bool fromSlot = false;        ///< recalled from a comparison slot (the slots stay as they are)
    };

    /** The parameters must exist in the tree already. */
    Programs (PresetLibrary& library, AudioValueTreeState& parameters, PedalSession& session, Listener& listener);

    /** Loads a program of the library by number (0: the live settings); nothing changes beyond
        the last user preset. The pedal gets the state unless the load came from its own message. */
    void load (int program);
    /** Applies a preset's values as the program described (a saved state, the pedal's recall). */
    void apply (const PresetFormat& preset, const ProgramInfo& program);

    /** The host asks for a program: loaded at once on the message thread, else by
        applyRequested() on the parameter tree's next tick. Any thread. */
    void select (int program);
    /** Loads the program the host asked for from another thread; false when there was none. */
    bool applyRequested();
    /** The program the host asked for (applied on the message thread) or the one loaded. Any thread. */
    int getCurrentProgram() const noexcept { return currentProgram.load(); }

    /** Writes a user preset and adds it to the library (PresetLibrary::saveUserPreset); a preset
        added before the loaded one keeps the loaded program on it. Its program number, or −1. */
    int saveUserPreset (const juce::File& file, std::unique_ptr<PresetFormat> preset);

    /** Comparison slots A (0) and B (1): store the current sound, or recall one (a second recall
        of the active slot goes back to the sound before the comparison). */
    void saveSlot (int index);
    void recallSlot (int index);
    const Slots& getSlots() const noexcept { return slots; }

    /** A parameter changed outside a program load: a preset's parameter marks the program
        modified and leaves the slots. */
    void noteEdit (const Parameter& parameter);
    /** The pedal sent its live settings: program 0 holds them until the instance leaves it. */
    void adoptLiveState (const PRESET& record);

    /** The whole state as the pedal gets it: the current values, in the pedal's slot of the
        program loaded, with its modified and bypass flags. */
    PRESET currentRecord() const;
    /** The current values of the parameters that belong to presets, as a preset object. */
    juce::var getCurrentValues (const juce::String& name) const;

    const LoadedProgram& getLoaded() const noexcept { return loaded; }

private:
    void applyValues (const PresetFormat& preset, const ProgramInfo& program);
    void recallInto (const Slot& slot);
    void storeCurrentInto (Slot& slot) const;
    void captureLiveSettings();
    void deactivateSlots();

    PresetLibrary& library;
    AudioValueTreeState& parameterState;
    PedalSession& session;
    Listener& listener;
    Parameter* bypassParameter = nullptr;

    LoadedProgram loaded;
    std::atomic<int> currentProgram { 0 };
    Slots slots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Programs)
};
