/*
 * Refuses any address that is not http or https or that holds a control character, then opens it:
 * on Linux and BSD by spawning each candidate opener in turn with the address as its one argument,
 * elsewhere through JUCE's URL::launchInDefaultBrowser.
 */
#include "WebBrowser.h"

#if JUCE_LINUX || JUCE_BSD
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <thread>

extern char** environ;
#endif

bool WebBrowser::isOpenable (const juce::URL& url)
{
    const auto text = url.toString (true);
    const auto scheme = text.upToFirstOccurrenceOf (":", false, false).toLowerCase();

    if (scheme != "http" && scheme != "https")
        return false;

    for (auto c : text)
        if (c < 0x20 || c == 0x7f)
            return false;

    return true;
}

bool WebBrowser::open (const juce::URL& url)
{
    if (! isOpenable (url))
        return false;

#if JUCE_LINUX || JUCE_BSD
    auto address = url.toString (true).toStdString();

    // The desktop's opener first, then the browsers JUCE would try.
    for (const char* name : { "xdg-open", "x-www-browser", "firefox", "google-chrome", "chromium" })
    {
        std::string program (name);
        char* argv[] = { program.data(), address.data(), nullptr };
        pid_t pid = 0;

        if (posix_spawnp (&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0)
        {
            // A detached thread waits for the child so it is reaped; open() returns at once with
            // the first program that starts.
            std::thread (
                [pid]
                {
                    int status = 0;
                    waitpid (pid, &status, 0);
                })
                .detach();
            return true;
        }
    }

    return false;
#else
    return url.launchInDefaultBrowser();
#endif
}
