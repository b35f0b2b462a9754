// ZtVersionTest.cpp (host only): packing, ordering and text forms of
// ZtVersion, including the versions that device replies and driver
// version texts produce.
#include <gtest/gtest.h>

#include <ztversion.h>

#include <climits>
#include <cstring>

namespace {

struct SetCase {
    uint8_t major, tens, units, build;
    char letter;
    uint32_t packed;
};

TEST(ZtVersion, Set_PacksPartsAndFoldsLetter)
{
    const SetCase cases[] = {
        {2, 0, 8, 9, 'a', 0x02080961},
        {2, 0, 8, 9, 'A', 0x02080961},  // upper case folds
        {2, 0, 8, 9, 'Z', 0x0208097A},
        {2, 0, 8, 9, 'z', 0x0208097A},
        {2, 0, 8, 9, '1', 0x02080900},  // a digit is no letter
        {2, 0, 8, 9, 0, 0x02080900},
        {2, 0, 8, 9, '{', 0x02080900},         // just past 'z'
        {2, 0, 8, 9, '`', 0x02080900},         // just before 'a'
        {2, 0, 8, 9, char(0xE1), 0x02080900},  // a byte above 127
        {4, 1, 8, 0, 0, 0x04180000},
        {255, 9, 9, 255, 'z', 0xFF99FF7A},
        // Unmasked fields: tens 16 spills into the major number, units 16
        // into the tens digit (OR-ed, so major 2 becomes 3).
        {2, 16, 0, 0, 0, 0x03000000},
        {1, 0, 16, 0, 0, 0x01100000},
    };
    for (const SetCase& c : cases) {
        ZtVersion v;
        v.Set(c.major, c.tens, c.units, c.build, c.letter);
        EXPECT_EQ(c.packed, v.GetValue())
            << int(c.major) << "." << int(c.tens) << int(c.units) << "." << int(c.build) << " letter " << int(c.letter);
        EXPECT_EQ(c.packed, ZtVersion(c.major, c.tens, c.units, c.build, c.letter).GetValue());
    }
}

TEST(ZtVersion, Set_ReplacesPreviousValue)
{
    ZtVersion v(0xFFFFFFFFu);
    v.Set(1, 0, 0, 0, 0);
    EXPECT_EQ(0x01000000u, v.GetValue());
}

TEST(ZtVersion, PackedConstructorKeepsWordUnchecked)
{
    EXPECT_EQ(0xFFFFFFFFu, ZtVersion(ZtVersion::kUnknown).GetValue());
    EXPECT_EQ(0x0208FF21u, ZtVersion(0x0208FF21u).GetValue());  // '!' kept as stored
    EXPECT_EQ(0u, ZtVersion().GetValue());
}

TEST(ZtVersion, ComparesAsUnsignedWords)
{
    const ZtVersion plain(0x02080900u), lettered(0x02080961u), unknown(ZtVersion::kUnknown);
    EXPECT_TRUE(plain < lettered);  // no letter orders before 'a'
    EXPECT_FALSE(lettered < plain);
    EXPECT_TRUE(unknown > lettered);  // unsigned: the unknown value is highest
    EXPECT_TRUE(ZtVersion(0x80000000u) > ZtVersion(0x7FFFFFFFu));
    EXPECT_TRUE(lettered <= ZtVersion(0x02080961u));
    EXPECT_FALSE(lettered < ZtVersion(0x02080961u));
    EXPECT_TRUE(lettered == ZtVersion(2, 0, 8, 9, 'a'));
    EXPECT_TRUE(lettered != plain);
    // Order of fields: major, tens, units, build, letter.
    EXPECT_TRUE(ZtVersion(1, 9, 9, 255, 'z') < ZtVersion(2, 0, 0, 0, 0));
    EXPECT_TRUE(ZtVersion(2, 0, 9, 255, 'z') < ZtVersion(2, 1, 0, 0, 0));
    EXPECT_TRUE(ZtVersion(2, 0, 8, 255, 0) < ZtVersion(2, 0, 9, 0, 0));
}

struct FormatCase {
    uint32_t packed;
    uint32_t style;
    const char* text;
};

TEST(ZtVersion, FormatVersion_Styles)
{
    const FormatCase cases[] = {
        {0x02080961, 6, "2.8.9.1"},
        {0x02080900, 6, "2.8.9.0"},
        {0x02080962, 6, "2.8.9.2"},
        {0x02080961, 5, "2.0.8"},
        {0x0A000000, 5, "10.0.0"},
        {0x04180000, 2, "4.18.0"},
        {0x02080961, 2, "2.08.9a"},
        {0x02080961, 7, "2.08.9a"},  // unknown styles never shorten
        {0x02080961, 99, "2.08.9a"},
        {0x02080000, 0, "2.08"},
        {0x02080900, 0, "2.08.9"},
        {0x02080061, 0, "2.08a"},
        {0x02080961, 1, "2.08a"},
        {0x02080900, 1, "2.08"},
        {0x02080961, 3, "2.08.9a"},
        {0x02080061, 3, "2.08.0a"},
        {0x02080900, 3, "2.08"},
        {0x02080061, 4, "2.08.0a"},
        {0x02080000, 4, "2.08"},
        {0x02080900, 4, "2.08.9"},
        // Multi-digit major number and build: the short text still ends
        // behind the units digit.
        {0xFF99FF7A, 1, "255.99z"},
        {0x0C350000, 0, "12.35"},
        {0x01017B00, 2, "1.01.123"},
    };
    for (const FormatCase& c : cases) {
        char text[ZtVersion::kFormatBytes];
        memset(text, 'x', sizeof(text));
        EXPECT_EQ(c.packed, ZtVersion(c.packed).FormatVersion(text, c.style));
        EXPECT_STREQ(c.text, text) << std::hex << c.packed << " style " << std::dec << c.style;
    }
}

TEST(ZtVersion, FormatVersion_LongestTextsFitSixteenBytes)
{
    // Every field at its widest: style 6 with a raw letter byte gives 15
    // characters; the other styles less.
    const uint32_t widest[] = {0xFFFFFF01u, 0xFFFFFFFFu, 0xFFFFFF00u};
    for (uint32_t packed : widest) {
        for (uint32_t style = 0; style <= 7; ++style) {
            char text[ZtVersion::kFormatBytes + 4];
            memset(text, 'x', sizeof(text));
            ZtVersion(packed).FormatVersion(text, style);
            EXPECT_LT(strlen(text), size_t(ZtVersion::kFormatBytes));
            for (size_t i = ZtVersion::kFormatBytes; i < sizeof(text); ++i)
                EXPECT_EQ('x', text[i]) << "style " << style << " wrote past 16 bytes";
        }
    }
    char text[ZtVersion::kFormatBytes];
    ZtVersion(0xFFFFFF01u).FormatVersion(text, 6);
    EXPECT_STREQ("255.165.255.-95", text);
}

TEST(ZtVersion, FormatVersion_NullTextReturnsValue)
{
    EXPECT_EQ(0x02080961u, ZtVersion(0x02080961u).FormatVersion(nullptr, 6));
}

struct FourPartCase {
    uint32_t a, b, c;
    int32_t d;
    uint32_t packed;
};

TEST(ZtVersion, FromFourPart_DriverVersionTexts)
{
    const FourPartCase cases[] = {
        {2, 8, 9, 1, 0x02080961},       {2, 8, 9, 0, 0x02080900},
        {2, 8, 9, -3, 0x02080900},      {2, 8, 9, 2, 0x02080962},
        {2, 8, 9, 26, 0x0208097A},      {2, 8, 9, 27, 0x02080900},      // past 'z': no letter
        {2, 8, 9, 1000, 0x02080900},                                    // must not wrap round into a letter
        {2, 8, 9, INT_MAX, 0x02080900}, {1, 12, 0x1FF, 0, 0x0112FF00},  // build keeps its low byte
        {5, 0, 0, 0, 0x05000000},
    };
    for (const FourPartCase& c : cases) {
        EXPECT_EQ(c.packed, ZtVersion::FromFourPart(c.a, c.b, c.c, c.d).GetValue())
            << c.a << "." << c.b << "." << c.c << "." << c.d;
    }
}

// The versions that the MIDI identity replies of the maker's devices give:
// three ASCII digits with the letter byte behind, or raw numbers with a
// letter position 1..0x40.
TEST(ZtVersion, IdentityReplyExamples)
{
    // Digits "104" with letter byte 0x20: the space is no letter.
    EXPECT_EQ(0x01040000u, ZtVersion('1' - 0x30, '0' - 0x30, '4' - 0x30, 0, 0x20).GetValue());
    // Raw bytes 01 05 03 with letter position 2: 1.53b.
    EXPECT_EQ(0x01530062u, ZtVersion(1, 5, 3, 0, char(2 + 0x60)).GetValue());
    // The two guitar firmware versions that rename a family-7 product.
    EXPECT_EQ(0x01120062u, ZtVersion(1, 1, 2, 0, 'b').GetValue());
    EXPECT_EQ(0x01140062u, ZtVersion(1, 1, 4, 0, 'B').GetValue());
    // The unit firmware threshold of the pairing step is 2.03.
    EXPECT_TRUE(ZtVersion(2, 0, 3, 0, 'a') > ZtVersion(0x02030000u));
    EXPECT_FALSE(ZtVersion(2, 0, 3, 0, 0) > ZtVersion(0x02030000u));
}

}  // namespace
