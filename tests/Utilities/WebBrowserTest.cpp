#include <gtest/gtest.h>
#include "Utilities/WebBrowser.h"
#include <cstdlib>
#include <thread>

// The browser is started with the page's address as its one argument: a stand-in xdg-open on the
// PATH writes what it got, and an address built to run a command through a shell runs nothing.

TEST (WebBrowserTest, TheAddressReachesTheBrowserAsOneArgumentAndNoShellRunsIt)
{
    const juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto received = folder.getChildFile ("received");
    const auto ran = folder.getChildFile ("ran");

    const auto browser = folder.getChildFile ("xdg-open");
    ASSERT_TRUE (
        browser.replaceWithText ("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + received.getFullPathName() + "'\n",
                                 false, false, "\n"));   // a script's first line must not end in \r
    ASSERT_TRUE (browser.setExecutePermission (true));

    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    const juce::String address = "https://example.com/\"$(touch " + ran.getFullPathName() + ")\"`touch "
                               + ran.getFullPathName() + "`";
    const juce::URL url (address);
    EXPECT_TRUE (WebBrowser::open (url));

    for (int i = 0; i < 200 && ! received.existsAsFile(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    setenv ("PATH", oldPath.toRawUTF8(), 1);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (received.loadFileAsString(), "1|" + url.toString (true));
    EXPECT_FALSE (ran.exists()) << "a shell ran what the address held";
    folder.deleteRecursively();
}

TEST (WebBrowserTest, OnlyWebAddressesAreOpened)
{
    struct Case
    {
        const char* address;
        bool openable;
    };

    for (const auto c : { Case { "https://example.com/thornvale", true }, Case { "http://127.0.0.1:8080/", true },
                          Case { "file:///etc/passwd", false }, Case { "gopher://127.0.0.1:25/", false },
                          Case { "javascript:alert(1)", false }, Case { "https://example.com/\x1b]0;x\x07", false } })
        EXPECT_EQ (WebBrowser::isOpenable (juce::URL (c.address)), c.openable) << c.address;
}
