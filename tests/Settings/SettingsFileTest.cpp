#include "MessageThreadTest.h"
#include "Settings/SettingsFile.h"

// Two copies of one settings file, as two plug-in instances hold them: A loads, B changes a key
// and saves, then A saves in one of its ways. A third reader (JUCE's own class, as the file was
// always read) must find B's change, A's, and everything else as it was.

class SettingsFileTest : public MessageThreadTest
{
protected:
    void SetUp() override
    {
        file.deleteFile();
        juce::PropertiesFile stored (file, {});
        stored.setValue ("kept", "0");
        stored.setValue ("mine", "0");
        stored.setValue ("theirs", "0");
        stored.setValue ("window", "<WINDOW x=\"1\"/>");   // stored as an element, not as text
        ASSERT_TRUE (stored.save());
    }

    const juce::File file { home.getFolder().getChildFile ("settings.xml") };
};

TEST_F (SettingsFileTest, EachCopyWritesOnlyTheKeysItChanged)
{
    struct Change
    {
        const char* what;
        juce::String key;
        const char* value;
    };   // no key: nothing; no value: removed
    const Change changes[] = {
        { "A changes nothing", {}, nullptr },
        { "A sets a key it loaded", "mine", "A" },
        { "A adds a key", "new", "A" },
        { "A removes a key", "mine", nullptr },
    };

    enum Way
    {
        bySave,
        byTimer,
        byLeaving
    };

    for (const auto& change : changes)
    {
        for (auto way : { bySave, byTimer, byLeaving })
        {
            SCOPED_TRACE (juce::String (change.what)
                          + (way == bySave    ? ", then saves"
                             : way == byTimer ? ", then its timer saves"
                                              : ", then leaves"));
            SetUp();

            auto a = std::make_unique<SettingsFile> (file);
            {
                SettingsFile b (file);
                b.setValue ("theirs", "B");
                ASSERT_TRUE (b.save());
            }

            if (change.key.isNotEmpty() && change.value != nullptr)
                a->setValue (change.key, change.value);
            else if (change.key.isNotEmpty())
                a->removeValue (change.key);

            EXPECT_EQ (a->needsToBeSaved(), change.key.isNotEmpty());
            EXPECT_EQ (a->isWaitingToSave(), change.key.isNotEmpty());

            if (way == bySave)
                EXPECT_TRUE (a->save());
            else if (way == byTimer)
                a->timerCallback();
            else
                a.reset();

            if (a != nullptr && change.key.isNotEmpty())
            {
                EXPECT_FALSE (a->needsToBeSaved());
                EXPECT_EQ (a->getValue ("theirs"), "B") << "after a save the copy holds what the file holds";
            }

            juce::PropertiesFile reread (file, {});
            EXPECT_EQ (reread.getValue ("theirs"), "B");
            EXPECT_EQ (reread.getValue ("kept"), "0");
            EXPECT_EQ (reread.getValue ("window"), "<WINDOW x=\"1\"/>");

            const bool setsMine = change.key == "mine" && change.value != nullptr;
            const bool removesMine = change.key == "mine" && change.value == nullptr;
            EXPECT_EQ (reread.containsKey ("mine"), ! removesMine);
            EXPECT_EQ (reread.getValue ("mine"), setsMine ? "A" : (removesMine ? "" : "0"));
            EXPECT_EQ (reread.getValue ("new"), change.key == "new" ? "A" : "");
        }
    }
}

TEST_F (SettingsFileTest, AFailedSaveKeepsTheChangeForTheNext)
{
    SettingsFile a (file);
    a.setValue ("mine", "A");

    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.createDirectory());   // in the way of the file
    EXPECT_FALSE (a.save());
    EXPECT_TRUE (a.needsToBeSaved());

    ASSERT_TRUE (file.deleteRecursively());
    EXPECT_TRUE (a.save());
    EXPECT_EQ (juce::PropertiesFile (file, {}).getValue ("mine"), "A");
}
