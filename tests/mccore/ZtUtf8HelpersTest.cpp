// UTF-8 helpers: sequence lengths and values, encoding, counting, both
// conversions' bounds, and stepping through text (host only).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ReportCapture.h"
#include "ztutf8helpers.h"

namespace {

// Adds only report capture, so tests can check which calls raise reports.
class ZtUtf8HelpersTest : public ReportCapture {};

}  // namespace

// The lead byte alone sets the length, from 1 to 6 bytes. An invalid lead byte, or a sequence cut
// short by the terminator, gives length 0 and value 0.
TEST_F(ZtUtf8HelpersTest, Decode_LengthAndValueByLeadByte)
{
    struct Case {
        const char* bytes;
        ZtUINT32 length;
        ZtWCHAR value;
    };
    const Case cases[] = {
        {"A", 1, u'A'},
        {"\x7F", 1, 0x7F},
        {"\xC3\xA9", 2, 0x00E9},
        {"\xC1\x81", 2, u'A'},  // Overlong forms decode as they stand.
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, 0xF600},  // U+1F600 kept to 16 bits.
        {"\xF8\x80\x80\x81\x81", 5, 0x0041},
        {"\xFC\x80\x80\x80\x81\xBF", 6, 0x007F},
        {"\xC3\x41", 2, 0x00C1},  // Following bytes are not tested for 10xxxxxx.
        {"\x80", 0, 0},
        {"\xBF", 0, 0},
        {"\xFE", 0, 0},
        {"\xFF", 0, 0},
        // Cut short by the terminator: like an invalid lead byte.
        {"\xC3", 0, 0},
        {"\xE2\x82", 0, 0},
        {"\xFC\x80\x80\x80\x80", 0, 0},
    };
    for (const Case& c : cases) {
        // Starts at 99, so the check shows DecodeUTF8Char always writes the length, 0 included.
        ZtUINT32 length = 99;
        EXPECT_EQ(DecodeUTF8Char(c.bytes, &length), c.value) << std::string(c.bytes);
        EXPECT_EQ(length, c.length) << std::string(c.bytes);
        // GetUTF8CharLength must agree with the length that decoding reports.
        EXPECT_EQ(GetUTF8CharLength(c.bytes), c.length) << std::string(c.bytes);
    }
    // A null pointer decodes to 0 and still sets the length to 0.
    ZtUINT32 length = 99;
    EXPECT_EQ(DecodeUTF8Char(nullptr, &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(GetUTF8CharLength(nullptr), 0u);
}

// The cases sit at the size boundaries: 0x7F takes 1 byte, 0x80 and 0x7FF take 2, 0x800 to 0xFFFF
// take 3. A 4-byte buffer holds the largest encoding.
TEST_F(ZtUtf8HelpersTest, Encode_SizesAtEachBoundary)
{
    struct Case {
        ZtWCHAR unit;
        const char* bytes;
    };
    const Case cases[] = {
        {0x0041, "A"},
        {0x007F, "\x7F"},
        {0x0080, "\xC2\x80"},
        {0x07FF, "\xDF\xBF"},
        {0x0800, "\xE0\xA0\x80"},
        {0xD83D, "\xED\xA0\xBD"},  // A surrogate half on its own.
        {0xFFFF, "\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        char out[4] = {0, 0, 0, 0};
        // The returned pointer is the byte just behind the last one written, so calls can be
        // chained to write a string.
        char* behind = EncodeUTF8Char(c.unit, out);
        const size_t size = strlen(c.bytes);
        EXPECT_EQ(behind, out + size) << c.unit;
        EXPECT_EQ(std::string(out, size), c.bytes) << c.unit;
        EXPECT_EQ(GetUTF8CharSize(c.unit), size) << c.unit;
        ZtUINT32 length = 0;
        // Decoding the written bytes gives back the same unit, even for a lone surrogate half.
        EXPECT_EQ(DecodeUTF8Char(out, &length), c.unit);  // Round trip.
    }
    // A null destination writes nothing and returns null.
    EXPECT_EQ(EncodeUTF8Char(u'A', nullptr), nullptr);
}

TEST_F(ZtUtf8HelpersTest, LengthsAndCounts)
{
    // Counts UTF-8 bytes for UTF-16 text: 1 + 2 + 3 = 6.
    EXPECT_EQ(GetUTF8Length(u"a\u00E9\u20AC"), 6u);
    EXPECT_EQ(GetUTF8Length(u""), 0u);
    EXPECT_EQ(GetUTF8Length(nullptr), 0u);

    // Counts sequences, not bytes: 10 bytes of 1, 2, 3 and 4 bytes give 4 characters.
    EXPECT_EQ(CountUTF8Chars("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
    EXPECT_EQ(CountUTF8Chars(""), 0u);
    EXPECT_EQ(CountUTF8Chars(nullptr), 0u);
    EXPECT_TRUE(Reports().empty());

    // Counting stops at an invalid sequence and reports it.
    EXPECT_EQ(CountUTF8Chars("ab\xFF"
                             "cd"),
              2u);
    // A sequence cut short by the terminator also stops the count after 2 and reports.
    EXPECT_EQ(CountUTF8Chars("ab\xE2\x82"), 2u);
    // One report per invalid call.
    EXPECT_EQ(CountReports("Invalid UTF-8 string."), 2u);
    ASSERT_FALSE(Reports().empty());
    // The report text includes the failed condition.
    EXPECT_NE(Reports()[0].find("charLen != 0"), std::string::npos);
}

// The capacity is in units and includes the terminator. Capacity 3 fits "a" and é plus the NUL,
// and capacity 1 fits only the NUL.
TEST_F(ZtUtf8HelpersTest, UTF8ToUTF16_StopsAtCapacityOrInvalid)
{
    struct Case {
        const char* text;
        ZtUINT32 capacity;
        std::u16string units;
    };
    const Case cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC", 1, u""},
        {"a\xC3\xA9\xE2\x82\xAC", 2, u"a"},
        {"a\xC3\xA9\xE2\x82\xAC", 3, u"a\u00E9"},
        {"a\xC3\xA9\xE2\x82\xAC", 4, u"a\u00E9\u20AC"},
        {"a\xC3\xA9\xE2\x82\xAC", 9, u"a\u00E9\u20AC"},
        {"ab\xFF"
         "cd",
         9, u"ab"},
        {"ab\xC3", 9, u"ab"},
        {nullptr, 4, u""},
    };
    for (const Case& c : cases) {
        // Exactly capacity units, so a write past them is caught.
        std::unique_ptr<ZtWCHAR[]> out(new ZtWCHAR[c.capacity]);
        const ZtUINT32 written = UTF8ToUTF16(c.text, out.get(), c.capacity);
        EXPECT_EQ(written, c.units.size()) << c.capacity;
        // Building the string relies on the terminator being written, even when no unit fits.
        EXPECT_EQ(std::u16string(out.get()), c.units) << c.capacity;
    }
    // A null destination converts nothing and returns 0.
    EXPECT_EQ(UTF8ToUTF16("a", nullptr, 4), 0u);
}

// Whole sequences only, and the NUL always fits: the destination is a heap
// block of exactly capacity bytes.
TEST_F(ZtUtf8HelpersTest, UTF16ToUTF8_NeverWritesPastDestination)
{
    const ZtWCHAR* text = u"a\u00E9\u20AC";
    struct Case {
        ZtUINT32 capacity;
        const char* bytes;
    };
    const Case cases[] = {
        {1, ""},
        {2, "a"},
        {3, "a"},  // é needs 2 bytes plus the NUL.
        {4, "a\xC3\xA9"},
        {5, "a\xC3\xA9"},
        {6, "a\xC3\xA9"},
        {7, "a\xC3\xA9\xE2\x82\xAC"},
        {8, "a\xC3\xA9\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char[]> out(new char[c.capacity]);
        const ZtUINT32 written = UTF16ToUTF8(text, out.get(), c.capacity);
        EXPECT_EQ(written, strlen(c.bytes)) << c.capacity;
        EXPECT_STREQ(out.get(), c.bytes) << c.capacity;
    }
    // Prefilled with 'x' to show that a null text still writes the terminator.
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(UTF16ToUTF8(nullptr, out, 4), 0u);
    EXPECT_STREQ(out, "");
    // A null destination writes nothing and returns 0.
    EXPECT_EQ(UTF16ToUTF8(text, nullptr, 4), 0u);
}

// The index counts characters. Index 3 is the terminator's position (offset 6); past it the result
// is null. Offsets 0, 1 and 3 are where the 1-, 2- and 3-byte sequences start.
TEST_F(ZtUtf8HelpersTest, GetUTF8CharPtr_ByCharacterIndex)
{
    const char* text = "a\xC3\xA9\xE2\x82\xAC";
    struct Case {
        ZtUINT32 index;
        int offset;
    };  // -1: null.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, -1}, {100, -1}};
    for (const Case& c : cases) {
        const char* p = GetUTF8CharPtr(text, c.index);
        if (c.offset < 0) {
            EXPECT_EQ(p, nullptr) << c.index;
        } else {
            EXPECT_EQ(p, text + c.offset) << c.index;
        }
    }
    EXPECT_EQ(GetUTF8CharPtr(static_cast<const char*>(nullptr), 0), nullptr);
    // Walking stops at the invalid byte, so index 2 is never reached.
    EXPECT_EQ(GetUTF8CharPtr("a\xFF"
                             "b",
                             2),
              nullptr);  // Ends at the invalid byte.
    // A truncated sequence ends the walk just as an invalid byte does.
    EXPECT_EQ(GetUTF8CharPtr("a\xC3", 2), nullptr);
}

TEST_F(ZtUtf8HelpersTest, NextUTF8Char_StepsWholeSequences)
{
    const char* text = "a\xC3\xA9\xE2\x82\xAC";
    // Each step adds the lead byte's sequence length.
    EXPECT_EQ(NextUTF8Char(text), text + 1);
    EXPECT_EQ(NextUTF8Char(text + 1), text + 3);
    EXPECT_EQ(NextUTF8Char(text + 3), text + 6);
    EXPECT_EQ(NextUTF8Char(text + 6), nullptr);  // Never past the terminator.
    EXPECT_EQ(NextUTF8Char(text + 2), nullptr);  // A continuation byte.
    EXPECT_EQ(NextUTF8Char(nullptr), nullptr);
    // A sequence cut short by the terminator gives null rather than a pointer inside it.
    EXPECT_EQ(NextUTF8Char("\xE2\x82"), nullptr);
}

TEST_F(ZtUtf8HelpersTest, PrevUTF8Char_Table)
{
    const char* text = "a\xC3\xA9\xE2\x82\xAC";  // a é €
    const char* bad = "\xFF\x80";
    const char* stray = "a\x80";
    // The 0x41 after 0xC3 is taken as part of a 2-byte sequence because following bytes are not
    // checked, so lax + 1 lies inside it.
    const char* lax = "\xC3\x41\x42";  // A lax 2-byte sequence, then 'B'.
    struct Case {
        const char* name;
        const char* pos;
        const char* start;
        const char* result;
    };
    const Case cases[] = {
        {"from 2-byte to ASCII", text + 1, text, text},
        {"from 3-byte to 2-byte", text + 3, text, text + 1},
        {"from terminator", text + 6, text, text + 3},
        {"at start", text, text, nullptr},
        {"before start", text, text + 1, nullptr},
        {"lead too long for the distance", text + 2, text, nullptr},
        {"walks past start", text + 3, text + 2, nullptr},
        {"0xFF", bad + 2, bad, nullptr},
        // Positions the forward walk never reaches have no previous one.
        {"behind an invalid byte", stray + 2, stray, nullptr},
        {"from behind a lax sequence", lax + 2, lax, lax},
        {"inside a lax sequence", lax + 1, lax, nullptr},
        {"from the terminator behind a lax sequence", lax + 3, lax, lax + 2},
        {"null position", nullptr, text, nullptr},
        {"null start", text + 1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The result must be the start of the sequence just before pos, found from start. It is
        // null whenever pos is not past start or is not a boundary that the forward walk reaches.
        EXPECT_EQ(PrevUTF8Char(c.pos, c.start), c.result) << c.name;
    }
}
