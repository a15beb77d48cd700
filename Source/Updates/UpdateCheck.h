#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include "Updates/UpdateCheckTask.h"

/** A plug-in instance's online check: startDelayMs after it is made, it asks the update server
    (the settings key "updateServer", a base URL; defaultUpdateServer when absent or empty) what
    it offers, unless the settings key "checkForUpdates" is false (absent means yes). It owns at
    most one query and destroys it with itself; a query in progress holds that up by the query's
    connection time-out at most.

    Message thread.
*/
class UpdateCheck final : private juce::Timer
{
public:
    static constexpr int startDelayMs = 5000;
    static constexpr const char* checkForUpdatesKey = "checkForUpdates";
    static constexpr const char* updateServerKey = "updateServer";
    static constexpr const char* defaultUpdateServer = "https://updates.marrowfield.audio";

    /** Starts the delay when the settings allow a check. The settings outlive this object. */
    explicit UpdateCheck (const juce::PropertySet& settings);
    ~UpdateCheck() override;

    /** The end of the delay (tests may call it): launches the query if the settings still allow
        it and none has been made yet. */
    void timerCallback() override;

    bool isWaitingToStart() const noexcept { return isTimerRunning(); }
    /** No check from this instance after all (a tool that asks when it is told to). */
    void cancelWaiting() { stopTimer(); }
    bool isCheckAllowed() const;
    juce::String getUpdateServer() const;

    /** The query made so far, or nullptr. */
    const UpdateCheckTask* getQuery() const noexcept { return query.get(); }

    /** The check's outcome for a pedal with that firmware (0: no pedal); noInformation while no
        query has finished. */
    UpdateOffer getVersionQuery (unsigned firmwareVersion) const;

private:
    const juce::PropertySet& settings;
    std::unique_ptr<UpdateCheckTask> query;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateCheck)
};
