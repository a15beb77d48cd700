/*
 * Tests PresetFormat, which holds a preset as a JSON object of named values and converts it to and
 * from preset file text and the fixed-size PRESET byte record. It also derives a safe file name
 * from a preset name. The cases pin down defaults and which name wins, clamping of any number into
 * a key's range, and the rewriting of numbers the framework's JSON reader cannot take. They also
 * fix the record's byte layout in both directions, the exact file text, and that a failed file
 * write leaves the earlier file in place.
 */
#include "MessageThreadTest.h"
#include "Presets/PresetFormat.h"
#include <csignal>
#include <sys/resource.h>

namespace
{
    // Builds a PRESET from (index, value) pairs over a default record, casting each value to a
    // byte.
    PRESET recordWith (std::initializer_list<std::pair<int, int>> bytes)
    {
        PRESET r;
        for (auto [index, value] : bytes)
            r.bytes[index] = (juce::uint8) value;
        return r;
    }
}

TEST (PresetFormat, EmptyJsonGivesTheDefaults)
{
    // A void var gives every default, and an empty given name falls back to None.
    const PresetFormat p (juce::var(), {});
    EXPECT_EQ (p.getName(), "None");

    for (auto& key : PresetFormat::valueKeys())
        EXPECT_EQ (p.getIntValue (key.name), key.defaultValue) << key.name;

    EXPECT_EQ (PresetFormat (juce::var(), "Default").getName(), "Default");
}

TEST (PresetFormat, JsonValuesAreKeptAndTheGivenNameWins)
{
    // sus holds text, and extra is not one of the value keys, so extra is dropped and sus takes
    // its default.
    const auto json = juce::JSON::parse (R"({"name": "Stored", "vol": 10, "sus": "loud", "extra": 3})");

    const PresetFormat named (json, "Quiet");
    EXPECT_EQ (named.getName(), "Quiet");
    EXPECT_EQ (named.getIntValue ("vol"), 10);
    EXPECT_EQ (named.getValue ("sus"), juce::var (63)) << "a value that is not a number counts as absent";
    EXPECT_EQ (named.getIntValue ("ton"), 63);
    EXPECT_FALSE (named.getObject().hasProperty ("extra"));

    EXPECT_EQ (PresetFormat (json, {}).getName(), "Stored");
}

// Whatever number a file holds, the preset holds a whole number in the key's range, and what it
// writes and sends follows from that.
TEST (PresetFormat, ValuesAreClampedToTheirRange)
{
    struct Case
    {
        const char* value;
        const char* key;
        int expected;
    };
    // Fractions round to the nearest whole number, so 3.7 gives 4 and 3.2 gives 3. Switch and link
    // keys clamp to 0 or 1, so 5 gives 1 and -5 gives 0. Text holding a whole number is read,
    // while other text, null or an array counts as absent and gives 63.
    const Case cases[] = {
        // clang-format off
        { "1e300",                 "vol",        127 },
        { "-1e300",                "vol",        0 },
        { "1e999",                 "vol",        127 },   // infinite once read
        { "128",                   "vol",        127 },
        { "-1",                    "vol",        0 },
        { "3.7",                   "vol",        4 },
        { "3.2",                   "vol",        3 },
        { "11111111111111111111",  "vol",        127 },   // 20 digits
        { "-11111111111111111111", "vol",        0 },
        { "99999999999999999999999999999999999999999", "sus", 127 },
        { "5",                     "tonLattice", 1 },
        { "-5",                    "adcLink",    0 },
        { "true",                  "tonBypass",  1 },
        { "\"100\"",               "vol",        100 },   // a whole number as text, as saved states hold them
        { "\"1e300\"",             "vol",        63 },    // other text is no value
        { "null",                  "vol",        63 },
        { "[1]",                   "vol",        63 },
        // clang-format on
    };

    for (auto& c : cases)
    {
        // Each case is a one-key object with a name, so the name check also shows the value did
        // not break parsing.
        const auto text = juce::String ("{\"name\":\"a\",\"") + c.key + "\": " + c.value + "}";
        const auto json = PresetFormat::parseJson (text);
        ASSERT_TRUE (json.isObject()) << text;

        const PresetFormat p (json, {});
        EXPECT_EQ (p.getName(), "a") << text;
        EXPECT_EQ (p.getIntValue (c.key), c.expected) << text;
        // The value's line in file text ends in a comma because each key here comes before
        // dacLink, the last key written.
        EXPECT_TRUE (p.toFileText().contains (juce::String ("\"") + c.key + "\": " + juce::String (c.expected) + ","))
            << text;

        // setProperties on an existing preset must clamp the same way the constructor does.
        PresetFormat updated (juce::var(), "b");
        updated.setProperties (json);
        EXPECT_EQ (updated.getValue (c.key), juce::var (c.expected)) << text;
    }

    // Out-of-range numbers still give valid record bytes: vol 127, the ADC byte 0, and tonLattice
    // 7 clamped to 1, which sets only the 0x10 bit of the switches byte.
    const auto huge =
        PresetFormat (PresetFormat::parseJson (R"({"vol": 1e300, "adcL": -1e300, "tonLattice": 7})"), {}).toPreset (1);
    EXPECT_EQ (huge.bytes[PRESET::volOffset], 127);
    EXPECT_EQ (huge.bytes[PRESET::adcOffset], 0);
    EXPECT_EQ (huge.bytes[PRESET::switchesOffset], 0x10);
}

