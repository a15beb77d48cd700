/*
 * Exercises the save-preset dialog alone on the message thread, with a Presets folder of its own
 * and an injected save function. The save function records each file and name, writes the name
 * into the file only when answer is empty, and returns answer, so each test chooses success or a
 * failure message. The close callback collects outcomes, so an empty list means the dialog is
 * still open. Helpers type into the name editor, press buttons by their text and read the message.
 */
#include "MessageThreadTest.h"
#include "Windows/SavePresetDialog.h"

// The save-preset dialog on its own: a folder of its own, a save function that records what it
// is given and answers as told.

class SavePresetDialogTest : public MessageThreadTest
{
protected:
    void SetUp() override
    {
        folder = home.getFolder().getChildFile ("Presets");
        ASSERT_TRUE (folder.createDirectory());
        auto save = [this] (juce::File& file, const juce::String& name)
        {
            saved.add (file);
            names.add (name);

            // An empty answer means success. The file then holds the preset's name, which the
            // tests read back.
            if (answer.isEmpty())
                file.replaceWithText (name);

            return answer;
        };
        chooser = std::make_unique<SavePresetDialog> (
            "Save User Preset", save, [this] (SavePresetDialog::Outcome outcome) { closed.push_back (outcome); },
            folder);
        chooser->setSize (403, 223);
    }

    juce::TextEditor& nameEditor() { return *chooser->getNameEditor(); }
    juce::String message() { return chooser->getMessageLabel().getText(); }

    juce::StringArray buttonTexts()
    {
        juce::StringArray texts;
        for (auto* b : chooser->getButtons())
            texts.add (b->getButtonText());
        return texts;
    }

    void press (const juce::String& text)
    {
        for (auto* b : chooser->getButtons())
            if (b->getButtonText() == text)
                return chooser->buttonClicked (b);

        FAIL() << "no button " << text;
    }

    void type (const juce::String& text)
    {
        // Selecting all and then inserting replaces the text as typing would, so the editor's
        // length limit applies.
        nameEditor().selectAll();
        nameEditor().insertTextAtCaret (text);
    }

    juce::File folder;
    std::unique_ptr<SavePresetDialog> chooser;
    juce::Array<juce::File> saved;
    juce::StringArray names;
    using Outcomes = std::vector<SavePresetDialog::Outcome>;
    Outcomes closed;
    juce::String answer;
};

TEST_F (SavePresetDialogTest, AnEmptyNameLeavesTheDialogAsItIs)
{
    for (auto* commit : { "Save", "Return" })
    {
        SCOPED_TRACE (commit);
        // A name of only spaces counts as empty, so neither Save nor Return saves or closes.
        type ("   ");

        if (juce::String (commit) == "Save")
            press ("Save");
        else
            chooser->textEditorReturnKeyPressed (nameEditor());

        pump (20);
        EXPECT_TRUE (saved.isEmpty());
        EXPECT_TRUE (closed.empty());
        EXPECT_EQ (message(), "Enter Preset name");
        EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Save", "Cancel" }));
    }
}

TEST_F (SavePresetDialogTest, ANameOfFifteenCharactersIsSavedWholeInsideTheFolder)
{
    // Sixteen characters are typed and 15 are kept, and the file is named from those 15 plus .mfp.
    type ("ABCDEFGHIJKLMNOP");
    EXPECT_EQ (nameEditor().getText(), "ABCDEFGHIJKLMNO");
    chooser->textEditorReturnKeyPressed (nameEditor());
    pump (20);

    ASSERT_EQ (saved.size(), 1);
    EXPECT_EQ (saved[0], folder.getChildFile ("ABCDEFGHIJKLMNO.mfp"));
    EXPECT_EQ (names[0], "ABCDEFGHIJKLMNO");
    EXPECT_EQ (closed, Outcomes { SavePresetDialog::Outcome::saved });
}

TEST_F (SavePresetDialogTest, ANameWithSeparatorsStaysInsideTheFolder)
{
    // The file lands directly in the folder even though the name holds separators.
    type ("../../evil");
    press ("Save");
    ASSERT_EQ (saved.size(), 1);
    EXPECT_EQ (saved[0].getParentDirectory(), folder);
    EXPECT_EQ (names[0], "../../evil");   // the preset keeps the name as typed
}

TEST_F (SavePresetDialogTest, AnExistingFileIsReplacedOnlyAfterTheQuestion)
{
    ASSERT_TRUE (folder.getChildFile ("Crunch.mfp").replaceWithText ("old"));
    type ("Crunch");
    press ("Save");

    EXPECT_TRUE (saved.isEmpty());
    EXPECT_EQ (message(), "\"Crunch.mfp\" already exists.\n\nDo you want to replace it?");
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Replace", "Cancel" }));

    press ("Cancel");   // back to the name, as typed
    EXPECT_TRUE (closed.empty());
    EXPECT_EQ (nameEditor().getText(), "Crunch");

    // Save asks again, and Replace then calls the save function, which writes the name into the
    // file.
    press ("Save");
    press ("Replace");
    ASSERT_EQ (saved.size(), 1);
    EXPECT_EQ (folder.getChildFile ("Crunch.mfp").loadFileAsString(), "Crunch");
    EXPECT_EQ (closed, Outcomes { SavePresetDialog::Outcome::saved });
}

