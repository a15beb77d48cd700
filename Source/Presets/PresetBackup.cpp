/*
 * Saves a pedal's preset table as one folder of preset files, and reads such a folder back.
 * write() renders each slot through PresetFormat into a hidden staging folder, then renames that
 * folder to a timestamped name that no earlier backup uses. Any failure deletes the staging folder
 * and returns a message naming the parent folder. read() finds each slot's file by its two-digit
 * prefix and builds the whole table before handing it over. slotPrefix() links the two, since the
 * names write() gives are the ones read() searches for.
 */
#include "Presets/PresetBackup.h"
#include "Presets/PresetLibrary.h"

namespace
{
    juce::String slotPrefix (int slot)
    {
        // Slots count from 0 but files from 1: slot 0 gives "01" and slot 9 gives "10".
        return juce::String (slot + 1).paddedLeft ('0', 2);
    }
}

juce::File PresetBackup::getBackupsFolder()
{
    return juce::File (PresetLibrary::getSettingsPath()).getChildFile ("Backups");
}

juce::Result PresetBackup::write (const PresetTable& table, const juce::String& pedalName, const juce::File& parent,
                                  juce::Time time, juce::File& written)
{
    const auto failure = [&parent] (const juce::String& why)
    {
        return juce::Result::fail ("The pedal's presets could not be backed up in " + parent.getFullPathName() + ": "
                                   + why);
    };

    if (! parent.isDirectory())
    {
        // Only a missing parent is created, and if that fails the backup ends before any file is
        // made.
        const auto created = parent.createDirectory();

        if (created.failed())
            return failure (created.getErrorMessage());
    }

    // The time uses hyphens, not colons, so it passes toSafeFileName() unchanged. The same name is
    // used for both the staging folder and the final one.
    const auto name = PresetFormat::toSafeFileName (pedalName + " " + time.formatted ("%Y-%m-%d %H-%M-%S"));
    // The leading dot hides the staging folder where the platform hides dot-names.
    // getNonexistentChildFile() picks a variant if a stale one is already there.
    const auto partial = parent.getNonexistentChildFile ("." + name + " partial", {}, false);

    if (const auto created = partial.createDirectory(); created.failed())
        return failure (created.getErrorMessage());

    for (int slot = 0; slot < PresetTable::numPresets; ++slot)
    {
        const PresetFormat preset (table[slot], {});
        const auto file = partial.getChildFile (slotPrefix (slot) + " "
                                                + PresetFormat::toSafeFileName (preset.getName()) + ".mfp");

        // When any file fails, the staging folder is removed whole, so no partial backup remains.
        if (! preset.writeToFile (file))
        {
            partial.deleteRecursively();
            return failure ("a preset file could not be written");
        }
    }

    // Only now does the backup get its name, and never an existing one's.
    auto target = parent.getChildFile (name);

    // The first free name wins: if "X" and "X (2)" exist, the backup becomes "X (3)".
    for (int n = 2; target.exists(); ++n)
        target = parent.getChildFile (name + " (" + juce::String (n) + ")");

    if (! partial.moveFileTo (target))
    {
        partial.deleteRecursively();
        return failure ("the backup folder could not be named");
    }

    written = target;
    return juce::Result::ok();
}

juce::Result PresetBackup::read (const juce::File& folder, PresetTable& table)
{
    if (! folder.isDirectory())
        return juce::Result::fail ("There is no backup in " + folder.getFullPathName());

    // Slots are filled into a copy, so the caller's table changes only after every slot has been
    // read.
    PresetTable result;

    for (int slot = 0; slot < PresetTable::numPresets; ++slot)
    {
        const auto prefix = slotPrefix (slot);
        juce::File found;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, prefix + "*.mfp", juce::File::findFiles))
        {
            const auto rest = entry.getFile().getFileName().substring (2);

            // The text after the two digits must start with a space or a dot. For slot 0, "01
            // Fuzz.mfp" and "01.mfp" match, but "012.mfp" does not.
            if (rest.startsWithChar (' ') || rest.startsWithChar ('.'))
            {
                found = entry.getFile();
                break;
            }
        }

        juce::String problem;
        // A missing file gives a void var and fails like an unreadable one. problem is filled only
        // when readPresetFile() refuses the file.
        const auto json = found.exists() ? PresetFormat::parseJson (PresetFormat::readPresetFile (found, problem))
                                         : juce::var();

        if (! json.isObject())
            return juce::Result::fail ("The backup in " + folder.getFullPathName() + " has no readable preset for slot "
                                       + juce::String (slot)
                                       + (problem.isNotEmpty() ? " (" + problem + ")" : juce::String()));

        // toPreset(slot) stamps the slot number into byte 0, whatever the file held.
        result[slot] = PresetFormat (json, {}).toPreset (slot);
    }

    table = result;
    return juce::Result::ok();
}
