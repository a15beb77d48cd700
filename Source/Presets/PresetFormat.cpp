/*
 * Converts a preset between three forms: JSON data from files or saved states, the pedal's binary
 * PRESET record, and the ".mfp" text written to disk. The value keys come from ParameterTable in
 * the fixed fileOrder, which is checked at compile time and built once by valueKeys(). Values from
 * JSON or a source object pass through readValue(), which clamps them to the key's range or falls
 * back to the default. toPreset() and the PRESET constructor map values to and from record bytes.
 * toFileText(), writeToFile(), readPresetFile() and parseJson() cover the round trip through
 * files.
 */
#include "Presets/PresetFormat.h"
#include "Utilities/BoundedFile.h"
#include "Utilities/JsonReader.h"

namespace
{
    const juce::Identifier nameKey { "name" };

    // Linear search over the value keys. It returns nullptr for "name" or any unknown id, which
    // getIntValue() turns into 0.
    const PresetFormat::Key* findKey (const juce::Identifier& id)
    {
        for (auto& key : PresetFormat::valueKeys())
            if (id == juce::Identifier (key.name))
                return &key;

        return nullptr;
    }
}

namespace
{
    namespace Ids = ParameterIds;

    // The order of the values in a preset file; each key's default and range are its parameter's.
    constexpr const char* fileOrder[] = { Ids::volume,      Ids::tone,     Ids::sustain,  Ids::toneBypass,
                                          Ids::toneLattice, Ids::adcLeft,  Ids::adcRight, Ids::adcLink,
                                          Ids::dacLeft,     Ids::dacRight, Ids::dacLink };

    // Evaluated at compile time. A ParameterTable row that is part of a preset must appear in
    // fileOrder exactly once, and any other row not at all. fileOrder may hold nothing else, so
    // adding a preset parameter without listing it here fails the build.
    constexpr bool fileOrderHoldsEveryPresetParameterOnce()
    {
        for (const auto& row : ParameterTable::rows)
        {
            int found = 0;

            for (auto* id : fileOrder)
                found += ParameterTable::sameId (row.id, id) ? 1 : 0;

            if (found != (row.partOfPreset ? 1 : 0))
                return false;
        }

        return std::size (fileOrder) == (size_t) ParameterTable::countPartOfPreset();
    }

    static_assert (fileOrderHoldsEveryPresetParameterOnce());
}

const std::array<PresetFormat::Key, PresetFormat::numValueKeys>& PresetFormat::valueKeys()
{
    // Built on the first call and then kept. Each key copies its parameter's id, default and
    // maximum, in fileOrder's order.
    static const auto keys = []
    {
        std::array<Key, numValueKeys> made {};

        for (size_t i = 0; i < made.size(); ++i)
        {
            const auto& row = ParameterTable::get (fileOrder[i]);
            made[i] = { row.id, row.defaultValue, row.maxValue };
        }

        return made;
    }();

    return keys;
}

PresetFormat::PresetFormat (const juce::var& json, const juce::String& name) : object (new juce::DynamicObject())
{
    auto* source = json.getDynamicObject();

    // The name is chosen by priority: a non-empty argument, then the JSON's "name" as it stands,
    // then "None".
    if (name.isNotEmpty())
        object->setProperty (nameKey, name);
    else if (source != nullptr && source->hasProperty (nameKey))
        object->setProperty (nameKey, source->getProperty (nameKey));
    else
        object->setProperty (nameKey, "None");

    for (auto& key : valueKeys())
    {
        const juce::Identifier id (key.name);

        // A json that is not an object (void, array, number) leaves source null, so every key gets
        // its default. When source is an object, a missing key reaches readValue() as void, which
        // also yields the default.
        object->setProperty (id, source != nullptr ? readValue (key, source->getProperty (id)) : key.defaultValue);
    }
}

PresetFormat::PresetFormat (const PRESET& record, const juce::String& name) : object (new juce::DynamicObject())
{
    const auto& b = record.bytes;
    // Bit 0 of the switches byte is tone bypass and bit 4 is tone lattice, so a byte of 0x11 sets
    // both to 1.
    const int switches = b[PRESET::switchesOffset];

    object->setProperty (nameKey, name.isNotEmpty() ? name : record.getName());
    object->setProperty (Ids::volume, (int) b[PRESET::volOffset]);
    object->setProperty (Ids::tone, (int) b[PRESET::tonOffset]);
    object->setProperty (Ids::sustain, (int) b[PRESET::susOffset]);
    object->setProperty (Ids::toneBypass, switches & 0x01);
    object->setProperty (Ids::toneLattice, (switches >> 4) & 0x01);
    // The record holds one ADC value, so both channels get it with the link on. The DAC gains are
    // not in the record and take 63.
    object->setProperty (Ids::adcLeft, (int) b[PRESET::adcOffset]);
    object->setProperty (Ids::adcRight, (int) b[PRESET::adcOffset]);
    object->setProperty (Ids::adcLink, 1);
    object->setProperty (Ids::dacLeft, 63);
    object->setProperty (Ids::dacRight, 63);
    object->setProperty (Ids::dacLink, 1);
}

