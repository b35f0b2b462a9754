// ZtStringEx conversions: numbers (with 32-bit saturation and the C locale
// under a decimal-comma process locale), hexadecimal, Base64, escapes,
// XML, substrings and trimming, Pascal strings, formatting and code pages
// (host, and Windows under Wine).

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "ReportCapture.h"
#include "ztstringex.h"
#include "zttrace.h"

namespace {

// Copies exactly GetLength() bytes from GetUTF8(), so each comparison checks the stored byte
// length as well as the bytes, instead of stopping at the first NUL.
std::string Bytes(const ZtStringEx& s)
{
    return std::string(s.GetUTF8(), s.GetLength());
}

// Keeps every trace text.
class TraceRecorder : public ZtTraceSink {
public:
    // Each call appends the text and its level at the same index, so texts[i] and levels[i] always
    // belong to the same trace; tests that inspect levels clear both vectors together.
    void Trace(const char* text, ZtUINT32 level) override
    {
        texts.push_back(text);
        levels.push_back(level);
    }
    // Concatenates every recorded text in arrival order; an empty result means nothing was traced
    // since the vectors were last cleared.
    std::string All() const
    {
        std::string all;
        for (const std::string& t : texts)
            all += t;
        return all;
    }
    std::vector<std::string> texts;
    std::vector<ZtUINT32> levels;
};

// The recorder is registered after the base setup and removed before the base teardown, so it only
// sees traces raised while a test body runs.
class ZtStringConvTest : public ReportCapture {
protected:
    void SetUp() override
    {
        ReportCapture::SetUp();
        AddTraceSink(&fTraces);
    }
    void TearDown() override
    {
        RemoveTraceSink(&fTraces);
        // Restores every locale category to C, so a decimal-comma LC_NUMERIC set by one test
        // cannot change number formatting in the tests that follow.
        setlocale(LC_ALL, "C");
        ReportCapture::TearDown();
    }

    // Switches LC_NUMERIC to a locale with a decimal comma, as the JVM does
    // for a German user. The locale is built into the machine directory
    // when the system has none installed. false when that cannot be done.
    static bool UseDecimalCommaLocale()
    {
#ifdef _WIN32  // Windows names its locales differently and needs no localedef
        // The result of setlocale is returned as is; no locale is built on Windows.
        return setlocale(LC_NUMERIC, "German_Germany.1252") != nullptr;
#else
        // An installed system locale is used directly, without touching LOCPATH.
        if (setlocale(LC_NUMERIC, "de_DE.UTF-8"))
            return true;
        // glibc remembers a failed lookup under a path, so the locale is
        // made before the path is first searched.
        const std::string dir = ztm::Machine::Get().Directory() + "/locale";
        // The compiled LC_NUMERIC file is the marker that a usable locale exists; its readability
        // decides both whether to build one and whether to give up.
        const std::string made = dir + "/de_DE.UTF-8/LC_NUMERIC";
        if (access(made.c_str(), R_OK) != 0) {
            const std::string command =
                "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
            // localedef exits non-zero for mere warnings: judge by the file.
            (void)system(command.c_str());
            if (access(made.c_str(), R_OK) != 0)
                return false;
        }
        // LOCPATH is set only once the locale files exist, overwriting any earlier value, and is
        // not restored by this helper; the setlocale call below then searches the machine
        // directory.
        setenv("LOCPATH", dir.c_str(), 1);
        return setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
#endif
    }

