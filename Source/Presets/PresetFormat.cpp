#include "Presets/PresetFormat.h"
#include "Utilities/BoundedFile.h"
#include <string>

namespace
{
    const juce::Identifier nameKey { "name" };

    const PresetFormat::Key* findKey (const juce::Identifier& id)
    {
        for (auto& key : PresetFormat::valueKeys())
            if (id == juce::Identifier (key.name))
                return &key;

        return nullptr;
    }

    bool isDigit (juce::juce_wchar c)
    {
        return c >= '0' && c <= '9';
    }

    /** The framework's JSON reader gathers the digits before a number's point in a 64-bit integer
        and those of its exponent in an int, with no check for overflow. A number whose integer
        part has more than 18 significant digits, or whose exponent has more than 9, is written
        again as the same value with one digit before the point and its exponent (limited to
        +-99999, far beyond any double) in range. Strings are copied as they are.

        The reader also takes whatever follows a minus sign as a number's first digit: a minus
        sign outside a string that is not followed by a digit makes the text unreadable (false). */
    bool withoutOverlongNumbers (const juce::String& text, juce::String& result)
    {
        constexpr int maxIntegerDigits = 18, maxExponentDigits = 9;
        constexpr juce::int64 exponentLimit = 99999;

        const auto utf32 = text.toUTF32();
        const auto* c = utf32.getAddress();
        const int length = (int) utf32.length();

        juce::String out;
        int copiedUpTo = 0;
        juce::juce_wchar quote = 0;
        int depth = 0;

        for (int i = 0; i < length; ++i)
        {
            if (quote != 0)
            {
                if (c[i] == '\\')
                    ++i;
                else if (c[i] == quote)
                    quote = 0;

                continue;
            }

            if (c[i] == '"' || c[i] == '\'')
            {
                quote = c[i];
                continue;
            }

            // A preset is one flat object: deep nesting is none, and the framework's reader
            // recurses once per level.
            if (c[i] == '[' || c[i] == '{')
            {
                if (++depth > PresetFormat::maxNesting)
                    return false;

                continue;
            }

            if (c[i] == ']' || c[i] == '}')
            {
                --depth;
                continue;
            }

            if (c[i] == '-')
            {
                int next = i + 1;
                while (next < length && juce::CharacterFunctions::isWhitespace (c[next]))
                    ++next;

                if (next == length || ! isDigit (c[next]))
                    return false;

                continue;
            }

            // A number starts with a digit that does not continue a word, a number or a point.
            if (! isDigit (c[i])
                || (i > 0 && (juce::CharacterFunctions::isLetterOrDigit (c[i - 1]) || c[i - 1] == '.')))
                continue;

            const int start = i;
            int firstSignificant = i;

            while (firstSignificant < length && c[firstSignificant] == '0')
                ++firstSignificant;

            int end = firstSignificant;
            while (end < length && isDigit (c[end]))
                ++end;

            const int integerDigits = end - firstSignificant;
            int fractionStart = end, fractionEnd = end;

            if (end < length && c[end] == '.')
            {
                fractionStart = fractionEnd = end + 1;
                while (fractionEnd < length && isDigit (c[fractionEnd]))
                    ++fractionEnd;
                end = fractionEnd;
            }

            bool negativeExponent = false;
            int exponentFirstSignificant = end, exponentEnd = end;

            if (end < length && (c[end] == 'e' || c[end] == 'E'))
            {
                int e = end + 1;
                if (e < length && (c[e] == '+' || c[e] == '-'))
                    negativeExponent = c[e++] == '-';

                if (e < length && isDigit (c[e]))
                {
                    while (e < length && c[e] == '0')
                        ++e;

                    exponentFirstSignificant = e;
                    while (e < length && isDigit (c[e]))
                        ++e;

                    exponentEnd = end = e;
                }
            }

            const int exponentDigits = exponentEnd - exponentFirstSignificant;
            i = end - 1;

            if (integerDigits <= maxIntegerDigits && exponentDigits <= maxExponentDigits)
                continue;

            juce::int64 exponent = 0;
            for (int e = exponentFirstSignificant; e < exponentEnd && exponent <= exponentLimit; ++e)
                exponent = exponent * 10 + (c[e] - '0');

            exponent = juce::jmin (exponent, exponentLimit);
            exponent = (negativeExponent ? -exponent : exponent) + juce::jmax (0, integerDigits - 1);

            juce::String number;

            if (integerDigits > 0)
                number << juce::String (juce::CharPointer_UTF32 (c + firstSignificant), 1) << "."
                       << juce::String (juce::CharPointer_UTF32 (c + firstSignificant + 1),
                                        (size_t) (integerDigits - 1));
            else
                number << "0.";

            number << juce::String (juce::CharPointer_UTF32 (c + fractionStart), (size_t) (fractionEnd - fractionStart))
                   << "0e" << juce::jlimit (-exponentLimit, exponentLimit, exponent);

            out << juce::String (juce::CharPointer_UTF32 (c + copiedUpTo), (size_t) (start - copiedUpTo)) << number;
            copiedUpTo = end;
        }

        result = copiedUpTo == 0
                   ? text
                   : out + juce::String (juce::CharPointer_UTF32 (c + copiedUpTo), (size_t) (length - copiedUpTo));
        return true;
    }
}

namespace
{
    namespace Ids = ParameterIds;

    // The order of the values in a preset file; each key's default and range are its parameter's.
    constexpr const char* fileOrder[] = { Ids::volume,      Ids::tone,     Ids::sustain,  Ids::toneBypass,
                                          Ids::toneLattice, Ids::adcLeft,  Ids::adcRight, Ids::adcLink,
                                          Ids::dacLeft,     Ids::dacRight, Ids::dacLink };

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