// Names that differ only in letter case are two files here but one where the folder may go (a
// file system that ignores case), and near-identical presets in the list: such a file is the one
// being replaced, and it goes once the new file is written.
TEST_F (SavePresetDialogTest, AFileNamedTheSameButForLetterCaseIsReplacedAfterTheQuestion)
{
    struct Case
    {
        const char* what;
        juce::StringArray existing;
        const char* typed;
        const char* asked;         // the file the question names; nullptr: no question
        const char* failure;       // what the save function answers
        juce::StringArray after;   // the folder's files once done
    };

    // An exact match is named in the question ahead of case-only matches. After a successful save,
    // every case-only match is gone and only the typed name's file remains. After a failed one,
    // the folder is as it was.
    const Case cases[] = {
        { "an exact match", { "Lead.mfp" }, "Lead", "Lead.mfp", "", { "Lead.mfp" } },
        { "a match but for case", { "Lead.mfp" }, "lead", "Lead.mfp", "", { "lead.mfp" } },
        { "several matches but for case", { "LEAD.mfp", "Lead.mfp" }, "lead", "LEAD.mfp", "", { "lead.mfp" } },
        { "an exact match among others", { "LEAD.mfp", "Lead.mfp" }, "Lead", "Lead.mfp", "", { "Lead.mfp" } },
        { "no match", { "Lead.mfp" }, "Leads", nullptr, "", { "Lead.mfp", "Leads.mfp" } },
        { "a match but for case, the save failing", { "Lead.mfp" }, "lead", "Lead.mfp", "Disk full", { "Lead.mfp" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (folder.deleteRecursively() && folder.createDirectory());
        for (const auto& name : c.existing)
            ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("old " + name));
        saved.clear();
        closed.clear();
        answer = c.failure;

        // Run again for every case, because the folder was rebuilt.
        chooser->populateInitial();
        type (c.typed);
        press ("Save");

        if (c.asked != nullptr)
        {
            EXPECT_TRUE (saved.isEmpty());
            EXPECT_EQ (message(), "\"" + juce::String (c.asked) + "\" already exists.\n\nDo you want to replace it?");
            EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Replace", "Cancel" }));
            press ("Replace");
        }

        ASSERT_EQ (saved.size(), 1);
        EXPECT_EQ (saved[0], folder.getChildFile (juce::String (c.typed) + ".mfp")) << "the file of the name typed";
        EXPECT_EQ (closed,
                   juce::String (c.failure).isEmpty() ? Outcomes { SavePresetDialog::Outcome::saved } : Outcomes());

        juce::StringArray files;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            files.add (f.getFileName());
        // The files are sorted with letter case counted, to match the order the cases list them
        // in.
        files.sort (false);
        EXPECT_EQ (files, c.after);

        // On failure, every existing file keeps its old content.
        if (juce::String (c.failure).isEmpty())
            EXPECT_EQ (saved[0].loadFileAsString(), c.typed);
        else
            for (const auto& name : c.existing)
                EXPECT_EQ (folder.getChildFile (name).loadFileAsString(), "old " + name) << name;
    }
}

TEST_F (SavePresetDialogTest, AFailedSaveKeepsTheDialogOpenWithTheReason)
{
    // Any non-empty answer is a failure, and its text becomes the dialog's message.
    answer = "The preset could not be saved";

    // Both ways to a save: a new name, and "Replace".
    type ("Fresh");
    press ("Save");
    EXPECT_TRUE (closed.empty());
    EXPECT_EQ (message(), answer);
    EXPECT_EQ (nameEditor().getText(), "Fresh");

    ASSERT_TRUE (folder.getChildFile ("Old.mfp").replaceWithText ("old"));
    type ("Old");
    press ("Save");
    press ("Replace");
    EXPECT_TRUE (closed.empty());
    EXPECT_EQ (message(), answer);
    EXPECT_EQ (nameEditor().getText(), "Old");
    // A failed save after Replace leaves the old file's content as it was.
    EXPECT_EQ (folder.getChildFile ("Old.mfp").loadFileAsString(), "old");
}

TEST_F (SavePresetDialogTest, AFolderInTheWayIsSaidAndNeverOfferedForReplacing)
{
    // A folder with the file's name is reported with only an OK button, and pressing it returns to
    // the name as typed.
    ASSERT_TRUE (folder.getChildFile ("Crunch.mfp").createDirectory());
    type ("Crunch");
    press ("Save");

    EXPECT_TRUE (message().contains ("\"Crunch.mfp\" is a folder")) << message();
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "OK" }));
    press ("OK");
    EXPECT_TRUE (saved.isEmpty());
    EXPECT_TRUE (closed.empty());
    EXPECT_EQ (nameEditor().getText(), "Crunch");
    EXPECT_TRUE (folder.getChildFile ("Crunch.mfp").isDirectory());
}

TEST_F (SavePresetDialogTest, EscapeCancels)
{
    type ("Crunch");
    // Escape closes the dialog as cancelled without calling the save function.
    chooser->textEditorEscapeKeyPressed (nameEditor());
    pump (20);
    EXPECT_TRUE (saved.isEmpty());
    EXPECT_EQ (closed, Outcomes { SavePresetDialog::Outcome::cancelled });
}