    // SetUp registers this member's address with the trace sinks, so it must stay in place for the
    // whole test.
    TraceRecorder fTraces;
};

// --- Numbers ----------------------------------------------------------------

TEST_F(ZtStringConvTest, ToIntAndToUInt_ReadAsStrtolWith32BitSaturation)
{
    // ToUInt gives negative input modulo 2^32: "-7" becomes 2^32 - 7 = 0xFFFFFFF9 and
    // "-2147483649" becomes 2^32 - 2147483649 = 2147483647, while ToInt saturates each
    // out-of-range value at INT32_MIN or INT32_MAX.
    struct Case {
        const char* text;
        ZtINT32 asInt;
        ZtUINT32 asUInt;
    } const cases[] = {
        {"", 0, 0},
        {"0x10", 16, 16},
        {"0X1f", 31, 31},
        {"010", 10, 10},  // Base 10, not octal.
        {" -7", -7, 0xFFFFFFF9u},
        {"\t+42abc", 42, 42},
        {"12 34", 12, 12},
        {"abc", 0, 0},
        {"0x", 0, 0},
        {"2147483647", 2147483647, 2147483647u},
        {"2147483648", 2147483647, 2147483648u},
        {"-2147483648", -2147483647 - 1, 2147483648u},
        {"-2147483649", -2147483647 - 1, 2147483647u},
        {"4294967295", 2147483647, 4294967295u},
        {"4294967296", 2147483647, 4294967295u},
        {"99999999999999999999", 2147483647, 4294967295u},
        {"-99999999999999999999", -2147483647 - 1, 4294967295u},
        {"0xFFFFFFFF", 2147483647, 0xFFFFFFFFu},
        {"0x100000000", 2147483647, 0xFFFFFFFFu},
        {"-1", -1, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        // Labels any failure with the input text, since every case runs in one loop.
        SCOPED_TRACE(c.text);
        const ZtStringEx s(c.text);
        EXPECT_EQ(c.asInt, s.ToInt());
        EXPECT_EQ(c.asUInt, s.ToUInt());
    }
}

TEST_F(ZtStringConvTest, Numbers_UseThePointUnderADecimalCommaLocale)
{
    // Skipping rather than failing keeps machines that lack both the German locale and localedef
    // from reporting a failure.
    if (!UseDecimalCommaLocale()) {
        GTEST_SKIP() << "no locale with a decimal comma can be made here";
    }
    // Confirms the switch took effect; without it the checks below would pass under the C locale
    // and prove nothing about locale independence.
    ASSERT_STREQ(",", localeconv()->decimal_point);

    struct Case {
        const char* text;
        float value;
    } const cases[] = {
        {"1.5", 1.5f}, {"-0.25", -0.25f}, {"1,5", 1.0f}, {"3", 3.0f}, {"2.5e2", 250.0f}, {"", 0.0f}, {"1.2.3", 1.2f},
    };
    // "1,5" reads as 1.0 because parsing stops at the comma, and "1.2.3" stops at its second
    // point, so ToFloat follows the C rules whatever LC_NUMERIC says.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FLOAT_EQ(c.value, ZtStringEx(c.text).ToFloat());
    }

    ZtStringEx s;
    // Format, FormatW and the float append must all write a point even though LC_NUMERIC now has a
    // decimal comma.
    EXPECT_TRUE(s.Format("%.2f|%g|%e", 1.5, 0.25, 1000.0));
    EXPECT_EQ("1.50|0.25|1.000000e+03", Bytes(s));
    s.FormatW(u"%.1f", 2.5);
    EXPECT_EQ("2.5", Bytes(s));
    ZtStringEx appended;
    appended += 0.5f;
    EXPECT_EQ("0.500000", Bytes(appended));
    // ToInt stops at the comma, so "-12,5" gives -12.
    EXPECT_EQ(-12, ZtStringEx("-12,5").ToInt());
}

TEST_F(ZtStringConvTest, ToBool_AcceptsTheCaseSensitiveWordsAndTracesOthers)
{
    // traced says whether a trace naming the rejected text is expected; the words are
    // case-sensitive, so "yes" is rejected while the empty string gives false silently.
    struct Case {
        const char* text;
        bool value;
        bool traced;
    } const cases[] = {
        {"True", true, false},   {"Yes", true, false}, {"Y", true, false},    {"T", true, false},  {"1", true, false},
        {"False", false, false}, {"No", false, false}, {"N", false, false},   {"F", false, false}, {"0", false, false},
        {"", false, false},      {"yes", false, true}, {"true", false, true}, {"2", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each case so that All() shows only this conversion's trace.
        fTraces.texts.clear();
        EXPECT_EQ(c.value, ZtStringEx(c.text).ToBool());
        if (c.traced) {
            EXPECT_EQ("Invalid Boolean Value: " + std::string(c.text) + ".", fTraces.All());
        } else {
            EXPECT_EQ("", fTraces.All());
        }
    }
}

TEST_F(ZtStringConvTest, ToBool_LongTextTraceStaysInItsBuffer)
{
    // A 1000-character input checks that the trace message is cut to its fixed buffer instead of
    // growing with the input.
    const std::string text(1000, 'x');
    EXPECT_FALSE(ZtStringEx(text.c_str()).ToBool());
    ASSERT_EQ(1u, fTraces.texts.size());
    EXPECT_EQ(259u, fTraces.texts[0].size());  // 260 bytes with the terminator.
    EXPECT_EQ(0u, fTraces.texts[0].find("Invalid Boolean Value: xxx"));
}

// --- Hexadecimal -------------------------------------------------------------

TEST_F(ZtStringConvTest, HexToUInt_StartRulesSuffixAndDigitLimit)
{
    // The three messages stand for distinct failures: no recognisable start, a non-hex character
    // among the digits, and more than eight digits.
    const char* const kNotUnderstood = "Attempting to convert a hex number I don't understand.\n";
    const char* const kBadChar = "Error attempting to convert hex number I don't understand\n";
    const char* const kTooMany = "Error attempting to convert hex number I don't understand (too many digits)\n";
    struct Case {
        const char* text;
        ZtUINT32 value;
        const char* trace;  // Expected in the traces, or null for none.
    } const cases[] = {
        {"", 0, nullptr},
        {"0x1F", 0x1F, nullptr},
        {"0X1f", 0x1F, nullptr},
        {"1f", 0x1F, nullptr},
        {"Ab", 0xAB, nullptr},
        {"#12", 0x12, nullptr},
        {"$ff", 0xFF, nullptr},  // Second character a letter a-f: starts at 1.
        {"FFh", 0xFF, nullptr},
        {"10H", 0x10, nullptr},
        {"ffffffff", 0xFFFFFFFF, nullptr},
        {"0x12345678", 0x12345678, nullptr},
        {"FFhx", 0, kBadChar},
        {"12 ", 0, kBadChar},
        {"xyz", 0, kNotUnderstood},
        {"$12", 0, kNotUnderstood},  // '$' before a digit is not a prefix.
        {"#x1", 0, kNotUnderstood},
        {"123456789", 0, kTooMany},
        {"0x0123456789", 0, kTooMany},
    };
    // Eight digits are the limit once any prefix or suffix is set aside: "ffffffff" and
    // "0x12345678" pass, while nine digits, or ten with a leading zero as in "0x0123456789", are
    // refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fTraces.texts.clear();
        fTraces.levels.clear();
        // Every failing case returns 0, and the first recorded trace carries the error level.
        EXPECT_EQ(c.value, ZtStringEx(c.text).HexToUInt());
        if (c.trace) {
            EXPECT_NE(std::string::npos, fTraces.All().find(c.trace)) << fTraces.All();
            ASSERT_FALSE(fTraces.levels.empty());
            EXPECT_EQ(kZtTraceError, fTraces.levels[0]);
        } else {
            EXPECT_EQ("", fTraces.All());
        }
    }
}

TEST_F(ZtStringConvTest, AppendHex_UpperCaseMostSignificantFirst)
{
    ZtStringEx s("x");
    // AppendHexDigit keeps only the low nibble, so 0x1C gives "C"; the byte, word and dword forms
    // zero-pad to 2, 4 and 8 digits, giving "0A", "BEEF" and "0123ABCD".
    s.AppendHexDigit(0x1C);
    s.AppendHexByte(0x0A);
    s.AppendHexWord(0xBEEF);
    s.AppendHexDWord(0x0123ABCD);
    EXPECT_EQ("xC0ABEEF0123ABCD", Bytes(s));
}

// --- Base64, escapes, XML ----------------------------------------------------

TEST_F(ZtStringConvTest, ToBase64_EncodesTheLowByteOfEachCharacter)
{
    // Each character contributes one byte, its low byte: "Ma" is 16 bits, which make three 6-bit
    // groups and one '=' of padding, and U+20AC contributes only 0xAC, encoded as "rA==".
    struct Case {
        const char* text;
        const char* base64;
    } const cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {"Many hands", "TWFueSBoYW5kcw=="},
        {"\xC3\xBF\xC3\xBE", "//4="},  // U+00FF U+00FE: bytes FF FE.
        {"\xE2\x82\xAC", "rA=="},      // U+20AC: low byte AC only.
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.base64, Bytes(ZtStringEx(c.text).ToBase64()));
    }
}