PresetFormat::~PresetFormat() = default;

PRESET PresetFormat::toPreset (int number) const
{
    PRESET record;
    auto& b = record.bytes;

    // Byte 0 carries the program number the record is sent as, not one of the preset's values.
    b[0] = (juce::uint8) number;
    record.setName (getName());
    b[PRESET::volOffset] = (juce::uint8) getIntValue (Ids::volume);
    b[PRESET::tonOffset] = (juce::uint8) getIntValue (Ids::tone);
    b[PRESET::susOffset] = (juce::uint8) getIntValue (Ids::sustain);
    b[PRESET::adcOffset] = (juce::uint8) getIntValue (Ids::adcLeft);
    // Any non-zero switch value counts as on. Bypass goes to 0x01 and lattice to 0x10, the same
    // bits the record constructor reads.
    b[PRESET::switchesOffset] = (juce::uint8) ((getIntValue (Ids::toneBypass) != 0 ? 0x01 : 0)
                                               | (getIntValue (Ids::toneLattice) != 0 ? 0x10 : 0));

    // Every byte except the last keeps only its low seven bits, including the name bytes, so 0xC8
    // goes out as 0x48. The last byte is then set to zero.
    for (int i = 0; i < PRESET::size - 1; ++i)
        b[i] &= 0x7f;

    b[PRESET::size - 1] = 0;
    return record;
}

void PresetFormat::setProperties (const juce::var& source)
{
    auto* from = source.getDynamicObject();

    if (from == nullptr)
        return;

    // The name is cloned rather than shared. Each value goes through readValue(), so an unreadable
    // value in source resets that key to its default instead of being skipped.
    if (from->hasProperty (nameKey))
        object->setProperty (nameKey, from->getProperty (nameKey).clone());

    for (auto& key : valueKeys())
        if (from->hasProperty (key.name))
            object->setProperty (key.name, readValue (key, from->getProperty (key.name)));
}

juce::String PresetFormat::toJsonString (const juce::String& text)
{
    juce::String out ("\"");
    const auto hex4 = [] (juce::uint32 v) { return "\\u" + juce::String::toHexString ((int) v).paddedLeft ('0', 4); };

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // juce_wchar is a 32-bit wchar_t: clang-tidy 14 takes it for a signed char here.
        const auto c = (juce::uint32) p.getAndAdvance();   // NOLINT(bugprone-signed-char-misuse)

        // clang-format off
        if (c == '"')                       out << "\\\"";
        else if (c == '\\')                out << "\\\\";
        else if (c >= 0x20 && c < 0x7F)     out << juce::String::charToString ((juce::juce_wchar) c);
        else if (c < 0x10000)               out << hex4 (c);
        else
        // clang-format on
        {
            const auto v = c - 0x10000;
            out << hex4 (0xD800 + (v >> 10)) << hex4 (0xDC00 + (v & 0x3FF));
        }
    }

    return out + "\"";
}

juce::String PresetFormat::toFileText() const
{
    juce::StringArray lines;
    // The name comes first. Each value key follows in file order as a whole number read through
    // getIntValue(), so every written value is already clamped.
    lines.add ("  \"name\": " + toJsonString (getName()));

    for (auto& key : valueKeys())
        lines.add ("  \"" + juce::String (key.name) + "\": " + juce::String (getIntValue (key.name)));

    // Lines are joined by a comma plus CR LF, so the last value has no trailing comma.
    return "{\r\n" + lines.joinIntoString (",\r\n") + "\r\n}";
}

