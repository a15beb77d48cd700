#pragma once

#include <juce_core/juce_core.h>

/** What the online check found, as the editor shows it: a code, the version on offer (packed, see
    Version; 0 when none) and the update server's manifest when there is an offer (its keys:
    "pluginVersion", "firmwareVersion", "pluginInfoURL", "firmwareURL"). A value; any thread.
*/
struct UpdateOffer final
{
    enum Code
    {
        // clang-format off
        upToDate                = 0,   ///< the server answered and nothing newer is on offer
        noInformation           = 1,   ///< no answer (yet), or an answer without a plug-in version
        firmwareUpdateRequired  = 2,   ///< the pedal's firmware is older than the one the plug-in carries
        firmwareUpdateAvailable = 3,   ///< the server offers newer firmware than the pedal's
        pluginUpdateAvailable   = 4    ///< the server offers a newer plug-in
        // clang-format on
    };

    int code = noInformation;
    int version = 0;
    juce::PropertySet properties;
};
