#pragma once

#include "AlertBoxComponent.h"

/** The save-preset dialog: asks for the name of a new user preset ("Save", "Cancel"), asks
    before it replaces an existing file ("Replace", "Cancel" back to the name), and hands the
    file to the caller's save function, which writes it. The file always lies directly inside
    folder: the name becomes a file name by the preset library's safe-name rule.

    A file whose name differs only in letter case is the one being replaced too (it is the same
    file where letter case does not count, and the library lists such presets as one): the
    question names it, and once the new file is written it is removed, so that one file remains.

    A save that fails keeps the dialog open at the name, with the save function's reason as
    its message; a folder of that name is reported, never offered for replacing. Return in the
    name commits it, Escape cancels. Message thread.
*/
class SavePresetDialog final : public AlertBoxComponent
{
public:
    /** Writes the preset of that name to the file; returns "" when it was written, else why not. */
    using SaveFunction = std::function<juce::String (juce::File& file, const juce::String& name)>;
    /** How the dialog ended. */
    enum class Outcome
    {
        cancelled,
        saved
    };

    static constexpr int maxNameLength = 15;

    /** A dialog that saves into folder through save and calls onClose once it is done (which may
        delete it); it opens at the name entry. */
    SavePresetDialog (const juce::String& title, SaveFunction save, std::function<void (Outcome)> onClose,
                      const juce::File& folder);

    /** The dialog on host, saving into the user preset folder, its name field focused. */
    static void show (DialogHost& host, const juce::String& title, SaveFunction save);

    /** (Re)builds the name entry, with the name typed before, under message. */
    void populateInitial (const juce::String& message = "Enter Preset name");
    /** Takes the typed name: saves it, or asks before replacing what is there. */
    void commitFromTextEditor();

    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;

    juce::TextEditor* getNameEditor() const;
    const juce::File& getFile() const noexcept { return file; }

private:
    void save();
    void close (Outcome outcome);
    /** The files in folder named as file ignoring letter case (folders aside): the exact one
        first, then the others by name. */
    juce::Array<juce::File> findNamesakes() const;
    /** Removes the namesakes of another letter case, now that file is written: only those
        that the folder still lists beside it, so never file itself. */
    void removeOtherNamesakes();

    SaveFunction saveFunction;
    std::function<void (Outcome)> onClose;
    juce::File folder;
    juce::File file;
    juce::String name;
    juce::Array<juce::File> namesakes;   // what the name replaces

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavePresetDialog)
};
