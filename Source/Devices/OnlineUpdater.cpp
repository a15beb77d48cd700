/*
 * Starts a single online version check after a start delay, but only when the settings allow it,
 * and answers version lookups from that check's result. Until the check has been launched, every
 * lookup returns an empty VersionQuery.
 */
#include "OnlineUpdater.h"

OnlineUpdater::OnlineUpdater (const juce::PropertySet& settingsToUse)
    : settings (settingsToUse)
{
    if (isCheckAllowed())
        startTimer (startDelayMs);
}

OnlineUpdater::~OnlineUpdater()
{
    stopTimer();
    query.reset();
}

bool OnlineUpdater::isCheckAllowed() const
{
    return settings.getBoolValue (checkForUpdatesKey, true);
}

juce::String OnlineUpdater::getUpdateServer() const
{
    const auto server = settings.getValue (updateServerKey).trim();
    return server.isNotEmpty() ? server : juce::String (defaultUpdateServer);
}

void OnlineUpdater::timerCallback()
{
    stopTimer();

    if (query != nullptr || ! isCheckAllowed())
        return;

    // The server is read from the settings at this tick rather than at construction, so a value
    // changed during the start delay is the one used.
    query = std::make_unique<VersionQueryController> (getUpdateServer());
    query->launchThread();
}

VersionQuery OnlineUpdater::getVersionQuery (unsigned firmwareVersion) const
{
    if (query == nullptr)
        return {};

    return query->getResult (firmwareVersion);
}
