/*
 * Holds the programs an instance offers and maps program numbers to them. The constructor fills
 * the factory list from embedded resources. loadUserPresets() and saveUserPreset() maintain the
 * user list, which, like the factory list, is sorted by name case-insensitively and follows it in
 * numbering. After each change, updateNumPrograms() publishes the total through an atomic.
 * getProgramName(), getPreset() and validateProgramIndex() all split a program number the same
 * way: 0, the ten pedal slots, the factory range, then the user range.
 */
#include "Presets/PresetLibrary.h"
#include <BinaryData.h>

PresetLibrary::PresetLibrary()
{
    // These placeholder names stay until the pedal's table arrives. They number slots from 0,
    // while the slots' programs run from 1 to 10.
    for (int i = 0; i < numHardwarePresets; ++i)
        hardwarePresets[i].setName ("Preset " + juce::String (i));

    loadFactoryPresets();
    updateNumPrograms();
}

void PresetLibrary::loadFactoryPresets()
{
    static const PresetFormatElementComparator comparator;

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String resourceName (BinaryData::namedResourceList[i]);

        // Embedded resource names replace the dot in "x.mfp" with an underscore, so this check
        // keeps only preset files.
        if (! resourceName.endsWith ("_mfp"))
            continue;

        int size = 0;
        auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        // Resource bytes are read as UTF-8. A resource that does not parse still becomes a preset,
        // with every value at its default and the name "None".
        const auto json = PresetFormat::parseJson (juce::String::fromUTF8 (data, size));
        factoryPresets.addSorted (comparator, new PresetFormat (json, {}));
    }
}

void PresetLibrary::loadUserPresets()
{
    static const PresetFormatElementComparator comparator;

    const juce::File folder (getUserPresetPath());

    if (! folder.isDirectory())
        folder.createDirectory();

    // The list and the refusal messages are both rebuilt from scratch, so deleted files disappear
    // and old refusals are dropped.
    userPresets.clear();

    refusedFiles.clear();

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.mfp", juce::File::findFiles))
    {
        // A file that is no regular file, or longer than any preset, is skipped (and told).
        const auto file = entry.getFile();
        juce::String problem;
        const auto text = PresetFormat::readPresetFile (file, problem);

        if (problem.isNotEmpty())
        {
            refusedFiles.add (problem);
            continue;
        }

        // The file name, cut to 15 characters, overrides any name in the JSON, so a preset is
        // listed as its file is called.
        userPresets.addSorted (comparator, new PresetFormat (PresetFormat::parseJson (text), getUserPresetName (file)));
    }

    updateNumPrograms();
}

juce::String PresetLibrary::getSettingsPath()
{
    // The trailing slash lets the user folder be appended as plain text.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName()
         + "/Audio/Presets/Marrowfield/Thornvale/";
}

juce::String PresetLibrary::getUserPresetPath()
{
    return getSettingsPath() + "User/";
}

juce::File PresetLibrary::getUserPresetFile (const juce::String& presetName)
{
    return juce::File (getUserPresetPath()).getChildFile (PresetFormat::toSafeFileName (presetName) + ".mfp");
}

juce::String PresetLibrary::getUserPresetName (const juce::File& file)
{
    // "Long Reverb Hall Wide.mfp" is listed as "Long Reverb Hal".
    return file.getFileNameWithoutExtension().substring (0, 15);
}

int PresetLibrary::saveUserPreset (const juce::File& file, std::unique_ptr<PresetFormat> preset)
{
    static const PresetFormatElementComparator comparator;
    jassert (preset != nullptr);

    const juce::File folder (getUserPresetPath());

    if (! folder.isDirectory())
        folder.createDirectory();

    // These checks come before the list is touched. The file must sit directly in the user folder,
    // and a failed write leaves the list as it was.
    if (preset == nullptr || file.getParentDirectory() != folder || ! preset->writeToFile (file))
        return -1;

    int index = -1;

    // Names are matched ignoring case. If several match, the last one found is replaced.
    for (int i = 0; i < userPresets.size(); ++i)
        if (PresetFormatElementComparator::compareElements (userPresets.getUnchecked (i), preset.get()) == 0)
            index = i;

    const int firstUserProgram = firstFactoryProgram + factoryPresets.size();

    // set() deletes the replaced preset. Because the two names compare equal, the sort order still
    // holds.
    if (index >= 0)
        userPresets.set (index, preset.release(), true);
    else
        index = userPresets.addSorted (comparator, preset.release());

    updateNumPrograms();
    // With 17 factory presets, the third user preset (index 2) is program 11 + 17 + 2 = 30.
    return firstUserProgram + index;
}

void PresetLibrary::updateNumPrograms()
{
    // Stored after every list change, so a getNumPrograms() call on another thread sees a total
    // that matches the lists.
    numPrograms.store (firstFactoryProgram + factoryPresets.size() + userPresets.size());
}

juce::String PresetLibrary::getProgramName (int index) const
{
    if (index <= 0)
        return "Default";

    // Programs 1 to 10 map to table slots 0 to 9.
    if (index <= numHardwarePresets)
        return hardwarePresets[index - 1].getName();

    const int factoryIndex = index - firstFactoryProgram;

    if (factoryIndex < factoryPresets.size())
        return factoryPresets.getUnchecked (factoryIndex)->getName();

    // OwnedArray's operator[] gives nullptr past the end, so an index beyond the last user preset
    // yields an empty name.
    if (auto* preset = userPresets[factoryIndex - factoryPresets.size()])
        return preset->getName();

    return {};
}

int PresetLibrary::validateProgramIndex (int program, const juce::String& name) const
{
    if (program <= 0)
        return 0;

    if (program <= numHardwarePresets)
        return program;

    // A number beyond the user range still counts as a user number. Only the name decides which
    // preset is meant, so a shifted list still finds the right one.
    const bool factory = program < firstFactoryProgram + factoryPresets.size();
    const auto& list = factory ? factoryPresets : userPresets;
    const int base = factory ? firstFactoryProgram : firstFactoryProgram + factoryPresets.size();

    for (int i = 0; i < list.size(); ++i)
        if (list.getUnchecked (i)->getName() == name)
            return base + i;

    // A user preset is listed under the name it was saved with only until the folder is read
    // again; from then on under its file's name, which differs when the name needed the safe
    // file name ("Fuzz/Wah?" is saved to "Fuzz_Wah_.mfp"). A state saved in the session that
    // made the preset names it the first way, and must find it in every later session.
    if (! factory)
    {
        // The stored name goes through the same safe-file-name rules and 15-character cut that the
        // folder listing applies.
        const auto listed = getUserPresetName (getUserPresetFile (name));

        for (int i = 0; i < list.size(); ++i)
            if (list.getUnchecked (i)->getName() == listed)
                return base + i;
    }

    // When the name is not found, the result falls back to program 1, the first pedal slot.
    return 1;
}

const PresetFormat* PresetLibrary::getPreset (int program, PresetFormat& holder) const
{
    if (program <= 0)
        return &defaultPreset;

    if (program <= numHardwarePresets)
    {
        // A pedal preset has no PresetFormat of its own, so it is converted from its record into
        // the caller's holder. The returned pointer is valid only while holder lives.
        holder = PresetFormat (hardwarePresets[program - 1], {});
        return &holder;
    }

    const int factoryIndex = program - firstFactoryProgram;

    if (factoryIndex < factoryPresets.size())
        return factoryPresets.getUnchecked (factoryIndex);

    // OwnedArray's operator[] yields nullptr past the last user preset.
    return userPresets[factoryIndex - factoryPresets.size()];
}