// The framework's JSON reader overflows on an integer part of more than 18 digits or an exponent
// of more than 9: such numbers reach it rewritten, with their value, and the rest of the file
// reads as it is.
TEST (PresetFormat, OverlongNumbersReadAsTheirValue)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    // Integer parts longer than 18 digits and exponents longer than 9 are rewritten. Fraction
    // digits after such an integer part are lost, as 11111111111111111111.5 shows, and leading
    // zeros count as digits. An exponent too large gives infinity or zero, and 18 digits are left
    // to the framework.
    const Case cases[] = {
        // clang-format off
        { "11111111111111111111",           1.1111111111111111e19 },
        { "-11111111111111111111",          -1.1111111111111111e19 },
        { "11111111111111111111.5",         1.1111111111111111e19 },
        { "123456789012345678901e-19",      12.3456789012345678901 },
        { "0000000000000000000000000000042", 42.0 },
        { "1e99999999999",                  std::numeric_limits<double>::infinity() },
        { "1e-99999999999",                 0.0 },
        { "0.5E+00000000000000000003",      500.0 },
        { "999999999999999999",             999999999999999999.0 },   // 18 digits: as the framework reads it
        // clang-format on
    };

    for (auto& c : cases)
    {
        const auto json = PresetFormat::parseJson (juce::String (R"({"name": "1111111111111111111111", "vol": )")
                                                   + c.text + "}");
        ASSERT_TRUE (json.isObject()) << c.text;
        EXPECT_EQ (json["name"].toString(), "1111111111111111111111") << "strings stay as they are";

        // Finite values are compared within 1e-15 of the expected value; infinity is compared
        // exactly, since a tolerance scaled by infinity would accept anything.
        const double value = json["vol"];
        if (std::isinf (c.expected))
            EXPECT_EQ (value, c.expected) << c.text;
        else
            EXPECT_NEAR (value, c.expected, std::abs (c.expected) * 1.0e-15) << c.text;
    }

    // Long digit runs inside strings, single- or double-quoted and after an escaped quote, are
    // left as they are.
    EXPECT_EQ (PresetFormat::parseJson (R"(['11111111111111111111111', "\"22222222222222222222222"])")[1].toString(),
               "\"22222222222222222222222");

    // The reader takes whatever follows a minus sign as a digit; such text is refused.
    for (auto* text : { R"({"vol": -x11111111111111111111111})", R"({"vol": -"1"})", R"({"vol": -})", "[-" })
        EXPECT_TRUE (PresetFormat::parseJson (text).isVoid()) << text;

    // Spaces between the minus sign and the digits still read as a negative number.
    EXPECT_EQ ((int) PresetFormat::parseJson (R"({"vol": -  5})")["vol"], -5);
}

