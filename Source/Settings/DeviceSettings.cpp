/*
 * Binds five constrained cached values to one "DEVICE" tree and forwards a change of any of them
 * to this view's listeners; the destructor detaches those forwards again. findMostRecent is
 * independent of any instance: it picks the settings file with the newest modification time and
 * falls back to an empty "DEVICE" tree.
 */
#include "DeviceSettings.h"
#include "Parameters/AudioValueTreeState.h"

namespace
{
    // The type check is a jassert, so it stops only debug builds; release builds bind to any tree.
    // It runs in the first initializer, before any value binds.
    juce::ValueTree& checkedTree (juce::ValueTree& tree)
    {
        jassert (tree.hasType (ID::DEVICE));
        return tree;
    }
}

DeviceSettings::DeviceSettings (juce::ValueTree& tree)
    : blockSize (checkedTree (tree), "blockSize", nullptr, 0,
                 &AllowedValueConstrainer<BlockSizeConstrainer>::constrain),
      outAdjust (tree, "outAdjust", nullptr, 1, &AllowedValueConstrainer<BufferSizeConstrainer>::constrain),
      inAdjust (tree, "inAdjust", nullptr, 0, &AllowedValueConstrainer<BufferSizeConstrainer>::constrain),
      extraLatency (tree, "extraLatency", nullptr, 0, &RangeConstrainer<int, 0, 9999>::constrain),
      resampler (tree, "resampler", nullptr, standardResampler,
                 &AllowedValueConstrainer<ResamplerConstrainer>::constrain)
{
    // Each callback captures this, so a change made through another view of the same tree still
    // reaches this view's listeners.
    for (auto* value : { &blockSize, &outAdjust, &inAdjust, &extraLatency, &resampler })
        value->onChange = [this] { notifyListeners(); };
}

DeviceSettings::~DeviceSettings()
{
    // Cleared in the destructor body, before the values themselves are destroyed, so no callback
    // can reach notifyListeners on a dying object.
    for (auto* value : { &blockSize, &outAdjust, &inAdjust, &extraLatency, &resampler })
        value->onChange = nullptr;
}

void DeviceSettings::notifyListeners()
{
    listeners.call ([] (Listener& l) { l.settingsChanged(); });
}

juce::ValueTree DeviceSettings::findMostRecent (const juce::File& folder)
{
    juce::ValueTree defaults (ID::DEVICE);
    juce::File newest;
    juce::int64 newestTime = 0;

    // Not recursive, and files only.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "TVL-*-settings.xml", juce::File::findFiles))
    {
        const auto time = entry.getModificationTime().toMilliseconds();

        // The first match is taken whatever its time. After that a file must be strictly newer, so
        // of two files with equal times the one listed first stays.
        if (newest == juce::File() || time > newestTime)
        {
            newest = entry.getFile();
            newestTime = time;
        }
    }

    // A missing file, XML that does not parse, or a root of another type all leave the empty
    // default.
    if (newest != juce::File())
        if (auto xml = juce::parseXML (newest))
            if (auto tree = juce::ValueTree::fromXml (*xml); tree.hasType (ID::DEVICE))
                defaults = tree;

    return defaults;
}
