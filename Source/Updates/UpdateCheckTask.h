#pragma once

#include "Utilities/ThreadWithProgress.h"
#include "Utilities/WebRequest.h"
#include "Updates/UpdateOffer.h"

/** The online check: a background task that reads the update server's manifest
    (<server>/assets/TVL/latest.json, a JSON object of strings) and compares what it offers with
    the plug-in's own version, the firmware the plug-in carries and the pedal's firmware. It sets
    neither a status nor a progress.

    The request gives up after connectionTimeoutMs without a connection or without data (the
    framework's default would wait minutes), and the worker stops between small reads when asked
    to, so that destroying a query in progress waits a few seconds at most. Only a complete
    answer with status 200 whose body (at most maxManifestBytes) is a JSON object replaces the
    manifest; anything else leaves the last one in place.

    Worker: run(). Message thread: everything else.
*/
class UpdateCheckTask final : public ThreadWithProgress
{
public:
    static constexpr int stopTimeoutMs = 10000;
    static constexpr int connectionTimeoutMs = 2000;
    static constexpr int maxManifestBytes = 64 * 1024;
    static constexpr int readChunkBytes = 512;
    /** The check gives up after this long, however slowly the server keeps it alive. */
    static constexpr int deadlineMs = 10000;
    /** The deepest nesting of arrays and objects a manifest is read with (it is one flat object). */
    static constexpr int maxNesting = 4;

    /** Reads a manifest's body as the worker does once it has it whole: false (result untouched)
        unless the body is at most maxManifestBytes, nests no deeper than maxNesting and is a JSON
        object; then result holds the object's string properties. Any thread. */
    static bool readManifest (const void* body, size_t size, juce::PropertySet& result);
    static constexpr const char* manifestPath = "/assets/TVL/latest.json";
    static constexpr const char* requestHeaders = "User-Agent: mfp-plugin";

    /** The server's base URL, e.g. "https://updates.marrowfield.audio" (a trailing '/' is ignored). */
    explicit UpdateCheckTask (const juce::String& serverBaseURL);
    ~UpdateCheckTask() override;

    void run() override;

    /** The check's outcome for a pedal with that firmware (0: no pedal): noInformation while the
        worker runs. Message thread. */
    UpdateOffer getResult (unsigned firmwareVersion) const;

    /** The outcome for a manifest (the string properties the server sent) and a pedal's firmware
        (0: no pedal), against this plug-in's version and the firmware it carries. */
    static UpdateOffer evaluate (const juce::PropertySet& manifest, unsigned firmwareVersion);

    /** The string properties of the last manifest read (empty before the first). */
    juce::PropertySet getManifest() const;

    juce::URL getManifestURL() const { return manifestURL; }

private:
    const juce::URL manifestURL;
    WebRequest request;                              // cancelled by the destructor: a blocked read ends at once
    juce::PropertySet manifest { false };            // written by the worker at its end, under the lock
    const juce::PropertySet placeholder { false };   // stands for the manifest while the worker runs
    juce::CriticalSection manifestLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateCheckTask)
};