TEST (PresetFormat, RecordEncoding)
{
    auto pumpkin = juce::JSON::parse (R"({"name": "Pumpkin Dream", "vol": 69, "ton": 65, "sus": 127,
                                          "tonBypass": 0, "tonLattice": 0, "adcL": 63, "adcR": 63,
                                          "adcLink": 1, "dacL": 111, "dacR": 111, "dacLink": 1})");
    // The program number 3 is stored in byte 0.
    const auto r = PresetFormat (pumpkin, {}).toPreset (3);

    EXPECT_EQ (r.bytes[0], 3);
    EXPECT_EQ (r.getName(), "Pumpkin Dream");
    EXPECT_EQ (r.bytes[14], 0);
    // Bytes 18 to 21 carry vol, ton, sus and the ADC gain, and byte 23 carries the switch bits.
    EXPECT_EQ (r.bytes[18], 69);
    EXPECT_EQ (r.bytes[19], 65);
    EXPECT_EQ (r.bytes[20], 127);
    EXPECT_EQ (r.bytes[21], 63);
    EXPECT_EQ (r.bytes[23], 0);
    EXPECT_EQ (r.bytes[24], 0);
    // dacL and dacR are 111 in the input, so no byte may hold 111.
    for (auto b : r.bytes)
        EXPECT_NE (b, 111) << "the DAC gains do not travel";

    struct Case
    {
        juce::String name;
        const char* onTheWire;
    };
    // Names are cut to 15 characters on the wire, and a character outside ASCII becomes a space,
    // so the é and the space after it give two spaces.
    const Case names[] = { // clang-format off
        { "Twenty characters!!!", "Twenty characte" },
        { juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 Fuzz")), "Caf  Fuzz" },
        { "", "" } };
    // clang-format on

    for (auto& c : names)
    {
        // An empty name is replaced by x, since an empty given name falls back to None; for it
        // only byte 16 is checked.
        const auto rec = PresetFormat (juce::var(), c.name.isEmpty() ? "x" : c.name).toPreset (0);
        if (c.name.isNotEmpty())
            EXPECT_EQ (rec.getName(), c.onTheWire);
        EXPECT_EQ (rec.bytes[16], 0) << "byte 16 is always zero";
    }

    auto switches = juce::JSON::parse (R"({"tonBypass": 1, "tonLattice": 5, "vol": 200})");
    // 0x85 has its top bit set and only the low seven bits, 0x05, are stored. tonLattice 5 clamps
    // to 1, so the switches byte is 0x01 | 0x10 = 0x11, and vol 200 gives 127.
    const auto s = PresetFormat (switches, "s").toPreset (0x85);
    EXPECT_EQ (s.bytes[23], 0x11);
    EXPECT_EQ (s.bytes[0], 0x05) << "every byte is 7-bit";
    EXPECT_EQ (s.bytes[18], 127) << "clamped, not masked";
}

TEST (PresetFormat, RecordDecoding)
{
    const auto r = recordWith ({ { 18, 10 }, { 19, 20 }, { 20, 30 }, { 21, 70 }, { 23, 0x11 }, { 24, 3 } });
    // The name is given, so it wins over the record's name bytes. Byte 21 fills both adcL and
    // adcR, byte 23 at 0x11 sets both switches, and the dac gains are not in the record and take
    // the default 63.
    const PresetFormat p (r, "Given");

    EXPECT_EQ (p.getName(), "Given");
    EXPECT_EQ (p.getIntValue ("vol"), 10);
    EXPECT_EQ (p.getIntValue ("ton"), 20);
    EXPECT_EQ (p.getIntValue ("sus"), 30);
    EXPECT_EQ (p.getIntValue ("adcL"), 70);
    EXPECT_EQ (p.getIntValue ("adcR"), 70);
    EXPECT_EQ (p.getIntValue ("tonBypass"), 1);
    EXPECT_EQ (p.getIntValue ("tonLattice"), 1);
    EXPECT_EQ (p.getIntValue ("adcLink"), 1);
    EXPECT_EQ (p.getIntValue ("dacL"), 63);
    EXPECT_EQ (p.getIntValue ("dacR"), 63);

    PRESET full;
    // Bytes 1 to 16 hold A to P, and all sixteen are read back as the name, though a written
    // record carries at most fifteen.
    for (int i = 1; i <= 16; ++i)
        full.bytes[i] = (juce::uint8) ('A' + i - 1);
    EXPECT_EQ (PresetFormat (full, {}).getName(), "ABCDEFGHIJKLMNOP") << "sixteen characters from the pedal";
}

