/*
 * Defines one static entry for each name in the shared image list, each looking up its 1x and 2x
 * resources in the compiled binary data when it is constructed. It also provides picture helpers
 * that prefer the 2x data, fall back to the 1x data, and hand the decoded image to a graphics
 * context or an image button.
 */
#include "ImageSelector.h"
#include "BinaryData.h"

namespace
{
    const char* find (const juce::String& resourceName, int& size)
    {
        // Size is zeroed first, so a missing or unnamed resource leaves the entry reading as
        // absent (null data, size 0); an empty name skips the lookup entirely.
        size = 0;
        return resourceName.isEmpty() ? nullptr : BinaryData::getNamedResource (resourceName.toRawUTF8(), size);
    }
}

Images::Entry::Entry (const char* name1x, const char* name2x) : name (name1x)
{
    const juce::String base (name1x);
    // Only the chassis is stored as a JPEG, so its 1x name ends in _jpg; Logo_static, for example,
    // looks up Logo_static_png.
    const bool jpeg = base == "Chassis_480x660";
    data1x = find (base + (jpeg ? "_jpg" : "_png"), size1x);

    // The macro gives an empty 2x name for the 1x-only pictures, which leaves data2x null, so
    // select falls back to the 1x data.
    if (name2x != nullptr && *name2x != 0)
        data2x = find (juce::String (name2x), size2x);
}

// 2x resource names: "<name>2x_png", except those noted.
#define THORNVALE_IMAGE_2X_NAME(name)                                                                                  \
    (juce::String (#name) == "Chassis_480x660" ? "Chassis_480x6602x_jpg"                                               \
     : juce::String (#name) == "Mini_Knob"     ? "Mini_Knob_2x_png"                                                    \
     : (juce::String (#name) == "Hamburger_button" || juce::String (#name) == "Hamburger_hover"                        \
        || juce::String (#name) == "Menu_check")                                                                       \
         ? ""                                                                                                          \
         : #name "2x_png")

// Each listed name becomes a static Entry whose 2x name comes from the macro above; Up_button, for
// example, gets Up_button2x_png.
#define THORNVALE_DEFINE_IMAGE(name) const Images::Entry Images::name { #name, THORNVALE_IMAGE_2X_NAME (name) };
THORNVALE_IMAGE_ENTRIES (THORNVALE_DEFINE_IMAGE)
#undef THORNVALE_DEFINE_IMAGE

const juce::Array<const Images::Entry*>& Images::all()
{
#define THORNVALE_LIST_IMAGE(name) &Images::name,
    // Built once, on the first call, from the same list, so its order matches the header's list.
    static const juce::Array<const Entry*> entries { THORNVALE_IMAGE_ENTRIES (THORNVALE_LIST_IMAGE) };
#undef THORNVALE_LIST_IMAGE
    return entries;
}

juce::Image ImageSelector::select (const Images::Entry& entry)
{
    // Both the pointer and a positive size are checked, since a failed lookup leaves the size at
    // 0.
    if (entry.data2x != nullptr && entry.size2x > 0)
        return juce::ImageCache::getFromMemory (entry.data2x, entry.size2x);

    if (entry.data1x != nullptr && entry.size1x > 0)
        return juce::ImageCache::getFromMemory (entry.data1x, entry.size1x);

    // With neither resolution found this returns an invalid image, which draw then skips.
    return {};
}

void ImageSelector::draw (juce::Graphics& g, const Images::Entry& entry, juce::Rectangle<float> area)
{
    if (const auto image = select (entry); image.isValid())
        g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
}

void ImageSelector::setPictures (juce::ImageButton& button, const juce::Image& normal, const juce::Image& over,
                                 const juce::Image& down)
{
    // The flags mean: don't resize the button to the image, rescale the images with the button,
    // and keep their proportions; each state is drawn at full opacity with no overlay colour.
    button.setImages (false, true, true, normal, 1.0f, {}, over, 1.0f, {}, down, 1.0f, {});
}

void ImageSelector::setPictures (juce::ImageButton& button, const Images::Entry& normal, const Images::Entry* over,
                                 const Images::Entry* down)
{
    // A null over or down entry maps to an empty image instead of being dereferenced.
    const auto orNone = [] (const Images::Entry* entry) { return entry != nullptr ? select (*entry) : juce::Image(); };
    setPictures (button, select (normal), orNone (over), orNone (down));
}
