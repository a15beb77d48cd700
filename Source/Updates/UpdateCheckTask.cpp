#include "Updates/UpdateCheckTask.h"
#include "Updates/FirmwareImage.h"
#include "Updates/Version.h"
#include "Utilities/JsonReader.h"

UpdateCheckTask::UpdateCheckTask (const juce::String& serverBaseURL)
    : ThreadWithProgress (stopTimeoutMs),
      manifestURL (serverBaseURL.trimCharactersAtEnd ("/") + manifestPath),
      request (manifestURL, deadlineMs)
{
}

UpdateCheckTask::~UpdateCheckTask()
{
    // The worker uses the fields below: it ends before they go. Its transfer is cut off first,
    // so that closing a project never waits for a slow server.
    request.cancel();
    stopThread (stopTimeoutMs);
}

void UpdateCheckTask::run()
{
    // An error page is no manifest, even one that parses.
    if (request.open (requestHeaders, connectionTimeoutMs) != 200)
        return;

    juce::MemoryOutputStream body;
    char chunk[readChunkBytes];

    for (;;)
    {
        if (threadShouldExit())
            return;

        const int n = request.read (chunk, (int) sizeof (chunk));

        if (n < 0)
            return;   // broke off, stalled, cut off or out of time: no manifest

        if (n == 0)
            break;

        if (body.getDataSize() + (size_t) n > (size_t) maxManifestBytes)
            return;

        body.write (chunk, (size_t) n);
    }

    juce::PropertySet read (false);

    if (! readManifest (body.getData(), body.getDataSize(), read))
        return;

    const juce::ScopedLock sl (manifestLock);
    manifest = read;
}

bool UpdateCheckTask::readManifest (const void* body, size_t size, juce::PropertySet& result)
{
    if (size > (size_t) maxManifestBytes)
        return false;

    const auto text = juce::MemoryInputStream (body, size, false).readEntireStreamAsString();

    // The manifest comes from the network: numbers the framework's reader would overflow on are
    // made safe first, and as a manifest is one flat object, deeper nesting is refused (the
    // framework's reader recurses once per level, and 65 000 brackets fit under the size bound).
    const auto json = JsonReader::parse (text, maxNesting);
    auto* object = json.getDynamicObject();

    if (object == nullptr)
        return false;

    juce::PropertySet read (false);

    for (const auto& property : object->getProperties())
        if (property.value.isString())
            read.setValue (property.name.toString(), property.value);

    result = read;
    return true;
}

juce::PropertySet UpdateCheckTask::getManifest() const
{
    const juce::ScopedLock sl (manifestLock);
    return manifest;
}

UpdateOffer UpdateCheckTask::getResult (unsigned firmwareVersion) const
{
    return evaluate (isThreadRunning() ? placeholder : getManifest(), firmwareVersion);
}

UpdateOffer UpdateCheckTask::evaluate (const juce::PropertySet& manifest, unsigned firmwareVersion)
{
    const auto versionNumberFromString = [] (const juce::String& text)
    { return (unsigned) Version::fromString (text).getPacked(); };

    UpdateOffer result;

    if (! manifest.containsKey ("pluginVersion"))
        return result;   // noInformation

    const auto own = (unsigned) Version::ofPlugin().getPacked();
    const auto online = versionNumberFromString (manifest.getValue ("pluginVersion"));

    const auto offer = [&] (int code, unsigned version)
    {
        result.code = code;
        result.version = (int) version;
        result.properties = manifest;
        return result;
    };

    if (own < online)
        return offer (UpdateOffer::pluginUpdateAvailable, online);

    if (firmwareVersion != 0)
    {
        const auto embedded = (unsigned) FirmwareImage::getFirmwareVersion();
        const auto latest = versionNumberFromString (manifest.getValue ("firmwareVersion"));

        if (firmwareVersion < embedded)
            return offer (UpdateOffer::firmwareUpdateRequired, embedded);

        if (firmwareVersion < latest)
            return offer (UpdateOffer::firmwareUpdateAvailable, latest);
    }

    result.code = online != 0 ? UpdateOffer::upToDate : UpdateOffer::noInformation;
    return result;
}