bool PresetFormat::writeToFile (const juce::File& file) const
{
    // A directory at the target path is refused before any temporary file is made beside it.
    if (file.isDirectory())
        return false;

    // The temporary file sits in the target's own folder. Returning early leaves its removal to
    // TemporaryFile's destructor, so the target is never touched.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    const auto text = toFileText();
    // The size check below compares against this byte count, not the character count.
    const auto numBytes = text.getNumBytesAsUTF8();

    {
        juce::FileOutputStream out (temporary.getFile(), 16384);

        if (! out.openedOk() || ! out.write (text.toRawUTF8(), numBytes))
            return false;

        // Flushed before the status check, so a failure of the last buffered write is seen before
        // the size is measured.
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // A short write (a full disk, a size limit) is not always reported by the stream: check what
    // landed before it replaces anything.
    if (temporary.getFile().getSize() != (juce::int64) numBytes)
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}

juce::var PresetFormat::parseJson (const juce::String& text)
{
    // Nesting is limited to maxNesting (4) levels, more than a flat preset object needs.
    return JsonReader::parse (text, maxNesting);
}

juce::String PresetFormat::readPresetFile (const juce::File& file, juce::String& problem)
{
    juce::MemoryBlock bytes;

    // BoundedFile enforces maxFileBytes (64 KiB). On refusal its error message becomes problem and
    // the returned text is empty.
    if (const auto read = BoundedFile::read (file, (size_t) maxFileBytes, bytes); read.failed())
    {
        problem = read.getErrorMessage();
        return {};
    }

    // createStringFromData() honours a UTF-16 or UTF-8 byte-order mark and reads the bytes as
    // UTF-8 otherwise.
    return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());   // as a file is read whole
}

juce::String PresetFormat::toSafeFileName (const juce::String& presetName)
{
    juce::String safe;

    for (auto p = presetName.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Control characters, DEL and characters reserved in file names on common systems become
        // '_', so "Fuzz/Wah?" gives "Fuzz_Wah_".
        const bool reserved = c < 0x20 || c == 0x7F || juce::String ("/\\:*?\"<>|").containsChar (c);
        safe << juce::String::charToString (reserved ? (juce::juce_wchar) '_' : c);
    }

    // Leading dots and spaces are removed, so the name can neither hide the file nor be "." or
    // "..". The cut to 100 characters is trimmed again because it may end in a space. " .. "
    // becomes empty and then "Untitled".
    safe = safe.trimCharactersAtStart (". ").trimEnd().substring (0, 100).trimEnd();
    return safe.isEmpty() ? juce::String ("Untitled") : safe;
}

juce::String PresetFormat::getName() const
{
    return object->getProperty (nameKey).toString();
}

juce::var PresetFormat::getValue (const juce::Identifier& key) const
{
    return object->getProperty (key);
}

int PresetFormat::getIntValue (const juce::Identifier& id) const
{
    const auto* key = findKey (id);
    // The stored value is read again through readValue(), so even a value set directly on
    // getObject() comes back clamped.
    return key != nullptr ? readValue (*key, object->getProperty (id)) : 0;
}

int PresetFormat::readValue (const Key& key, const juce::var& value)
{
    double number = 0.0;

    // Booleans and integers pass through int64, so true reads as 1. A value above the key's
    // maximum is clamped below.
    if (value.isInt() || value.isInt64() || value.isBool())
    {
        number = (double) (juce::int64) value;
    }
    else if (value.isDouble())
    {
        number = (double) value;
    }
    else if (value.isString())
    {
        // A whole number written as text (a saved state's values come back so); its digits are
        // read here, saturating, rather than by a conversion that could overflow.
        const auto text = value.toString().trim();
        auto digits = text.getCharPointer();
        const bool negative = *digits == '-';

        if (negative || *digits == '+')
            ++digits;

        // Only an optional sign followed by digits is accepted, so "12.5", "1e3" and "" give the
        // default.
        if (digits.isEmpty() || ! juce::String (digits).containsOnly ("0123456789"))
            return key.defaultValue;

        // Accumulation stops once the number passes maxValue, so a long digit string cannot
        // overflow. With maxValue 63, "99999999999999999999" stops at 99 and is clamped to 63.
        for (; ! digits.isEmpty() && number <= key.maxValue; ++digits)
            number = number * 10 + (*digits - '0');

        // A negative number is kept only to be clamped to 0 below.
        number = negative ? -number : number;
    }

    else
    {
        return key.defaultValue;
    }

    // NaN gives the default. Infinities are clamped to an end of the range.
    if (std::isnan (number))
        return key.defaultValue;

    // With maxValue 63, 7.6 gives 8 and 80 gives 63.
    return juce::roundToInt (juce::jlimit (0.0, (double) key.maxValue, number));
}

int PresetFormatElementComparator::compareElements (const PresetFormat* a, const PresetFormat* b)
{
    // Lowercasing both names makes the order case-insensitive. saveUserPreset() relies on this to
    // treat "Fuzz" and "FUZZ" as one preset.
    const auto na = a->getName().toLowerCase();
    const auto nb = b->getName().toLowerCase();
    const int c = na.compare (nb);
    // The raw comparison result is folded to -1, 0 or 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