    if (name.isNotEmpty())
        object->setProperty (nameKey, name);
    else if (source != nullptr && source->hasProperty (nameKey))
        object->setProperty (nameKey, source->getProperty (nameKey));
    else
        object->setProperty (nameKey, "None");

    for (auto& key : valueKeys())
    {
        const juce::Identifier id (key.name);

        object->setProperty (id, source != nullptr ? readValue (key, source->getProperty (id)) : key.defaultValue);
    }
}

PresetFormat::PresetFormat (const PRESET& record, const juce::String& name) : object (new juce::DynamicObject())
{
    const auto& b = record.bytes;
    const int switches = b[PRESET::switchesOffset];

    object->setProperty (nameKey, name.isNotEmpty() ? name : record.getName());
    object->setProperty (Ids::volume, (int) b[PRESET::volOffset]);
    object->setProperty (Ids::tone, (int) b[PRESET::tonOffset]);
    object->setProperty (Ids::sustain, (int) b[PRESET::susOffset]);
    object->setProperty (Ids::toneBypass, switches & 0x01);
    object->setProperty (Ids::toneLattice, (switches >> 4) & 0x01);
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

    b[0] = (juce::uint8) number;
    record.setName (getName());
    b[PRESET::volOffset] = (juce::uint8) getIntValue (Ids::volume);
    b[PRESET::tonOffset] = (juce::uint8) getIntValue (Ids::tone);
    b[PRESET::susOffset] = (juce::uint8) getIntValue (Ids::sustain);
    b[PRESET::adcOffset] = (juce::uint8) getIntValue (Ids::adcLeft);
    b[PRESET::switchesOffset] = (juce::uint8) ((getIntValue (Ids::toneBypass) != 0 ? 0x01 : 0)
                                               | (getIntValue (Ids::toneLattice) != 0 ? 0x10 : 0));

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
    lines.add ("  \"name\": " + toJsonString (getName()));

    for (auto& key : valueKeys())
        lines.add ("  \"" + juce::String (key.name) + "\": " + juce::String (getIntValue (key.name)));

    return "{\r\n" + lines.joinIntoString (",\r\n") + "\r\n}";
}

bool PresetFormat::writeToFile (const juce::File& file) const
{
    if (file.isDirectory())
        return false;

    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    const auto text = toFileText();
    const auto numBytes = text.getNumBytesAsUTF8();

    {
        juce::FileOutputStream out (temporary.getFile(), 16384);

        if (! out.openedOk() || ! out.write (text.toRawUTF8(), numBytes))
            return false;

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
    // JSON writes characters beyond U+FFFF as two \u escapes (a surrogate pair), which the
    // framework's reader would take as two broken characters: join such pairs first. One pass
    // over the characters (a juce::String is indexed from its start).
    const auto utf32 = text.toUTF32();
    const auto* c = utf32.getAddress();
    const int length = (int) utf32.length();
    std::u32string joined;
    joined.reserve ((size_t) length);

    const auto hexAt = [c, length] (int index)
    {
        if (index + 6 > length || c[index] != '\\' || c[index + 1] != 'u')
            return -1;

        int value = 0;

        for (int i = index + 2; i < index + 6; ++i)
        {
            const int digit = juce::CharacterFunctions::getHexDigitValue (c[i]);

            if (digit < 0)
                return -1;

            value = value * 16 + digit;
        }

        return value;
    };

    int backslashes = 0;

    for (int i = 0; i < length; ++i)
    {
        if (c[i] == '\\' && backslashes % 2 == 0)
        {
            const int high = hexAt (i);
            const int low = high >= 0xD800 && high <= 0xDBFF ? hexAt (i + 6) : -1;

            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                joined.push_back ((char32_t) (0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00)));
                i += 11;
                backslashes = 0;
                continue;
            }
        }

        backslashes = c[i] == '\\' ? backslashes + 1 : 0;
        joined.push_back ((char32_t) c[i]);
    }

    juce::String readable;

    if (! withoutOverlongNumbers (juce::String (juce::CharPointer_UTF32 (
                                      reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (joined.c_str()))),
                                  readable))
        return {};

    return juce::JSON::parse (readable);
}

juce::String PresetFormat::readPresetFile (const juce::File& file, juce::String& problem)
{
    juce::MemoryBlock bytes;

    if (const auto read = BoundedFile::read (file, (size_t) maxFileBytes, bytes); read.failed())
    {
        problem = read.getErrorMessage();
        return {};
    }

    return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());   // as a file is read whole
}

juce::String PresetFormat::toSafeFileName (const juce::String& presetName)
{
    juce::String safe;

    for (auto p = presetName.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool reserved = c < 0x20 || c == 0x7F || juce::String ("/\\:*?\"<>|").containsChar (c);
        safe << juce::String::charToString (reserved ? (juce::juce_wchar) '_' : c);
    }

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
    return key != nullptr ? readValue (*key, object->getProperty (id)) : 0;
}

int PresetFormat::readValue (const Key& key, const juce::var& value)
{
    double number = 0.0;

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

        if (digits.isEmpty() || ! juce::String (digits).containsOnly ("0123456789"))
            return key.defaultValue;

        for (; ! digits.isEmpty() && number <= key.maxValue; ++digits)
            number = number * 10 + (*digits - '0');

        number = negative ? -number : number;
    }

    else
    {
        return key.defaultValue;
    }

    if (std::isnan (number))
        return key.defaultValue;

    return juce::roundToInt (juce::jlimit (0.0, (double) key.maxValue, number));
}

int PresetFormatElementComparator::compareElements (const PresetFormat* a, const PresetFormat* b)
{
    const auto na = a->getName().toLowerCase();
    const auto nb = b->getName().toLowerCase();
    const int c = na.compare (nb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
