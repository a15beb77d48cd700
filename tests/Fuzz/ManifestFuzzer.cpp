// Feeds arbitrary bytes to the online check as the update server's manifest, as the server (or
// anything between it and us) could send them: reading it may not crash or recurse without
// bound, whatever it reads offers only versions newer than those in use, and the web page it
// names for "Visit website" is always a plain http or https address.

#include "Updates/FirmwareImage.h"
#include "Updates/Version.h"
#include "Updates/UpdateCheckTask.h"
#include "FuzzSupport.h"
#include "Windows/FirmwareUpdateComponent.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    silenceJuceLogging();
    return 0;
}

namespace
{
    /** The keys and values (a copy: the framework reads them only from a set it may change). */
    juce::StringPairArray entriesOf (juce::PropertySet set)
    {
        return set.getAllProperties();
    }

    void checkOffer (const juce::PropertySet& manifest, unsigned pedalFirmware)
    {
        using Q = UpdateOffer;
        const auto result = UpdateCheckTask::evaluate (manifest, pedalFirmware);
        const auto own = (unsigned) Version::ofPlugin().getPacked();

        switch (result.code)
        {
            case Q::upToDate:
            case Q::noInformation:
                if (result.version != 0 || entriesOf (result.properties).size() != 0)
                    __builtin_trap();
                break;

            case Q::pluginUpdateAvailable:
                if ((unsigned) result.version <= own)
                    __builtin_trap();
                break;

            case Q::firmwareUpdateRequired:
            case Q::firmwareUpdateAvailable:
                if (pedalFirmware == 0 || (unsigned) result.version <= pedalFirmware)
                    __builtin_trap();
                break;

            default:
                __builtin_trap();
        }

        // Without a plug-in version the server said nothing we can use.
        if (! manifest.containsKey ("pluginVersion") && result.code != Q::noInformation)
            __builtin_trap();

        // An offer carries the manifest it came from (the dialog reads its addresses there).
        if (result.code >= Q::firmwareUpdateRequired && entriesOf (result.properties) != entriesOf (manifest))
            __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A refused body leaves the manifest read before as it was.
    juce::PropertySet manifest (false);
    manifest.setValue ("pluginVersion", "0.0.1");

    if (! UpdateCheckTask::readManifest (data, size, manifest))
    {
        if (entriesOf (manifest).size() != 1 || manifest.getValue ("pluginVersion") != "0.0.1")
            __builtin_trap();

        return 0;
    }

    const auto embedded = (unsigned) FirmwareImage::getFirmwareVersion();

    for (const unsigned pedalFirmware : { 0u, 1u, embedded - 1, embedded, embedded + 1, 0xFFFFFFu })
        checkOffer (manifest, pedalFirmware);

    // The page is opened through a command line: nothing the shell would act on may reach it.
    const auto page = FirmwareUpdateComponent::infoPageFor (manifest).toString (true);

    const auto scheme = page.upToFirstOccurrenceOf ("://", false, false).toLowerCase();   // "hTtp" is http

    if ((scheme != "https" && scheme != "http") || page.containsAnyOf ("\"'`$\\;&|<>(){}!*[] "))
        __builtin_trap();

    for (auto p = page.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); c < 0x20 || c > 0x7E)
            __builtin_trap();

    return 0;
}
