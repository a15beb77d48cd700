/*
 * Waits out a start delay, then launches at most one background query against the configured
 * server and answers for a pedal's firmware from its result.
 */
#include "Updates/UpdateCheck.h"

UpdateCheck::UpdateCheck (const juce::PropertySet& settingsToUse) : settings (settingsToUse)
{
    if (isCheckAllowed())
        startTimer (startDelayMs);
}

UpdateCheck::~UpdateCheck()
{
    stopTimer();
    // Destroying the query cancels its transfer and waits for its worker.
    query.reset();
}

bool UpdateCheck::isCheckAllowed() const
{
    return settings.getBoolValue (checkForUpdatesKey, true);
}

juce::String UpdateCheck::getUpdateServer() const
{
    const auto server = settings.getValue (updateServerKey).trim();
    return server.isNotEmpty() ? server : juce::String (defaultUpdateServer);
}

void UpdateCheck::timerCallback()
{
    stopTimer();

    // The settings are read again, as they may have changed during the delay.
    if (query != nullptr || ! isCheckAllowed())
        return;

    query = std::make_unique<UpdateCheckTask> (getUpdateServer());
    query->launchThread();
}

UpdateOffer UpdateCheck::getVersionQuery (unsigned firmwareVersion) const
{
    if (query == nullptr)
        return {};

    return query->getResult (firmwareVersion);
}
