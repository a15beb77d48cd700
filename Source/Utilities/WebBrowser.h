#pragma once

#include <juce_core/juce_core.h>

/** Opens a web page in the user's browser without a shell in between.

    JUCE's URL::launchInDefaultBrowser hands the address, inside double quotes, to /bin/sh on
    Linux, which expands "$(...)" and backquotes in it: an address from the update server could
    run commands. Here only http and https addresses are opened, on Linux by starting xdg-open
    (else a browser) with the address as its one argument (posix_spawnp: no shell); a thread of
    its own reaps it.
    Elsewhere the platform's own call, which takes no shell, is used. Message thread.
*/
namespace WebBrowser
{
    /** Whether the address may be opened: http or https, and no control characters. */
    bool isOpenable (const juce::URL& url);

    /** Opens the page; false when the address is refused or the browser could not be started. */
    bool open (const juce::URL& url);
}