TEST_F(ZtStringConvTest, EscapeChars_EscapesSetAndPercentAndUnescapesBack)
{
    // A null set unescapes even when escape is true. Escaping writes '%' and four lower-case hex
    // digits and also escapes '%' itself, so "a b%" with set " " gives "a%0020b%0025". Unescaping
    // takes up to four hex digits, keeps a '%' with no digits, and turns "%41%4" into 'A' and
    // U+0004.
    struct Case {
        const char* text;
        bool escape;
        const ZtWCHAR* set;
        const char* result;
    } const cases[] = {
        {"a b%", true, u" ", "a%0020b%0025"},
        {"a%0020b%0025", false, nullptr, "a b%"},
        {"a%0020b%0025", true, nullptr, "a b%"},  // No set: unescape.
        {"100%", false, nullptr, "100%"},
        {"%zz", false, nullptr, "%zz"},
        {"%41%4", false, nullptr, "A\x04"},
        {"%00410", false, nullptr, "A0"},  // At most four digits.
        {"\xE2\x82\xAC;", true, u"\x20AC;", "%20ac%003b"},
        {"%20ac", false, nullptr, "\xE2\x82\xAC"},
        {"", true, u" ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZtStringEx s(c.text);
        s.EscapeChars(c.escape, c.set);
        EXPECT_EQ(c.result, Bytes(s));
    }
}

TEST_F(ZtStringConvTest, ToXML_EscapesMarkupAndLineControls)
{
    // Besides the five markup characters, '-' becomes &#x2D; so that no "--" reaches the output;
    // tab, LF and CR become numeric references, and the other controls below 0x20 are dropped.
    struct Case {
        const char* text;
        const char* xml;
    } const cases[] = {
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"it's > --", "it&apos;s &gt; &#x2D;&#x2D;"},
        {"\t\n\r", "&#x09;&#x0A;&#x0D;"},
        {"a\x01"
         "b\x1F",
         "ab"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.xml, Bytes(ZtStringEx(c.text).ToXML()));
    }
}

