// CodePageTest.cpp (host, and Windows under Wine): MultiByteToWideChar, WideCharToMultiByte
// and the machine's ANSI code page, with Windows' sizes and errors.
#include "PlatformTest.h"

#include <string>

using namespace zttest;

namespace {

class CodePageTest : public PlatformTest {
protected:
    static std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0)
    {
        const int n = MultiByteToWideChar(cp, flags, bytes.data(), int(bytes.size()), nullptr, 0);
        std::u16string out(size_t(n > 0 ? n : 0), u'\0');
        if (n > 0)
            MultiByteToWideChar(cp, flags, bytes.data(), int(bytes.size()), W(&out[0]), n);
        return out;
    }
    static std::string ToBytes(UINT cp, const std::u16string& wide, BOOL* usedDefault = nullptr)
    {
        const int n = WideCharToMultiByte(cp, 0, W(wide.data()), int(wide.size()), nullptr, 0, nullptr, usedDefault);
        std::string out(size_t(n > 0 ? n : 0), '\0');
        if (n > 0)
            WideCharToMultiByte(cp, 0, W(wide.data()), int(wide.size()), &out[0], n, nullptr, usedDefault);
        return out;
    }
};

TEST_F(CodePageTest, Decoding_Table)
{
    struct Case {
        UINT cp;
        std::string bytes;
        std::u16string wide;
    } const cases[] = {
        {1252, "A\x80\x9F\xE9\xFF", u"A\x20AC\x0178\x00E9\x00FF"},
        {1252, "\x81\x8D\x8F\x90\x9D", u"\x0081\x008D\x008F\x0090\x009D"},  // Undefined: C1 controls.
        {28591, "\x80\xE9", u"\x0080\x00E9"},
        {CP_UTF8, "a\xC3\xA9\xE2\x82\xAC", u"a\x00E9\x20AC"},
        {CP_UTF8, "\xF0\x9F\x8E\xB8", u"\xD83C\xDFB8"},  // Surrogate pair.
        {CP_UTF8,
         "a\xFF"
         "b",
         u"a\xFFFD"
         "b"},
        {CP_UTF8, "\xC0\xAF", u"\xFFFD\xFFFD"},  // Overlong.
#ifndef _WIN32  // Wine gives two U+FFFD; Windows documents no count (here: one per maximal invalid subpart)
        {CP_UTF8, "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},  // Encoded surrogate.
#endif
        {CP_UTF8, "\xE2\x82", u"\xFFFD"},  // Cut short.
        {CP_ACP, "\x80", u"\x20AC"},       // Default ANSI: 1252.
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(c.wide, ToWide(c.cp, c.bytes));
    }
}

TEST_F(CodePageTest, Encoding_TableAndDefaultCharacter)
{
    BOOL used = TRUE;
    EXPECT_EQ("A\x80\xE9", ToBytes(1252, u"A\x20AC\x00E9", &used));
    EXPECT_FALSE(used);
#ifdef _WIN32  // Windows maps U+0100 to its best fit 'A'; the stand-in has no best-fit table
    EXPECT_EQ("Ax?", ToBytes(1252, u"\x0100x\x4E2D", &used));
#else
    EXPECT_EQ("?x?", ToBytes(1252, u"\x0100x\x4E2D", &used));
#endif
    EXPECT_TRUE(used);
    EXPECT_EQ("?", ToBytes(28591, u"\x20AC"));
    EXPECT_EQ("\xE2\x82\xAC\xF0\x9F\x8E\xB8", ToBytes(CP_UTF8, u"\x20AC\xD83C\xDFB8"));
    EXPECT_EQ(
        "\xEF\xBF\xBD"
        "a",
        ToBytes(CP_UTF8,
                u"\xD800"
                "a"));  // Unpaired surrogate.

    char out[4];
    const char star = '*';
    EXPECT_EQ(2, WideCharToMultiByte(1252, 0, W(u"\x4E2D"), -1, out, 4, &star, nullptr));
    EXPECT_STREQ("*", out);
}

TEST_F(CodePageTest, Sizes_TerminatorAndShortBuffers)
{
    // -1 counts and converts the terminator.
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0));
    char16_t wide[2];
    SetLastError(kJunkError);
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, W(wide), 2));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(5, WideCharToMultiByte(CP_UTF8, 0, W(u"\x00E9\x00E9"), -1, nullptr, 0, nullptr, nullptr));
    char bytes[3];
    SetLastError(kJunkError);
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, W(u"\x00E9\x00E9"), -1, bytes, 3, nullptr, nullptr));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST_F(CodePageTest, Errors_AsWindowsReportsThem)
{
    char16_t wide[8];
    char bytes[8];
    BOOL used = FALSE;
    auto run = [](const char* what, auto call, DWORD error) {
        SCOPED_TRACE(what);
        SetLastError(kJunkError);
        EXPECT_EQ(0, call());
        EXPECT_EQ(error, GetLastError());
    };
    run(
        "null source", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, W(wide), 8); },
        ERROR_INVALID_PARAMETER);
    run(
        "zero length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, W(wide), 8); }, ERROR_INVALID_PARAMETER);
    run(
        "unknown code page", [&] { return MultiByteToWideChar(12345, 0, "a", 1, W(wide), 8); },
        ERROR_INVALID_PARAMETER);
#ifndef _WIN32  // Wine takes MB_PRECOMPOSED; Windows documents only 0 or MB_ERR_INVALID_CHARS for UTF-8
    run(
        "utf-8 flags", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, W(wide), 8); },
        ERROR_INVALID_FLAGS);
