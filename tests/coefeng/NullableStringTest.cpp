// The nullable string of the XML element tree: null against empty, equality
// with either null, formatting of any length, substrings (host only).
#include "NullableString.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace {

TEST(NullableStringTest, NullOnlyFromNothingOrANullPointer)
{
    const char* const kNull = nullptr;
    struct Case {
        const char* what;
        NullableString s;
        bool isNull;
        const char* text;  // CString()
    } const cases[] = {
        {"constructed empty", NullableString(), true, nullptr},
        {"from a null pointer", NullableString(kNull), true, nullptr},
        {"from \"\"", NullableString(""), false, ""},
        {"from a std::string", NullableString(std::string()), false, ""},
        {"from \"ab\"", NullableString("ab"), false, "ab"},
        {"null, then a character", NullableString() += 'x', false, "x"},
        {"\"ab\", then a null pointer", NullableString("ab") = kNull, true, nullptr},
        {"formatted", NullableString().Format("%d", 7), false, "7"},
        {"formatted empty", NullableString().Format("%s", ""), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.s.IsNull(), c.isNull);
        if (c.text)
            EXPECT_STREQ(c.s.CString(), c.text);
        else
            EXPECT_EQ(c.s.CString(), nullptr);
        // Assigning another copies null-ness too.
        NullableString copy("old");
        copy = c.s;
        EXPECT_EQ(copy.IsNull(), c.isNull);
    }
}

TEST(NullableStringTest, Equals_NullMatchesOnlyNull)
{
    const char* const kNull = nullptr;
    struct Case {
        NullableString s;
        const char* other;
        bool equal;
    } const cases[] = {
        {NullableString(), kNull, true},
        {NullableString(), "", false},
        {NullableString(), "a", false},
        {NullableString(""), kNull, false},
        {NullableString(""), "", true},
        {NullableString("abc"), "abc", true},
        {NullableString("abc"), "abd", false},
        {NullableString("abc"), "ab", false},
        {NullableString("ab") += '\0', "ab", false},  // byte-wise: the NUL counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.s.IsNull() ? "(null)" : c.s.CString()) + " vs " + (c.other ? c.other : "(null)"));
        EXPECT_EQ(c.s.Equals(c.other), c.equal);
        EXPECT_EQ(c.s.NotEquals(c.other), !c.equal);
    }
}

// The text of a format may be longer than any fixed buffer: a long string
// argument or a float's integer digits. It comes out whole (and under the
// sanitizers nothing is written past a buffer).
TEST(NullableStringTest, Format_TextOfAnyLengthComesOutWhole)
{
    const std::string longText(10000, 'x');
    NullableString s;
    s.Format("<%s|%d>", longText.c_str(), -42);
    EXPECT_EQ(s.Length(), longText.size() + 6);
    EXPECT_EQ(std::string(s.CString()), "<" + longText + "|-42>");

    s.Format("%f", double(-FLT_MAX));
    EXPECT_STREQ(s.CString(), "-340282346638528859811704183484516925440.000000");
    s.Format("%f", DBL_MAX);
    EXPECT_EQ(s.Length(), 316u);  // 309 digits, the point and six decimals
}

TEST(NullableStringTest, Substring_ClampedAndNeverNull)
{
    const NullableString s("abcdef");
    EXPECT_STREQ(s.Substring(2, 3).CString(), "cde");
    EXPECT_STREQ(s.Substring(4, 10).CString(), "ef");
    EXPECT_STREQ(s.Substring(6, 1).CString(), "");
    EXPECT_STREQ(s.Substring(99, 1).CString(), "");
    EXPECT_FALSE(NullableString().Substring(0, 5).IsNull());
}

}  // namespace
