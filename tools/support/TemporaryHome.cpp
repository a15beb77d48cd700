#include "TemporaryHome.h"
#include <cstdlib>

TemporaryHome::TemporaryHome()
{
    if (const char* home = std::getenv ("HOME"))
    {
        hadHome = true;
        previousHome = juce::String::fromUTF8 (home);
    }

    char pattern[] = "/tmp/thornvale-home-XXXXXX";
    const char* made = mkdtemp (pattern);
    jassert (made != nullptr);
    folder = juce::File (juce::String::fromUTF8 (made != nullptr ? made : "/tmp"));
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);

    // The plug-in's settings (a juce::PropertiesFile's format), written before the message
    // manager may exist.
    juce::XmlElement settings ("PROPERTIES");
    auto* value = settings.createNewChildElement ("VALUE");
    value->setAttribute ("name", "checkForUpdates");
    value->setAttribute ("val", "0");

    // A dialog that asks on its own (the update dialog's check) asks a closed local port.
    auto* server = settings.createNewChildElement ("VALUE");
    server->setAttribute ("name", "updateServer");
    server->setAttribute ("val", "http://127.0.0.1:9");
    const auto settingsFolder = getSettingsFolder();
    settingsFolder.createDirectory();
    settings.writeTo (settingsFolder.getChildFile ("settings.xml"));
}

TemporaryHome::~TemporaryHome()
{
    if (hadHome)
        setenv ("HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv ("HOME");

    folder.deleteRecursively();
}

juce::File TemporaryHome::getSettingsFolder() const
{
    return folder.getChildFile (".config/Audio/Presets/Marrowfield/Thornvale");
}
