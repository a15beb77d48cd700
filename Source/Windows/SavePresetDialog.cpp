#include "FileChooserComponent.h"
#include "Presets/PresetFormat.h"
#include "Presets/PresetLibrary.h"

FileChooserComponent::FileChooserComponent (const juce::String& title, std::function<void (int)> closeFunctionToUse)
    : AlertBoxComponent (title, juce::String(), nullptr),
      closeFunction (std::move (closeFunctionToUse)),
      folder (PresetLibrary::getUserPresetPath())
{
}

juce::TextEditor* FileChooserComponent::getNameEditor() const
{
    return getComponents().isEmpty() ? nullptr : dynamic_cast<juce::TextEditor*> (getComponents().getFirst());
}

void FileChooserComponent::populateInitial (const juce::String& message)
{
    deleteAllComponents();
    setMessage (message, juce::StringArray::fromLines (message).size());
    addButton ("Save", saveResult);
    addButton ("Cancel", cancelResult);

    auto* editor = addTextEditor (name, maxNameLength);
    editor->setJustification (juce::Justification::centred);
    editor->applyFontToAllText (editor->getFont().withHeight (22.0f), true);
    editor->setFont (editor->getFont().withHeight (22.0f));
    updateLayout();
}

void FileChooserComponent::commitFromTextEditor()
{
    auto* editor = getNameEditor();
    const auto typed = editor != nullptr ? editor->getText().trim() : juce::String();

    if (typed.isEmpty())
        return;

    name = typed;
    file = folder.getChildFile (PresetFormat::toSafeFileName (name) + ".mfp");

    if (file.isDirectory())
    {
        deleteAllComponents();
        setMessage ("\"" + file.getFileName() + "\" is a folder.\n\nChoose another name.", 3);
        addButton ("OK", backResult);
        updateLayout();
        return;
    }

    namesakes = findNamesakes();

    if (namesakes.isEmpty() && file.exists())
        namesakes.add (file);   // there, though the folder's listing does not show it

    if (namesakes.isEmpty())
    {
        save();
        return;
    }

    deleteAllComponents();
    setMessage ("\"" + namesakes.getFirst().getFileName() + "\" already exists.\n\nDo you want to replace it?", 3);
    addButton ("Replace", replaceResult);
    addButton ("Cancel", backResult);
    updateLayout();
}

void FileChooserComponent::save()
{
    const auto failure = saveFunction != nullptr ? saveFunction (file, name) : juce::String();

    if (failure.isNotEmpty())
    {
        // The dialog stays at the name, to try again.
        if (getNameEditor() != nullptr)
        {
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

    removeOtherNamesakes();
    close (1);
}

juce::Array<juce::File> FileChooserComponent::findNamesakes() const
{
    const auto fileName = file.getFileName();
    juce::Array<juce::File> found;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().equalsIgnoreCase (fileName))
            found.add (entry.getFile());

    std::sort (found.begin(), found.end(), [&fileName] (const juce::File& a, const juce::File& b)
    {
        const bool aExact = a.getFileName() == fileName, bExact = b.getFileName() == fileName;
        return aExact != bExact ? aExact : a.getFileName() < b.getFileName();
    });

    return found;
}

void FileChooserComponent::removeOtherNamesakes()
{
    // Where letter case does not count, a namesake is the file just written, whichever of the
    // two names the folder now shows: the folder must list both names, apart, before one goes.
    juce::StringArray listed;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        listed.add (entry.getFile().getFileName());

    const auto written = file.getFileName();

    if (! listed.contains (written))
        return;

    for (const auto& old : namesakes)
        if (old.getFileName() != written && listed.contains (old.getFileName()))
            old.deleteFile();
}

void FileChooserComponent::close (int result)
{
    // May delete this box: nothing after it.
    if (auto function = closeFunction)
        function (result);
}

void FileChooserComponent::buttonClicked (juce::Button* button)
{
    switch (button->getCommandID())
    {
        case saveResult:
            commitFromTextEditor();
            break;
        case cancelResult:
            close (0);
            break;
        case replaceResult:
            save();
            break;
        case backResult:
            populateInitial();
            break;
        default:
            break;
    }
}

void FileChooserComponent::textEditorReturnKeyPressed (juce::TextEditor&)
{
    // After the editor has finished with the key: the commit may replace it.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<FileChooserComponent> (this)]
        {
        if (safe != nullptr)
            safe->commitFromTextEditor();
    });
}

void FileChooserComponent::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<FileChooserComponent> (this)]
        {
        if (safe != nullptr)
            safe->close (0);
    });
}
