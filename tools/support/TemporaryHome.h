#pragma once

#include <juce_core/juce_core.h>

/** Points HOME (and so the user application-data folder) at a fresh temporary folder for its
    lifetime, then restores HOME and deletes the folder.

    The plug-in's settings file there turns the online check off ("checkForUpdates" false) and
    names a closed local port as the update server ("updateServer"), so that no plug-in instance
    or dialog made by a tool, benchmark or test asks the real update server; a test of the check
    sets the keys itself. */
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    juce::File getFolder() const { return folder; }
    /** The plug-in's settings folder inside this home. */
    juce::File getSettingsFolder() const;

private:
    juce::File folder;
    juce::String previousHome;
    bool hadHome = false;

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};
