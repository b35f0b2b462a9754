// WsprintfTest.cpp (host only): user32's wsprintfA: the specifications it
// takes, 32-bit integers whatever the prefix, and the 1024-byte limit.
#include "PlatformTest.h"

#include <functional>
#include <string>

using namespace zttest;

namespace {

class WsprintfTest : public PlatformTest {};

// Reinterprets UTF-16 text as the LPCWSTR that wide arguments such as %ls and %S take.
LPCWSTR Wide(const char16_t* text)
{
    return reinterpret_cast<LPCWSTR>(text);
}

TEST_F(WsprintfTest, FormatsEachSpecification)
{
    // Each case pairs the expected output with a call that formats into the given buffer.
    const struct {
        const char* expected;
        std::function<int(char*)> format;
    } cases[] = {
        {"[abc  ]", [](char* o) { return wsprintfA(o, "[%-5.3s]", "abcdef"); }},
        {"[  abc]", [](char* o) { return wsprintfA(o, "[%5s]", "abc"); }},
        {"[-42|4294967295]", [](char* o) { return wsprintfA(o, "[%d|%u]", -42, 0xFFFFFFFFu); }},
        // l is 32 bits, as on Windows: the next argument is the next int.
        {"[0000BEEF|7]", [](char* o) { return wsprintfA(o, "[%08lX|%ld]", 0xBEEFu, 7); }},
        {"[ff|0xff]", [](char* o) { return wsprintfA(o, "[%x|%#x]", 255u, 255u); }},
        {"[7   |   7]", [](char* o) { return wsprintfA(o, "[%-4d|%4i]", 7, 7); }},
        {"[x|y|%]", [](char* o) { return wsprintfA(o, "[%c|%hc|%%]", 'x', 'y'); }},
        {"[wide|wide|W]", [](char* o) { return wsprintfA(o, "[%ls|%S|%C]", Wide(u"wide"), Wide(u"wide"), u'W'); }},
        {"[(null)]", [](char* o) { return wsprintfA(o, "[%s]", static_cast<const char*>(nullptr)); }},
        {"[-32          ]", [](char* o) { return wsprintfA(o, "[%-13d]", -32); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        char out[64];
        // Filling with 'Z' makes a missing terminator or a stray byte show up in the string
        // compare.
        memset(out, 'Z', sizeof(out));
        const int written = c.format(out);
        EXPECT_STREQ(c.expected, out);
        // The return value counts the characters written, without the terminator.
        EXPECT_EQ(int(strlen(c.expected)), written);
    }
}

TEST_F(WsprintfTest, OutputStopsAt1023Characters)
{
    // Of the 1100 characters only 1023 are written, the terminator goes at index 1023, and index
    // 1024 keeps its 'Z'.
    const std::string longText(1100, 'a');
    std::string out(1100, 'Z');
    EXPECT_EQ(1023, wsprintfA(&out[0], "%s", longText.c_str()));
    EXPECT_EQ(std::string(1023, 'a'), std::string(out.c_str()));
    EXPECT_EQ('Z', out[1024]);  // Nothing written past the limit.
}

}  // namespace
