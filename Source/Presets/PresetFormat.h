#pragma once

#include <juce_core/juce_core.h>
#include "Devices/PresetRecord.h"
#include "Parameters/ParameterTable.h"

/** One preset of the pedal: a name and the eleven values that make up a sound.

    The values live in one reference-counted juce::DynamicObject, shared (not copied) when the
    preset is wrapped in a juce::var. Its properties are always the twelve keys of keys(), in
    that order, and every value is a whole number in its key's range (0 to maxValue).
*/
class PresetFormat
{
public:
    struct Key
    {
        const char* name;
        int defaultValue;
        int maxValue;   ///< the smallest value is 0
    };

    static constexpr int numValueKeys = ParameterTable::countPartOfPreset();

    /** The eleven value keys in file order, with their defaults and ranges: the parameters that
        are part of a preset ("name" comes first, before them). */
    static const std::array<Key, numValueKeys>& valueKeys();

    /** From JSON data: name is the given one when not empty, else the JSON's "name", else "None";
        every other key is the JSON's value when present, as readValue() reads it. */
    PresetFormat (const juce::var& json, const juce::String& name);

    /** From a pedal record: the values the record carries; the DAC gains 63 and both links on. */
    PresetFormat (const PRESET& record, const juce::String& name);

    ~PresetFormat();
    PresetFormat (const PresetFormat&) = default;
    PresetFormat& operator= (const PresetFormat&) = default;

    /** The record sent to the pedal, with byte 0 = number. */
    PRESET toPreset (int number) const;

    /** Overwrites each of this preset's keys that source (a dynamic object) holds, each value as
        readValue() reads it. */
    void setProperties (const juce::var& source);

    /** The ".mfp" text: one JSON object with the twelve keys in order, two-space indent, CR LF
        line breaks, characters outside printable ASCII as \u escapes, no line break after "}". */
    juce::String toFileText() const;

    /** Writes toFileText() to file without ever leaving a half-written file in its place: the text
        goes to a temporary file beside it, which then replaces the target. False on failure, in
        which case the target is untouched. */
    bool writeToFile (const juce::File& file) const;

    /** A file name (without extension) made from a preset name that cannot leave the folder it is
        used in: no path separators, no control or reserved characters, no leading dot or space,
        not empty, at most 100 characters. */
    static juce::String toSafeFileName (const juce::String& presetName);

    /** Parses preset JSON with JsonReader (surrogate pairs joined, overlong numbers made safe),
        nested at most maxNesting deep. Text that does not parse gives a void var. */
    static juce::var parseJson (const juce::String& text);

    /** The longest preset file read, and the deepest nesting of arrays and objects parsed (a
        preset is one flat object). */
    static constexpr int maxFileBytes = 64 * 1024;
    static constexpr int maxNesting = 4;

    /** A preset file's text: read only from a regular file, at most maxFileBytes through a bounded
        stream; "" with the reason in problem when the file is refused. */
    static juce::String readPresetFile (const juce::File& file, juce::String& problem);

    /** A JSON string literal of text, with \u escapes for everything outside printable ASCII. */
    static juce::String toJsonString (const juce::String& text);

    /** A key's value from a file or a saved state: a number (or a string holding a whole number)
        is rounded to the nearest whole number and clamped to the key's range; anything else (text,
        NaN, an object, nothing) gives the key's default, as if it were absent. */
    static int readValue (const Key& key, const juce::var& value);

    juce::String getName() const;
    juce::var getValue (const juce::Identifier& key) const;
    /** A value key's value, as readValue() reads it (0 for a key that is not a value key). */
    int getIntValue (const juce::Identifier& id) const;

    /** The preset as a var sharing this preset's object. */
    // clang-format off
    juce::var toVar() const   { return juce::var (object.get()); }
    juce::DynamicObject& getObject() const noexcept   { return *object; }
    // clang-format on

private:
    juce::DynamicObject::Ptr object;

    JUCE_LEAK_DETECTOR (PresetFormat)
};

/** Orders presets by name, case-insensitively, code point by code point. */
struct PresetFormatElementComparator
{
    static int compareElements (const PresetFormat* a, const PresetFormat* b);
};