// A lead byte announces how many bytes follow; when they are not all
// 10xxxxxx the sequence is no character, and the byte behind it must still
// be escaped (a raw '<' or line feed would break the XML around the text).
TEST_F(ZtStringConvTest, ToXML_DropsSequencesWithBadContinuationBytes)
{
    // Each case pairs a lead byte that its continuation bytes fail with the escaped form of the
    // byte that broke the sequence.
    struct Case {
        const char* text;
        const char* xml;
    } const cases[] = {
        {"\xC2\x0A", "&#x0A;"},
        {"\xC2<b", "&lt;b"},
        {"a\xC2>", "a&gt;"},
        {"\xC2\"", "&quot;"},
        {"\xC2'", "&apos;"},
        {"\xC2&", "&amp;"},
        {"\xC2\x01x", "x"},
        {"\xE2\x82<", "&lt;"},
        {"\xE2\x0D\x82", "&#x0D;"},  // the stray 0x82 then ends the text, as before
        {"\xF0\x9F\x98&", "&amp;"},
        {"\xFC\x80\x80\x80\x80\t", "&#x09;"},
        {"\xC2\xC3\xA9", "\xC3\xA9"},
        // Well-formed sequences are copied as they are.
        {"\xC3\xA9<\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9&lt;\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const std::string xml = Bytes(ZtStringEx(c.text).ToXML());
        EXPECT_EQ(c.xml, xml);
        // Whatever the table expects, no raw control byte or markup character may appear in any
        // output.
        for (unsigned char b : xml)
            EXPECT_FALSE(b < 0x20 || b == '<' || b == '>' || b == '"' || b == '\'') << int(b);
    }
}

// --- Substrings, editing, trimming -------------------------------------------

TEST_F(ZtStringConvTest, LeftRightMid_CountCharactersNotBytes)
{
    // Left, Right and Mid count characters: Left(3) takes 'a', 'b' and the 2-byte é, four bytes in
    // all. Counts past the end clamp, and a start at or past the end gives an empty string.
    const ZtStringEx s(
        "ab\xC3\xA9"
        "d\xE2\x82\xAC"
        "f");  // a b é d € f
    EXPECT_EQ("ab\xC3\xA9", Bytes(s.Left(3)));
    EXPECT_EQ(
        "d\xE2\x82\xAC"
        "f",
        Bytes(s.Right(3)));
    EXPECT_EQ(
        "\xC3\xA9"
        "d\xE2\x82\xAC",
        Bytes(s.Mid(2, 3)));
    EXPECT_EQ(
        "\xE2\x82\xAC"
        "f",
        Bytes(s.Mid(4)));
    EXPECT_EQ("cde", Bytes(ZtStringEx("abcdef").Mid(2, 3)));
    EXPECT_EQ("abc", Bytes(ZtStringEx("abc").Right(10)));
    EXPECT_EQ("abc", Bytes(ZtStringEx("abc").Left(10)));
    EXPECT_TRUE(ZtStringEx("abc").Left(0).IsEmpty());
    EXPECT_TRUE(ZtStringEx("abc").Mid(3).IsEmpty());
    EXPECT_TRUE(ZtStringEx("abc").Mid(7, 2).IsEmpty());
    EXPECT_TRUE(ZtStringEx().Mid(0, 2).IsEmpty());
}

TEST_F(ZtStringConvTest, SetCharAt_InPlaceOrRebuilt)
{
    // ok is false for an index at or past the character count, and the text is then left as it
    // was.
    struct Case {
        const char* text;
        ZtUINT32 index;
        ZtWCHAR c;
        bool ok;
        const char* result;
    } const cases[] = {
        {"abc", 1, u'X', true, "aXc"},
        {"abc", 1, 0x00E9, true,
         "a\xC3\xA9"
         "c"},  // Grows.
        {"a\xE2\x82\xAC"
         "c",
         1, u'b', true, "abc"},  // Shrinks.
        {"a\xC3\xA9"
         "c",
         1, 0x00FC, true,
         "a\xC3\xBC"
         "c"},                     // Same size, in place.
        {"abc", 1, 0, true, "a"},  // One byte: the text ends.
        {"a\xC3\xA9"
         "c",
         1, 0, true, "ac"},  // Multi-byte: removed.
        {"abc", 3, u'X', false, "abc"},
        {"", 0, u'X', false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZtStringEx s(c.text);
        EXPECT_EQ(c.ok, s.SetCharAt(c.index, c.c));
        EXPECT_EQ(c.result, Bytes(s));
        // GetLength must match the bytes after every change, whether made in place or by
        // rebuilding.
        EXPECT_EQ(strlen(c.result), s.GetLength());
    }
}

TEST_F(ZtStringConvTest, Trimming_RemovesOnlyTheNamedCharacters)
{
    // TrimWhiteSpace returns the remaining character count: "  a b \r\n" loses its spaces, CR and
    // LF at both ends and keeps "a b", 3 characters.
    ZtStringEx s("  a b \r\n");
    EXPECT_EQ(3u, s.TrimWhiteSpace());
    EXPECT_EQ("a b", Bytes(s));
    s = "   ";
    EXPECT_EQ(0u, s.TrimWhiteSpace());
    EXPECT_EQ("", Bytes(s));
    s = "\v\fx\f";  // Vertical tab and form feed are not trimmed.
    EXPECT_EQ(4u, s.TrimWhiteSpace());

    // Trim sets are UTF-8 and matched by character: TrimLeft drops "-", "-" and "é" and returns 6,
    // the characters in "x-éyé-", and TrimRight then leaves "x-éy", 4 characters.
    s = "--\xC3\xA9x-\xC3\xA9y\xC3\xA9-";
    EXPECT_EQ(6u, s.TrimLeft("-\xC3\xA9"));
    EXPECT_EQ("x-\xC3\xA9y\xC3\xA9-", Bytes(s));
    EXPECT_EQ(4u, s.TrimRight("-\xC3\xA9"));
    EXPECT_EQ("x-\xC3\xA9y", Bytes(s));
    EXPECT_EQ(0u, s.TrimRight("x-y\xC3\xA9"));
    EXPECT_EQ("", Bytes(s));
}

TEST_F(ZtStringConvTest, ConvertLineEndings_EveryKindToTheMode)
{
    // LF followed by CR counts as two endings, so mode 0 turns "d\n\re" into "d\r\re". Mode 0
    // writes CR, 1 writes LF, 2 writes CRLF, and any other value removes every ending.
    const char* const text = "a\r\nb\rc\nd\n\re";
    struct Case {
        int mode;
        const char* result;
    } const cases[] = {
        {0, "a\rb\rc\rd\r\re"}, {1, "a\nb\nc\nd\n\ne"}, {2, "a\r\nb\r\nc\r\nd\r\n\r\ne"}, {3, "abcde"}, {-1, "abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ZtStringEx s(text);
        s.ConvertLineEndings(c.mode);
        EXPECT_EQ(c.result, Bytes(s));
        EXPECT_EQ(strlen(c.result), s.GetLength());
    }
}

TEST_F(ZtStringConvTest, AssignN_CountsCharactersOrUnits)
{
    // The count is in characters for UTF-8 input and in UTF-16 units for wide input, and the
    // return is the resulting byte length: two characters of "aébc" are 'a' and 'é', 3 bytes.
    ZtStringEx s;
    EXPECT_EQ(3u, s.AssignN("a\xC3\xA9"
                            "bc",
                            2));
    EXPECT_EQ("a\xC3\xA9", Bytes(s));
    EXPECT_EQ(2u, s.AssignN("ab", 10));
    EXPECT_EQ(0u, s.AssignN(static_cast<const char*>(nullptr), 3));
    EXPECT_EQ("", Bytes(s));
    EXPECT_EQ(4u, s.AssignN(u"\x20AC"
                            "xyz",
                            2));
    EXPECT_EQ(
        "\xE2\x82\xAC"
        "x",
        Bytes(s));
    const ZtUINT16 units[] = {'h', 'i', 0, 'x'};
    // The copy stops at the embedded 0 even though 4 units are allowed, so only "hi" is kept.
    EXPECT_EQ(2u, s.AssignN(units, 4));
    EXPECT_EQ("hi", Bytes(s));
    EXPECT_EQ(0u, s.AssignN(u"abc", 0));
    // Text inside the string itself.
    s = "hello";
    // The source points into the string's own buffer, so it must be read before that buffer is
    // replaced.
    s.AssignN(s.GetUTF8() + 1, 3);
    EXPECT_EQ("ell", Bytes(s));
}

// --- Pascal strings ----------------------------------------------------------

TEST_F(ZtStringConvTest, PascalStrings_LengthByteAndLimit)
{
    unsigned char counted[256];
    // The 0xEE fill marks bytes that were never written.
    memset(counted, 0xEE, sizeof counted);
    EXPECT_TRUE(ZtStringEx("abc").ToPascalString(counted));
    EXPECT_EQ(3, counted[0]);
    EXPECT_EQ(0, memcmp(counted + 1, "abc", 3));

    const std::string longText(300, 'q');
    // A 300-character text does not fit: ToPascalString returns false but still writes 255
    // characters with a length byte of 255; 255 characters succeed and 256 fail.
    EXPECT_FALSE(ZtStringEx(longText.c_str()).ToPascalString(counted));
    EXPECT_EQ(255, counted[0]);
    EXPECT_EQ('q', counted[255]);
    EXPECT_TRUE(ZtStringEx(std::string(255, 'r').c_str()).ToPascalString(counted));
    EXPECT_FALSE(ZtStringEx(std::string(256, 'r').c_str()).ToPascalString(counted));

    // CStringToPascal also cuts the text to 255 characters but reports success.
    EXPECT_TRUE(ZtStringEx::CStringToPascal(longText.c_str(), counted));
    EXPECT_EQ(255, counted[0]);
    EXPECT_TRUE(ZtStringEx::CStringToPascal("xy", counted));
    char text[256];
    // The 0x55 fill means only a written terminator lets "xy" compare equal.
    memset(text, 0x55, sizeof text);
    EXPECT_TRUE(ZtStringEx::PascalToCString(counted, text));
    EXPECT_STREQ("xy", text);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ZtStringConvTest, PascalStrings_NullBuffersTraceAndFail)
{
    // counted holds a valid two-character Pascal string, so in each call the null buffer is the
    // only cause of failure.
    unsigned char counted[256] = {2, 'o', 'k'};
    char text[256];
    Forget();
    EXPECT_FALSE(ZtStringEx("a").ToPascalString(nullptr));
    EXPECT_NE(std::string::npos, fTraces.All().find("Error! Null buffer sent!\n"));
    EXPECT_FALSE(ZtStringEx::CStringToPascal("a", nullptr));
    EXPECT_NE(std::string::npos, fTraces.All().find("Error! Null pascal buffer sent!\n"));
    EXPECT_FALSE(ZtStringEx::CStringToPascal(nullptr, counted));
    EXPECT_NE(std::string::npos, fTraces.All().find("Error! Null source buffer sent!\n"));
    EXPECT_FALSE(ZtStringEx::PascalToCString(counted, nullptr));
    EXPECT_NE(std::string::npos, fTraces.All().find("Error! Null destination buffer sent!\n"));
    EXPECT_FALSE(ZtStringEx::PascalToCString(nullptr, text));
    EXPECT_EQ(2, counted[0]);  // Untouched.
}

// --- Formatting --------------------------------------------------------------

TEST_F(ZtStringConvTest, Format_ConversionsFollowTheWindowsRuntime)
{
    // Passed to every case so that %S in Format and %s in FormatW have a wide string to read.
    const ZtWCHAR wide[] = u"w\x00E9";
    struct Case {
        std::string expected;
        bool (*run)(ZtStringEx&, const ZtWCHAR*);
    } const cases[] = {
        {"7 -3 42 ff FF 17",
         [](ZtStringEx& s, const ZtWCHAR*) { return s.Format("%d %i %u %x %X %o", 7, -3, 42u, 255u, 255u, 15u); }},
        {"[   5] [5   ] [00005] [+5]",
         [](ZtStringEx& s, const ZtWCHAR*) { return s.Format("[%4d] [%-4d] [%05d] [%+d]", 5, 5, 5, 5); }},
        {"[  ab] [ab  ]", [](ZtStringEx& s, const ZtWCHAR*) { return s.Format("[%*s] [%-*s]", 4, "ab", 4, "ab"); }},
        {"4294967295 -1", [](ZtStringEx& s, const ZtWCHAR*) { return s.Format("%lu %ld", 0xFFFFFFFFu, -1); }},
        {"12345678901 -2", [](ZtStringEx& s, const ZtWCHAR*) { return s.Format("%lld %I64d", 12345678901LL, -2LL); }},
        {"utf8 w\xC3\xA9 (null)",
         [](ZtStringEx& s, const ZtWCHAR* w) {
             // A null narrow string prints "(null)", and %S in Format reads wide text that comes
             // out as UTF-8.
             return s.Format("%s %S %s", "utf8", w, static_cast<const char*>(nullptr));
         }},
        {"abc|ab", [](ZtStringEx& s, const ZtWCHAR*) { return s.Format("%.5s|%.2s", "abc", "abc"); }},
        {"x\xC3\xA9|%|q", [](ZtStringEx& s, const ZtWCHAR*) { return s.Format("%c%C|%%|%hc", 'x', 0xE9, 'q'); }},
        {"w\xC3\xA9 utf8 w", [](ZtStringEx& s, const ZtWCHAR* w) { return s.FormatW(u"%s %S %.1s", w, "utf8", w); }},
        {"-5 65535 \xC3\xA9",
         [](ZtStringEx& s, const ZtWCHAR*) { return s.FormatW(u"%hd %hu %c", 0xFFFB, 0xFFFF, 0xE9); }},
        {"1.50", [](ZtStringEx& s, const ZtWCHAR*) { return s.Format("%.2f", 1.5); }},
        {"done", [](ZtStringEx& s, const ZtWCHAR*) { return s.Format("done"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each case starts from "old", which checks that Format replaces the content rather than
        // appending to it.
        ZtStringEx s("old");
        EXPECT_TRUE(c.run(s, wide));
        EXPECT_EQ(c.expected, Bytes(s));
    }
    ZtStringEx p;
    p.Format("%p", reinterpret_cast<void*>(uintptr_t(0xABC)));
    // %p prints upper-case hex padded to twice the pointer size: with 8-byte pointers that is 16
    // digits, 13 zeros and then "ABC".
    EXPECT_EQ(std::string(sizeof(void*) * 2 - 3, '0') + "ABC", Bytes(p));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ZtStringConvTest, Format_ArgumentMayBeTheStringItself)
{
    ZtStringEx s("abc");
    // Both arguments point into the buffer that Format rewrites, so they must be read before the
    // old text is released.
    EXPECT_TRUE(s.Format("<%s|%s>", s.GetUTF8(), s.GetUTF8()));
    EXPECT_EQ("<abc|abc>", Bytes(s));
}

TEST_F(ZtStringConvTest, Format_WithOneStringArgumentGoesThroughWideText)
{
    ZtStringEx s;
    // The %d has no argument, so only the part before it is checked.
    EXPECT_TRUE(s.Format("[%s] %d%%", "\xC3\xA9t\xC3\xA9"));  // The %d reads nothing useful but must not crash.
    EXPECT_EQ(0u, Bytes(s).find("[\xC3\xA9t\xC3\xA9] "));
    EXPECT_TRUE(s.Format("name: %s", "x"));
    EXPECT_EQ("name: x", Bytes(s));
}

TEST_F(ZtStringConvTest, Format_OverflowLeavesEmptyAndReports)
{
    // The room is the format's length + 1023 bytes.
    const std::string fits(1023 + 2, 'f');
    ZtStringEx s("old");
    // With the 2-byte format "%s" the room is 2 + 1023 = 1025, so 1025 characters fit and 1026 do
    // not.
    EXPECT_TRUE(s.Format("%s", fits.c_str(), 0));
    EXPECT_EQ(fits.size(), s.GetLength());
    EXPECT_TRUE(Reports().empty());

    const std::string tooLong(1023 + 3, 'f');
    s = "old";
    // On overflow Format returns false, empties the string and raises one report.
    EXPECT_FALSE(s.Format("%s", tooLong.c_str(), 0));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(1u, CountReports("_vsnwprintf buffer overflow"));

    Forget();
    s = "old";
    // FormatW's room is derived from the 2-unit format in the same way, so 1100 wide characters
    // overflow it.
    EXPECT_FALSE(s.FormatW(u"%s", reinterpret_cast<const ZtWCHAR*>(std::u16string(1100, u'w').c_str())));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(1u, CountReports("_vsnwprintf buffer overflow"));
}

// --- Wide text and code pages ------------------------------------------------

TEST_F(ZtStringConvTest, ToUTF16_CountPlusOneUnitsTerminated)
{
    const ZtStringEx s("a\xC3\xA9\xE2\x82\xAC");
    // The array holds one unit per character plus a terminator and is released with FreeUTF16; an
    // empty string still yields a terminated array, not null.
    ZtWCHAR* wide = s.ToUTF16();
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(std::u16string(u"a\x00E9\x20AC"), std::u16string(wide));
    ZtStringEx::FreeUTF16(wide);
    wide = ZtStringEx().ToUTF16();
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(0, wide[0]);
    ZtStringEx::FreeUTF16(wide);
}

TEST_F(ZtStringConvTest, CodePages_RoundTripThroughTheSystemConversions)
{
    const ZtStringEx text(
        "\xE2\x82\xAC"
        "5 caf\xC3\xA9");  // "€5 café"
    // Under code page 1252, € becomes 0x80 and é becomes 0xE9; FromCodePage must turn these back
    // into the same UTF-8, and the array is released with FreeCodePageString.
    char* cp1252 = text.ToCodePage(1252);
    ASSERT_NE(nullptr, cp1252);
    EXPECT_STREQ(
        "\x80"
        "5 caf\xE9",
        cp1252);
    EXPECT_EQ(Bytes(text), Bytes(ZtStringEx::FromCodePage(cp1252, 1252)));
    ZtStringEx::FreeCodePageString(cp1252);

    char* utf8 = text.ToCodePage(65001);
    ASSERT_NE(nullptr, utf8);
    EXPECT_EQ(Bytes(text), std::string(utf8));
    ZtStringEx::FreeCodePageString(utf8);

#ifndef _WIN32  // host only: a process cannot change the system's ANSI code page
    // CP_ACP follows the machine: ISO 8859-1 has no euro sign.
    ztm::Machine::Get().SetAnsiCodePage(28591);
    char* acp = text.ToCodePage(0);
    ASSERT_NE(nullptr, acp);
    EXPECT_STREQ("?5 caf\xE9", acp);
    ZtStringEx::FreeCodePageString(acp);
    EXPECT_EQ("\xC2\x80", Bytes(ZtStringEx::FromCodePage("\x80", 0)));
#endif

    // A null text, or a code page the conversions do not know, gives an empty string from
    // FromCodePage and null from ToCodePage.
    EXPECT_TRUE(ZtStringEx::FromCodePage(nullptr, 1252).IsEmpty());
    EXPECT_TRUE(ZtStringEx::FromCodePage("abc", 12345).IsEmpty());
    EXPECT_EQ(nullptr, text.ToCodePage(12345));
}

}  // namespace
