#include "SettingsFile.h"

namespace
{
    /** A juce::PropertiesFile that only reads and writes when told: this class decides what goes in. */
    juce::PropertiesFile::Options fileOptions (bool writable)
    {
        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = -1;
        options.doNotSave = ! writable;
        return options;
    }

    /** The lock between processes does not keep the instances of one process apart. */
    juce::CriticalSection& instancesLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    /** The lock's file (in a folder every user shares): one per user, whose own it is. */
    juce::String lockName()
    {
        return juce::File::createLegalFileName ("Thornvale-settings-" + juce::SystemStats::getLogonName());
    }
}

SettingsFile::SettingsFile (const juce::File& fileToUse) : file (fileToUse), processLock (lockName())
{
    // Every file write is a whole new file moved into place: a read needs no lock.
    juce::PropertiesFile stored (file, fileOptions (false));
    getAllProperties() = stored.getAllProperties();
    lastSeen = getAllProperties();
}

SettingsFile::~SettingsFile()
{
    stopTimer();
    save();
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock sl (getLock());
    return ! changedKeys.isEmpty();
}

void SettingsFile::propertyChanged()
{
    // Called under getLock() after each change that altered something: the keys that differ
    // from the values last seen are the ones just changed.
    const auto& now = getAllProperties();

    for (int i = 0; i < now.size(); ++i)
    {
        const auto& key = now.getAllKeys()[i];

        if (! lastSeen.containsKey (key) || lastSeen[key] != now.getAllValues()[i])
            changedKeys.addIfNotAlreadyThere (key);
    }

    for (const auto& key : lastSeen.getAllKeys())
        if (! now.containsKey (key))
            changedKeys.addIfNotAlreadyThere (key);

    lastSeen = now;
    startTimer (saveDelayMs);
}

void SettingsFile::timerCallback()
{
    save();
}

bool SettingsFile::save()
{
    stopTimer();

    const juce::ScopedLock inProcess (instancesLock());
    const juce::ScopedLock sl (getLock());

    if (changedKeys.isEmpty())
        return true;

    // Not juce::InterProcessLock::ScopedLockType: it would wait for ever, here on the message thread.
    if (! processLock.enter (lockTimeoutMs))
        return false;

    const auto unlock = juce::ScopeGuard { [this] { processLock.exit(); } };

    juce::PropertiesFile stored (file, fileOptions (true));
    const auto& mine = getAllProperties();

    for (const auto& key : changedKeys)
    {
        if (mine.containsKey (key))
            stored.setValue (key, mine[key]);
        else
            stored.removeValue (key);
    }

    if (stored.needsToBeSaved() && ! stored.save())
    {
        stored.setNeedsToBeSaved (false);   // its destructor would try once more
        return false;
    }

    // The file's content now, others' changes included.
    getAllProperties() = stored.getAllProperties();
    lastSeen = getAllProperties();
    changedKeys.clear();
    return true;
}
