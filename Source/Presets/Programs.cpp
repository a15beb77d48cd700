/*
 * Tracks which program an instance has loaded and applies preset values to the parameters. Library
 * loads, outside presets and comparison-slot recalls all follow the same path: they open a program
 * load on the session, set the parameters through applyValues, record the result in loaded, and
 * then notify the listener. currentProgram is the one value shared with other threads. select()
 * stores a request there from any thread, and applyRequested() later turns it into a load on the
 * message thread. The two slots and the backup make an A/B comparison: the backup holds the sound
 * from before a comparison, and at most one slot is active at a time.
 */
#include "Programs.h"
#include "Parameters/ParameterTable.h"

Programs::Programs (PresetLibrary& libraryToUse, AudioValueTreeState& parameters, PedalSession& sessionToUse,
                    Listener& listenerToTell)
    : library (libraryToUse),
      parameterState (parameters),
      session (sessionToUse),
      listener (listenerToTell),
      bypassParameter (parameters.getParameter (ParameterIds::bypass))
{
    // Fills the backup's values from the default state, but its state stays empty, so recallSlot
    // will not go back to it until a comparison has really stored it.
    storeCurrentInto (slots.backup);
}

//==============================================================================
void Programs::load (int program)
{
    // Keeps the session inside one program load for the whole call, so the parameter changes made
    // by applyValues are seen as part of the load and not as user edits.
    const PedalSession::ScopedProgramLoad loading (session);

    // Negative numbers load program 0.
    program = juce::jmax (0, program);

    // Moving from a numbered program to 0 records the old number for the footswitch.
    // captureLiveSettings only acts while program 0 is loaded, so skipping it in that case loses
    // nothing.
    if (program == 0 && loaded.number != 0)
        loaded.lastNonDefault = loaded.number;
    else if (! (program == 0 && loaded.liveStateAdopted))
        captureLiveSettings();   // (reloading program 0 right after the pedal's live state arrived applies that state)

    PresetFormat holder { juce::var(), {} };
    const auto* preset = library.getPreset (program, holder);

    if (preset == nullptr)
        return;   // beyond the last user preset: nothing changes

    // A library program arrives unmodified and not from a slot, and it leaves bypass as it is;
    // applyValues therefore deactivates the slots.
    applyValues (*preset, { program, preset->getName(), false, {}, false });
    // A load caused by the pedal's own message is not echoed back to it.
    listener.programChanged (! session.isHandlingDeviceMessage());
}

void Programs::apply (const PresetFormat& preset, const ProgramInfo& program)
{
    const PedalSession::ScopedProgramLoad loading (session);

    applyValues (preset, program);
    // An applied preset never triggers a send to the pedal.
    listener.programChanged (false);
}

void Programs::applyValues (const PresetFormat& preset, const ProgramInfo& program)
{
    // The preset parameter is 1 for any program except 0.
    if (auto* p = parameterState.getParameter (ParameterIds::preset))
        p->set (program.number != 0 ? 1 : 0, GestureTracker::sourceProgram);

    if (program.bypass.has_value() && bypassParameter != nullptr)
        bypassParameter->set (*program.bypass ? 1 : 0, GestureTracker::sourceProgram);

    auto& values = preset.getObject();

    // Parameters missing from the preset keep their current values. Values are applied as ints.
    for (auto* p : parameterState.getParameters())
        if (values.hasProperty (p->paramID))
            p->set ((int) values.getProperty (p->paramID), GestureTracker::sourceProgram);

    // Any applied program ends the adopted live state, so the next load of program 0 captures
    // settings again.
    loaded.liveStateAdopted = false;
    loaded.name = program.name;
    loaded.number = program.number;
    // Keeps currentProgram equal to loaded.number, so applyRequested sees no pending request
    // afterwards.
    currentProgram.store (program.number);
    loaded.modified = program.modified;
    loaded.fromSlot = program.fromSlot;

    // A slot recall keeps the slot states; recallSlot sets them itself.
    if (! program.fromSlot)
        deactivateSlots();
}

void Programs::select (int program)
{
    // Off the message thread only the atomic request is written. A later request overwrites an
    // earlier one that has not yet been applied.
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
        load (program);
    else
        currentProgram.exchange (program);   // applied by the parameter tree's next tick
}

bool Programs::applyRequested()
{
    const int wanted = currentProgram.load();

    if (wanted == loaded.number)
        return false;

    load (wanted);
    return true;
}

int Programs::saveUserPreset (const juce::File& file, std::unique_ptr<PresetFormat> preset)
{
    const int programsBefore = library.getNumPrograms();
    // programsBefore lets the code tell a newly added preset apart from an overwritten one, which
    // does not shift the list.
    const int program = library.saveUserPreset (file, std::move (preset));

    // A preset added before the loaded user preset moves it down the list: the loaded program
    // (and the host's and the footswitch's idea of it) follows it.
    if (program >= 0 && library.getNumPrograms() > programsBefore)
    {
        // Example: the loaded program is 5 and the new preset lands at 3, so the loaded program
        // becomes 6. The same shift applies to lastNonDefault.
        for (auto* number : { &loaded.number, &loaded.lastNonDefault })
            if (*number >= program)
                ++*number;

        // The compare-exchange bumps the request only if no other thread replaced it meanwhile. A
        // newer select() stays as it was made.
        if (int current = currentProgram.load(); current >= program)
            currentProgram.compare_exchange_strong (current, current + 1);
    }

    return program;
}

