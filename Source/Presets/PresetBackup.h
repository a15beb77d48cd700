#pragma once

#include "Presets/PresetFormat.h"

/** A copy of a pedal's ten onboard presets as ".mfp" files ("01 <name>.mfp" … "10 <name>.mfp",
    slot 0 first) in a folder of its own, "<pedal> <yyyy-mm-dd hh-mm-ss>", inside the backups
    folder beside the user presets. Written before anything that may cost the pedal its presets
    (a firmware update, a factory reset).

    A backup never replaces an earlier one (a second one in the same second gets " (2)" after its
    name), and it appears whole or not at all: the files are written into a hidden folder, which
    is renamed when every file is in place. Any thread.
*/
namespace PresetBackup
{
    /** "Backups" in the plug-in's settings folder, beside the user presets' folder. */
    juce::File getBackupsFolder();

    /** Writes the table as a new backup of the pedal inside parent (created when missing). On
        success written is the new folder; on failure nothing is left behind and the result says why. */
    [[nodiscard]] juce::Result write (const PresetTable& table, const juce::String& pedalName, const juce::File& parent,
                                      juce::Time time, juce::File& written);

    /** Reads a backup folder back into a table: slot i from the file whose name starts with its
        two-digit number (i + 1). Fails, leaving table untouched, unless all ten are there and read. */
    [[nodiscard]] juce::Result read (const juce::File& folder, PresetTable& table);
}