TEST (PresetFormat, FileTextIsExact)
{
    // The name holds a quote, a backslash, an é and a character outside the basic plane, each
    // escaped its own way in the file text.
    const juce::String name (juce::CharPointer_UTF8 ("Say \"Caf\xc3\xa9\" \\ \xf0\x9f\x8e\xb8"));
    const PresetFormat p (juce::var(), name);

    const juce::String expected =
        "{\r\n"
        "  \"name\": \"Say \\\"Caf\\u00e9\\\" \\\\ \\ud83c\\udfb8\",\r\n"
        "  \"vol\": 63,\r\n  \"ton\": 63,\r\n  \"sus\": 63,\r\n  \"tonBypass\": 0,\r\n  \"tonLattice\": 0,\r\n"
        "  \"adcL\": 63,\r\n  \"adcR\": 63,\r\n  \"adcLink\": 1,\r\n  \"dacL\": 63,\r\n  \"dacR\": 63,\r\n"
        "  \"dacLink\": 1\r\n"
        "}";
    EXPECT_EQ (p.toFileText(), expected);

    // What is written reads back as the same preset.
    const PresetFormat back (PresetFormat::parseJson (p.toFileText()), {});
    EXPECT_EQ (back.getName(), name);
}

TEST (PresetFormat, SafeFileNames)
{
    // Slashes, backslashes, colons and tabs become underscores and leading dots are dropped. A
    // name left empty, only dots or only spaces becomes Untitled.
    const std::pair<const char*, const char*> cases[] = {
        // clang-format off
        { "Nice Lead", "Nice Lead" },
        { "../../../etc/passwd", "_.._.._etc_passwd" },
        { "..", "Untitled" },
        { ".hidden", "hidden" },
        { "a\\b/c:d", "a_b_c_d" },
        { "tab\there", "tab_here" },
        { "   ", "Untitled" },
        { "", "Untitled" } };
    // clang-format on

    for (auto [in, out] : cases)
        EXPECT_EQ (PresetFormat::toSafeFileName (in), out) << in;

    // Long names are cut to 100 characters.
    EXPECT_EQ (PresetFormat::toSafeFileName (juce::String::repeatedString ("x", 300)).length(), 100);
}

class PresetFileTest : public MessageThreadTest
{
};

TEST_F (PresetFileTest, AFailedWriteLeavesTheOldFileIntact)
{
    const auto file = home.getFolder().getChildFile ("Keep.mfp");
    ASSERT_TRUE (PresetFormat (juce::var(), "Keep").writeToFile (file));
    const auto before = file.loadFileAsString();

    // Writes beyond 64 bytes fail, even for root.
    rlimit previous {};
    // The current limits are kept so they can be put back whatever the write does.
    getrlimit (RLIMIT_FSIZE, &previous);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
    // turns the write into an ordinary failure.
    auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 64;
    setrlimit (RLIMIT_FSIZE, &small);

    // This preset's file text is longer than 64 bytes, so the write cannot complete.
    const bool written = PresetFormat (juce::var(), "A much longer preset name").writeToFile (file);

    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (written);
    EXPECT_EQ (file.loadFileAsString(), before);
    // A count of one also shows Keep.mfp itself was not removed by the failed write.
    EXPECT_EQ (home.getFolder().findChildFiles (juce::File::findFiles, false, "*").size(), 1)
        << "no temporary file is left behind";
}