//==============================================================================
void Programs::captureLiveSettings()
{
    // Only program 0, when not recalled from a slot, writes the current sound back into the
    // library's default preset. Returning to 0 later then restores that sound.
    if (loaded.number == 0 && ! loaded.fromSlot)
        library.getDefaultPreset().setProperties (getCurrentValues ("Default"));
}

void Programs::deactivateSlots()
{
    for (auto* slot : slots.slots)
        if (slot->state == SlotState::active)
            slot->state = SlotState::stored;
}

void Programs::storeCurrentInto (Slot& slot) const
{
    // An empty name leaves out the "name" property.
    slot.values.setProperties (getCurrentValues (juce::String()));
    slot.programNumber = loaded.number;
    slot.programName = loaded.name;
    slot.modified = loaded.modified;
}

void Programs::recallInto (const Slot& slot)
{
    const PedalSession::ScopedProgramLoad loading (session);

    captureLiveSettings();
    const int program = library.validateProgramIndex (slot.programNumber, slot.programName);
    // fromSlot is true, so the slot states survive applyValues.
    applyValues (slot.values, { program, slot.programName, slot.modified, {}, true });
    // A slot recall always sends the whole state to the pedal.
    listener.programChanged (true);
}

void Programs::saveSlot (int index)
{
    // OwnedArray returns nullptr for an index out of range, so indices other than 0 and 1 do
    // nothing.
    auto* slot = slots.slots[index];

    if (slot == nullptr)
        return;

    storeCurrentInto (*slot);
    deactivateSlots();
    slot->state = SlotState::active;
    listener.programChanged (false);
}

void Programs::recallSlot (int index)
{
    auto* slot = slots.slots[index];

    if (slot == nullptr)
        return;

    // Recalling the active slot a second time restores the pre-comparison sound, if a backup
    // exists, and leaves both slots stored.
    if (slot->state == SlotState::active)
    {
        if (slots.backup.state != SlotState::empty)
            recallInto (slots.backup);

        deactivateSlots();
    }
    else if (slot->state == SlotState::stored)
    {
        // The backup is taken only when a comparison begins. Switching from A to B therefore keeps
        // the sound from before A.
        bool anyActive = false;

        for (auto* s : slots.slots)
            anyActive = anyActive || s->state == SlotState::active;

        if (! anyActive)
        {
            storeCurrentInto (slots.backup);
            slots.backup.state = SlotState::stored;   // the backup is valid from now on
        }

        recallInto (*slot);
        deactivateSlots();
        slot->state = SlotState::active;
    }

    listener.programChanged (false);
}

//==============================================================================
void Programs::noteEdit (const Parameter& parameter)
{
    // Parameters that are not part of a preset never mark the program or touch the slots.
    if (! parameter.isPartOfPreset)
        return;

    // An edit outside a program load: program 0 now holds what the instance shows, no longer
    // the live state the pedal reported when it connected.
    if (! session.isLoadingProgram())
        loaded.liveStateAdopted = false;

    // The listener is told only when something shown changes: the modified mark appears, or a slot
    // that was active becomes stored. A second edit with no active slot notifies nobody.
    bool changed = ! loaded.modified;

    for (auto* slot : slots.slots)
        changed = changed || slot->state == SlotState::active;

    deactivateSlots();
    loaded.modified = true;

    if (changed)
        listener.programChanged (false);
}

void Programs::adoptLiveState (const PRESET& record)
{
    auto& live = library.getDefaultPreset();
    // Keeps the default preset's own name. The flag stops the next load(0) from overwriting these
    // values with captured ones.
    live.setProperties (PresetFormat (record, live.getName()).toVar());
    loaded.liveStateAdopted = true;
}

//==============================================================================
PRESET Programs::currentRecord() const
{
    const PresetFormat preset (getCurrentValues (loaded.name), {});
    // Program 0 maps to the live slot, programs 1 to numHardwarePresets map to zero-based pedal
    // slots (program 3 goes to 2), and later programs map to outsideSlot.
    const int number = loaded.number == 0                                 ? PedalProtocol::liveSlot
                     : loaded.number <= PresetLibrary::numHardwarePresets ? loaded.number - 1
                                                                          : PedalProtocol::outsideSlot;
    auto record = preset.toPreset (number);

    // The flags are OR-ed into the flags byte, keeping whatever toPreset put there.
    if (loaded.modified)
        record.bytes[PRESET::flagsOffset] |= PRESET::modifiedFlag;

    if (bypassParameter != nullptr && bypassParameter->get() != 0)
        record.bytes[PRESET::flagsOffset] |= PRESET::bypassFlag;

    return record;
}

juce::var Programs::getCurrentValues (const juce::String& name) const
{
    // The var takes reference-counted ownership of the object.
    auto* object = new juce::DynamicObject();

    if (name.isNotEmpty())
        object->setProperty ("name", name);

    for (auto* p : parameterState.getParameters())
        if (p->isPartOfPreset)
            object->setProperty (p->paramID, p->get());

    return juce::var (object);
}