#endif
    run(
        "strict utf-8", [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, W(wide), 8); },
        ERROR_NO_UNICODE_TRANSLATION);
#ifndef _WIN32  // Wine takes it; Windows documents the used-default pointer must be null for UTF-8
    run(
        "default char with utf-8",
        [&] { return WideCharToMultiByte(CP_UTF8, 0, W(u"a"), 1, bytes, 8, nullptr, &used); }, ERROR_INVALID_PARAMETER);
#endif
    run(
        "strict surrogate",
        [&] { return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, W(u"\xDC00"), 1, bytes, 8, nullptr, nullptr); },
        ERROR_NO_UNICODE_TRANSLATION);
#ifndef _WIN32  // Wine takes it; Windows documents WC_ERR_INVALID_CHARS for UTF-8 and 54936 only
    run(
        "wc flag on 1252",
        [&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, W(u"a"), 1, bytes, 8, nullptr, nullptr); },
        ERROR_INVALID_FLAGS);
#endif
    EXPECT_EQ(1, MultiByteToWideChar(1252, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS, "a", 1, W(wide), 8));
}

#ifndef _WIN32  // host only: a process cannot change the system's ANSI code page
TEST_F(CodePageTest, AnsiCodePageFollowsTheMachine)
{
    EXPECT_EQ(1252u, GetACP());
    ztm::Machine::Get().SetAnsiCodePage(CP_UTF8);
    EXPECT_EQ(u"\x00E9", ToWide(CP_ACP, "\xC3\xA9"));
    ztm::Machine::Get().SetAnsiCodePage(28591);
    EXPECT_EQ(28591u, GetACP());
    EXPECT_EQ(u"\x0080", ToWide(CP_ACP, "\x80"));
    ztm::Machine::Get().Reset();
    EXPECT_EQ(1252u, GetACP());
    EXPECT_TRUE(IsValidCodePage(1252));
    EXPECT_TRUE(IsValidCodePage(CP_UTF8));
    EXPECT_FALSE(IsValidCodePage(CP_ACP));
    EXPECT_FALSE(IsValidCodePage(437));  // Not provided here (see codepage.cpp).
}
#endif

}  // namespace
