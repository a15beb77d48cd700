#include "Utilities/JsonReader.h"
#include <string>

namespace
{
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
    bool withoutOverlongNumbers (const juce::String& text, int maxNesting, juce::String& result)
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

            // The framework's reader recurses once per level.
            if (c[i] == '[' || c[i] == '{')
            {
                if (++depth > maxNesting)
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

juce::var JsonReader::parse (const juce::String& text, int maxNesting)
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
                                  maxNesting, readable))
        return {};

    return juce::JSON::parse (readable);
}
