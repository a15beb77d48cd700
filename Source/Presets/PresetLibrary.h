#pragma once

#include "Presets/PresetFormat.h"
#include "Devices/PresetRecord.h"

/** The presets an instance offers as programs (Programs keeps which one is loaded).

    Program numbers, the same for host, editor and pedal: 0 "Default" (the live settings), 1 … 10
    the pedal's ten presets, 11 … 27 the factory presets, then the user presets (sorted by name,
    case-insensitively).

    Threads: message thread; getNumPrograms() from any thread.
*/
class PresetLibrary
{
public:
    static constexpr int numHardwarePresets = PresetTable::numPresets;
    static constexpr int firstFactoryProgram = 1 + numHardwarePresets;   // 11

    /** Loads the factory presets from the embedded resources; the pedal's presets are named
        "Preset 0" … "Preset 9" until the pedal sends its table. */
    PresetLibrary();

    /** (Re)builds the user presets from the user folder. */
    void loadUserPresets();
    /** The user folder's files the last loadUserPresets() refused, with the reason. */
    const juce::StringArray& getRefusedFiles() const noexcept { return refusedFiles; }

    /** Writes a user preset and adds it to the list (replacing one of the same name, in any
        case). Returns its program number, or −1 when the file could not be written or lies
        outside the user folder; then nothing changes, on disk or in the list. */
    int saveUserPreset (const juce::File& file, std::unique_ptr<PresetFormat> preset);

    /** The file a user preset of that name is saved to: always directly inside the user folder,
        whatever the name holds. */
    static juce::File getUserPresetFile (const juce::String& presetName);
    /** The name a user preset file is listed under when the folder is read: the first 15
        characters of its file name. */
    static juce::String getUserPresetName (const juce::File& file);

    /** The plug-in's settings folder ("…/Audio/Presets/Marrowfield/Thornvale/") and its user
        preset folder ("User/" inside it). */
    static juce::String getSettingsPath();
    static juce::String getUserPresetPath();

    int getNumPrograms() const noexcept { return numPrograms.load(); }
    juce::String getProgramName (int index) const;

    /** The program a saved (number, name) pair stands for in today's library: 0 below 1, 1 … 10
        as they are, a factory or user preset found again by its name (a user preset also by the
        name its file gives it), else 1. */
    int validateProgramIndex (int program, const juce::String& name) const;

    /** The preset of a program (0 is the live settings), or nullptr beyond the last user preset.
        A pedal preset is made into holder. */
    const PresetFormat* getPreset (int program, PresetFormat& holder) const;

    // clang-format off
    PresetFormat& getDefaultPreset() noexcept                              { return defaultPreset; }
    PresetTable& getHardwarePresets() noexcept                             { return hardwarePresets; }
    const PresetTable& getHardwarePresets() const noexcept                 { return hardwarePresets; }
    const juce::OwnedArray<PresetFormat>& getFactoryPresets() const noexcept { return factoryPresets; }
    const juce::OwnedArray<PresetFormat>& getUserPresets() const noexcept    { return userPresets; }
    // clang-format on

private:
    juce::StringArray refusedFiles;
    void loadFactoryPresets();
    void updateNumPrograms();

    juce::OwnedArray<PresetFormat> factoryPresets;
    juce::OwnedArray<PresetFormat> userPresets;
    PresetFormat defaultPreset { juce::var(), "Default" };
    PresetTable hardwarePresets;
    std::atomic<int> numPrograms { firstFactoryProgram };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLibrary)
};
