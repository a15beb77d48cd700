/*
 * Runs the save-preset dialog as a small state machine on one alert box. The box is rebuilt in
 * place for each state: name entry, "is a folder", "replace?" and a failed save.
 * commitFromTextEditor turns the typed name into a file in the folder and collects the files whose
 * names match it when letter case is ignored. save() hands the file to the caller's function, then
 * removes any other-case namesake still listed, and closes. Return and Escape work asynchronously,
 * because the commit may delete the editor that is handling the key.
 */
#include "SavePresetDialog.h"
#include "Presets/PresetFormat.h"
#include "Presets/PresetLibrary.h"

SavePresetDialog::SavePresetDialog (const juce::String& title, SaveFunction save,
                                    std::function<void (Outcome)> onCloseToUse, const juce::File& folderToUse)
    : AlertBoxComponent (title, juce::String()),
      saveFunction (std::move (save)),
      onClose (std::move (onCloseToUse)),
      folder (folderToUse)
{
    // The box opens at the name entry from construction on, so show only has to focus it.
    populateInitial();
}

void SavePresetDialog::show (DialogHost& host, const juce::String& title, SaveFunction save)
{
    const auto& owner = host.getOwner();
    auto& dialog = host.show (std::make_unique<SavePresetDialog> (
                                  title, std::move (save), [close = host.closer()] (Outcome) { close(); },
                                  PresetLibrary::getUserPresetPath()),
                              host.centred (owner.getWidth() - 77, owner.getHeight() / 3 + 3));

    // The field is focused only when it is already on screen; a hidden component cannot take the
    // keyboard.
    if (auto* editor = dialog.getNameEditor(); editor != nullptr && editor->isShowing())
        editor->grabKeyboardFocus();
}

juce::TextEditor* SavePresetDialog::getNameEditor() const
{
    // The name field is the first component only during name entry; the confirmation states delete
    // it, so this gives null there.
    return getComponents().isEmpty() ? nullptr : dynamic_cast<juce::TextEditor*> (getComponents().getFirst());
}

void SavePresetDialog::populateInitial (const juce::String& message)
{
    // Rebuilding refills the field with name, the last name committed, so Cancel from "Replace?"
    // returns to what the user typed.
    deleteAllComponents();
    setMessage (message, juce::StringArray::fromLines (message).size());
    addButton ("Save", [this] { commitFromTextEditor(); });
    addButton ("Cancel", [this] { close (Outcome::cancelled); });

    auto* editor = addTextEditor (name, maxNameLength);
    editor->setJustification (juce::Justification::centred);
    // The 22-point height is applied to the text already there and set for anything typed later.
    editor->applyFontToAllText (editor->getFont().withHeight (22.0f), true);
    editor->setFont (editor->getFont().withHeight (22.0f));
    updateLayout();
}

void SavePresetDialog::commitFromTextEditor()
{
    auto* editor = getNameEditor();
    const auto typed = editor != nullptr ? editor->getText().trim() : juce::String();

    // A name of only spaces does nothing: the box stays as it is.
    if (typed.isEmpty())
        return;

    name = typed;
    // For example, typing "Lead" when the folder holds "lead.mfp": if the safe name is "Lead",
    // file is "Lead.mfp", findNamesakes returns "lead.mfp", and the question names "lead.mfp".
    file = folder.getChildFile (PresetFormat::toSafeFileName (name) + ".mfp");

    if (file.isDirectory())
    {
        deleteAllComponents();
        setMessage ("\"" + file.getFileName() + "\" is a folder.\n\nChoose another name.", 3);
        addButton ("OK", [this] { populateInitial(); });
        updateLayout();
        return;
    }

    namesakes = findNamesakes();

    // On a file system that ignores letter case, the listing may not match although the file
    // exists; the target itself is then what gets replaced.
    if (namesakes.isEmpty() && file.exists())
        namesakes.add (file);   // there, though the folder's listing does not show it

    if (namesakes.isEmpty())
    {
        save();
        return;
    }

    deleteAllComponents();
    setMessage ("\"" + namesakes.getFirst().getFileName() + "\" already exists.\n\nDo you want to replace it?", 3);
    addButton ("Replace", [this] { save(); });
    addButton ("Cancel", [this] { populateInitial(); });
    updateLayout();
}

void SavePresetDialog::save()
{
    const auto failure = saveFunction != nullptr ? saveFunction (file, name) : juce::String();

    if (failure.isNotEmpty())
    {
        // The dialog stays at the name, to try again.
        if (getNameEditor() != nullptr)
        {
            // With the field still present, only the message changes, so the typed text stays as
            // it is.
            setMessage (failure, juce::StringArray::fromLines (failure).size());
            updateLayout();
            repaint();
        }
        else
        {
            populateInitial (failure);
        }

        return;
    }

    // Runs only after a successful write, so a failed save never loses the old file.
    removeOtherNamesakes();
    close (Outcome::saved);
}

juce::Array<juce::File> SavePresetDialog::findNamesakes() const
{
    const auto fileName = file.getFileName();
    juce::Array<juce::File> found;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().equalsIgnoreCase (fileName))
            found.add (entry.getFile());

    std::sort (found.begin(), found.end(),
               [&fileName] (const juce::File& a, const juce::File& b)
               {
                   const bool aExact = a.getFileName() == fileName, bExact = b.getFileName() == fileName;
                   // Files with the exact name sort first, and the rest follow by case-sensitive
                   // name, so the replace question names the exact file when there is one.
                   return aExact != bExact ? aExact : a.getFileName() < b.getFileName();
               });

    return found;
}

void SavePresetDialog::removeOtherNamesakes()
{
    // Where letter case does not count, a namesake is the file just written, whichever of the
    // two names the folder now shows: the folder must list both names, apart, before one goes.
    juce::StringArray listed;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        listed.add (entry.getFile().getFileName());

    const auto written = file.getFileName();

    // For example, after writing "Lead.mfp" over "lead.mfp": a folder that ignores letter case
    // lists only one of the two names, so nothing is deleted; a case-sensitive folder lists both,
    // and "lead.mfp" is deleted.
    if (! listed.contains (written))
        return;

    for (const auto& old : namesakes)
        if (old.getFileName() != written && listed.contains (old.getFileName()))
            old.deleteFile();
}

void SavePresetDialog::close (Outcome outcome)
{
    // May delete this box: nothing after it.
    if (auto function = onClose)
        function (outcome);
}

void SavePresetDialog::textEditorReturnKeyPressed (juce::TextEditor&)
{
    // After the editor has finished with the key: the commit may replace it.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<SavePresetDialog> (this)]
        {
            if (safe != nullptr)
                safe->commitFromTextEditor();
        });
}

void SavePresetDialog::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    // Deferred like Return. The safe pointer skips the close if the dialog has already gone.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<SavePresetDialog> (this)]
        {
            if (safe != nullptr)
                safe->close (Outcome::cancelled);
        });
}
