// ZtStringEx: buffer size classes, assignment and appending, comparison and
// case folding, searching, truncation, and text that is invalid or cut
// short (host, and Windows under Wine).

#include <gtest/gtest.h>

#ifndef _WIN32  // host only: the large-text test maps its blocks with mmap
#include <sys/mman.h>
#endif
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ReportCapture.h"
#include "ztstringex.h"
#include "ztutf8helpers.h"

namespace {

// Reads the buffer fields the size rules are about.
class StringProbe : public ZtStringEx {
public:
    using ZtStringEx::ZtStringEx;
    using ZtStringEx::operator=;
    ZtUINT32 BufferSize() const { return fBufferSize; }
    const char* RawBuffer() const { return fBuffer; }
    bool Stale() const { return fLengthsStale; }
};

// Bytes of the text, for exact comparison with UTF-8 literals.
std::string Bytes(const ZtStringEx& s)
{
    return std::string(s.GetUTF8(), s.GetLength());
}

// A heap copy of exactly the given bytes (NUL included by the caller), so
// the address sanitizer catches a read of even one byte more.
std::unique_ptr<char[]> ExactCopy(const char* bytes, size_t size)
{
    std::unique_ptr<char[]> copy(new char[size]);
    memcpy(copy.get(), bytes, size);
    return copy;
}

class ZtStringExTest : public ReportCapture {
protected:
    // Reports that counting bytes whole raises.
    size_t RecountReports(const std::string& bytes)
    {
        Forget();
        CountUTF8Chars(bytes.c_str());
        const size_t n = CountReports("Invalid UTF-8 string.");
        Forget();
        return n;
    }

    // Runs append on s, whose bytes must then be expected, and checks that
    // the caches and the "Invalid UTF-8 string." reports are those of full
    // recounts: of the old text when its caches were stale and again when
    // the buffer grew (and extraRecounts more times), and of the new text
    // when it changed.
    void CheckAppend(StringProbe& s, const std::string& expected, const std::function<void(StringProbe&)>& append,
                     const std::string& where, size_t extraRecounts = 0)
    {
        // Read without a length query, which would refresh stale caches.
        const std::string before = s.RawBuffer() ? s.RawBuffer() : "";
        const bool stale = s.Stale();
        const bool hadBuffer = s.RawBuffer() != nullptr;
        const ZtUINT32 sizeBefore = s.BufferSize();
        Forget();
        append(s);
        const size_t reports = CountReports("Invalid UTF-8 string.");
        const bool grew = hadBuffer && s.BufferSize() != sizeBefore;
        ASSERT_FALSE(s.Stale()) << where;
        ASSERT_EQ(Bytes(s), expected) << where;
        const size_t oldRecounts = (stale ? 1 : 0) + (grew ? 1 : 0) + extraRecounts;
        // Appending nothing counts nothing.
        const size_t newRecounts = (expected != before) ? 1 : 0;
        EXPECT_EQ(reports, oldRecounts * RecountReports(before) + newRecounts * RecountReports(expected)) << where;
        ASSERT_EQ(s.GetLength(), ZtUINT32(expected.size())) << where;
        ASSERT_EQ(s.GetCharCount(), CountUTF8Chars(expected.c_str())) << where;
        Forget();
    }
};

}  // namespace

TEST_F(ZtStringExTest, DefaultConstructed_IsEmptyAndGetUTF8LeavesEmptyBuffer)
{
    StringProbe s;
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.GetCharCount(), 0u);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.RawBuffer(), nullptr);
    EXPECT_STREQ(s.GetUTF8(), "");
    EXPECT_NE(s.RawBuffer(), nullptr);
    EXPECT_EQ(s.BufferSize(), 32u);
    EXPECT_TRUE(s.IsEmpty());

    const StringProbe constEmpty;
    EXPECT_STREQ(constEmpty.GetUTF8(), "");
    EXPECT_EQ(constEmpty.RawBuffer(), nullptr);  // The const form allocates nothing.
}

// Assigning L bytes asks for L + 1 and gets the next size class; from 1024
// on one byte more than asked.
TEST_F(ZtStringExTest, Assign_BufferSizeClasses)
{
    struct Case {
        ZtUINT32 length, bufferSize;
    };
    const Case cases[] = {
        {0, 32},    {30, 32},    {31, 64},     {62, 64},     {63, 128},    {126, 128},   {127, 256},
        {254, 256}, {255, 1024}, {1022, 1024}, {1023, 1025}, {1024, 1026}, {5000, 5002},
    };
    for (const Case& c : cases) {
        StringProbe s;
        s = std::string(c.length, 'x').c_str();
        EXPECT_EQ(s.BufferSize(), c.bufferSize) << c.length;
        EXPECT_EQ(s.GetLength(), c.length);
        EXPECT_EQ(s.GetCharCount(), c.length);
    }
}

// Appending asks ExpandBuffer for length + added + 1 bytes, which grows to
// one size class above that (+1), then +1024 below 10240, then +10240.
TEST_F(ZtStringExTest, Append_GrowthSizeClasses)
{
    struct Case {
        ZtUINT32 length, added, bufferSize;
    };
    const Case cases[] = {
        {10, 10, 32},         // Fits: unchanged.
        {20, 11, 64},         // Need 33.
        {20, 20, 64},         // Need 42.
        {200, 100, 1024},     // Need 302.
        {5000, 1, 6027},      // Need 5003, + 1024.
        {9000, 1500, 20742},  // Need 10502, + 10240.
    };
    for (const Case& c : cases) {
        StringProbe s;
        s = std::string(c.length, 'a').c_str();
        s += std::string(c.added, 'b').c_str();
        EXPECT_EQ(s.BufferSize(), c.bufferSize) << c.length << "+" << c.added;
        EXPECT_EQ(s.GetLength(), c.length + c.added);
        EXPECT_EQ(Bytes(s), std::string(c.length, 'a') + std::string(c.added, 'b'));
    }
}

TEST_F(ZtStringExTest, GetBuffer_CallerWritesThenLengthsRecompute)
{
    StringProbe s("ab");
    char* buffer = s.GetBuffer(100);
    ASSERT_NE(buffer, nullptr);
    EXPECT_GE(s.BufferSize(), 100u);
    EXPECT_STREQ(buffer, "ab");  // The text survives the growth.
    strcpy(buffer, "h\xC3\xA9llo");
    EXPECT_EQ(s.GetLength(), 6u);
    EXPECT_EQ(s.GetCharCount(), 5u);

    StringProbe empty;
    EXPECT_EQ(empty.GetBuffer(0), nullptr);
    EXPECT_EQ(CountReports("Shouldn't be allocating a zero sized buffer."), 1u);
}

TEST_F(ZtStringExTest, AllocBuffer_SecondAllocationIsRefused)
{
    StringProbe s("kept");
    EXPECT_FALSE(s.AllocBuffer(10));
    EXPECT_EQ(CountReports("Buffer should NOT be allocated if we get here."), 1u);
    EXPECT_EQ(Bytes(s), "kept");
}

TEST_F(ZtStringExTest, Construct_FromEachKindOfText)
{
    EXPECT_EQ(Bytes(ZtStringEx("h\xC3\xA9")), "h\xC3\xA9");
    EXPECT_EQ(Bytes(ZtStringEx(u"h\u00E9\u20AC")), "h\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(Bytes(ZtStringEx(static_cast<const char*>(nullptr))), "");
    EXPECT_EQ(Bytes(ZtStringEx(static_cast<const ZtWCHAR*>(nullptr))), "");
    const ZtStringEx original("copy me");
    EXPECT_EQ(Bytes(ZtStringEx(original)), "copy me");
}

TEST_F(ZtStringExTest, RepeatConstructors_FillOrThrow)
{
    struct Case {
        ZtStringEx value;
        const char* bytes;
        ZtUINT32 count;
    };
    const Case cases[] = {
        {ZtStringEx('x', 3), "xxx", 3},
        {ZtStringEx(u'\u20AC', 2), "\xE2\x82\xAC\xE2\x82\xAC", 2},
        {ZtStringEx(u'\u00E9', 1), "\xC3\xA9", 1},
        {ZtStringEx('x', 0), "", 0},
        {ZtStringEx('\0', 5), "", 0},
        // A char is widened as a signed 8-bit value: 0xE9 stands for U+FFE9.
        {ZtStringEx('\xE9', 1), "\xEF\xBF\xA9", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bytes(c.value), c.bytes);
        EXPECT_EQ(c.value.GetCharCount(), c.count);
    }
    EXPECT_TRUE(Reports().empty());

    // 3 bytes x 0x60000000 does not fit a 32-bit length: the fill fails.
    try {
        ZtStringEx tooLong(u'\u20AC', 0x60000000u);
        ADD_FAILURE() << "no throw";
    } catch (int e) {
        EXPECT_EQ(e, -1);
    }
    EXPECT_EQ(CountReports("ZtStringEx (ZtWCHAR c, ZtUINT32 repeat) constructor exception"), 1u);
    try {
        ZtStringEx tooLong('x', 0xFFFFFFFFu);
        ADD_FAILURE() << "no throw";
    } catch (int e) {
        EXPECT_EQ(e, -1);
    }
    EXPECT_EQ(CountReports("ZtStringEx (char c, ZtUINT32 repeat) constructor exception"), 1u);
}

// A wide text whose UTF-8 form with its terminator needs 2^32 bytes: the
// assignment fails as a failed allocation does (report, empty string)
// instead of wrapping the size to a small buffer and keeping a piece of
// the text. The 2.7 GiB of text are a 1 MiB block mapped again and again.
#ifndef _WIN32  // host only: maps one block again and again (memfd_create, mmap)
TEST_F(ZtStringExTest, AssignWide_Utf8SizeBeyond32BitsFailsAsAllocation)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer would shadow every byte of the 2.7 GiB";
#endif
    const size_t kUnits = 1431655765;  // U+0800, 3 bytes each: UINT32_MAX bytes.
    const size_t kChunk = size_t(1) << 20;
    const size_t chunks = ((kUnits + 1) * sizeof(ZtWCHAR) + kChunk - 1) / kChunk;
    const size_t endInLast = kUnits - (chunks - 1) * (kChunk / sizeof(ZtWCHAR));
    // Two blocks of U+0800 units; the one mapped last holds the terminator.
    int blocks[2];
    for (int b = 0; b < 2; ++b) {
        blocks[b] = memfd_create("zt-wide-text", 0);
        ASSERT_GE(blocks[b], 0);
        ASSERT_EQ(ftruncate(blocks[b], off_t(kChunk)), 0);
        void* fill = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, blocks[b], 0);
        ASSERT_NE(fill, MAP_FAILED);
        ZtWCHAR* units = static_cast<ZtWCHAR*>(fill);
        for (size_t i = 0; i < kChunk / sizeof(ZtWCHAR); ++i) {
            units[i] = u'\u0800';
        }
        if (b == 1) {
            units[endInLast] = 0;
        }
        munmap(fill, kChunk);
    }
    const size_t total = chunks * kChunk;
    char* base =
        static_cast<char*>(mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    for (size_t c = 0; c < chunks; ++c) {
        const int block = (c + 1 == chunks) ? blocks[1] : blocks[0];
        ASSERT_NE(mmap(base + c * kChunk, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, block, 0), MAP_FAILED);
    }
    const ZtWCHAR* text = reinterpret_cast<const ZtWCHAR*>(base);
    ASSERT_EQ(text[kUnits], 0);
    ASSERT_EQ(text[kUnits - 1], u'\u0800');

    StringProbe s("previous");
    s = text;
    EXPECT_EQ(CountReports("ZtStringEx operator=(const ZtWCHAR*) exception"), 1u);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetLength(), 0u);

    munmap(base, total);
    close(blocks[0]);
    close(blocks[1]);
}
#endif

TEST_F(ZtStringExTest, AssignUnit_EncodesOrEmpties)
{
    struct Case {
        ZtWCHAR unit;
        const char* bytes;
    };
    const Case cases[] = {
        {u'A', "A"},
        {u'\u00E9', "\xC3\xA9"},
        {u'\u20AC', "\xE2\x82\xAC"},
        {0, ""},
    };
    for (const Case& c : cases) {
        StringProbe s("previous");
        s = c.unit;
        EXPECT_EQ(Bytes(s), c.bytes);
        EXPECT_EQ(s.BufferSize(), 32u);  // AllocBuffer(8).
    }
    StringProbe s;
    s = 'q';
    EXPECT_EQ(Bytes(s), "q");
}

// Text that lies in the string's own buffer is copied before the buffer
// is freed; the address sanitizer flags any read of the freed block.
TEST_F(ZtStringExTest, Assign_FromOwnBufferAndToItself)
{
    StringProbe s("hello world");
    s = s.GetUTF8() + 6;
    EXPECT_EQ(Bytes(s), "world");
    EXPECT_EQ(s.GetCharCount(), 5u);

    const char* before = s.RawBuffer();
    s = s.GetUTF8();  // The buffer's very start: nothing changes.
    EXPECT_EQ(s.RawBuffer(), before);
    EXPECT_EQ(Bytes(s), "world");

    StringProbe& alias = s;
    s = alias;
    EXPECT_EQ(s.RawBuffer(), before);
    EXPECT_EQ(Bytes(s), "world");

    StringProbe t("abcdef");
    t += t.GetUTF8() + 3;  // Appending its own tail while growing.
    EXPECT_EQ(Bytes(t), "abcdefdef");
    StringProbe u(std::string(31, 'z').c_str());
    u += u;  // Appending itself: a copy of the old text, across a growth.
    EXPECT_EQ(Bytes(u), std::string(62, 'z'));
}

TEST_F(ZtStringExTest, Append_EachKindOfValue)
{
    struct Case {
        const char* name;
        void (*append)(ZtStringEx&);
        const char* bytes;
    };
    const Case cases[] = {
        {"true", [](ZtStringEx& s) { s += true; }, "1"},
        {"false", [](ZtStringEx& s) { s += false; }, "0"},
        {"int32 -5", [](ZtStringEx& s) { s += ZtINT32(-5); }, "-5"},
        {"int32 min", [](ZtStringEx& s) { s += ZtINT32(INT32_MIN); }, "-2147483648"},
        {"uint32 max", [](ZtStringEx& s) { s += ZtUINT32(0xFFFFFFFFu); }, "4294967295"},
        {"int16 min", [](ZtStringEx& s) { s += ZtINT16(-32768); }, "-32768"},
        {"uint16 max", [](ZtStringEx& s) { s += ZtUINT16(65535); }, "65535"},
        {"float 1.5", [](ZtStringEx& s) { s += 1.5f; }, "1.500000"},
        {"float -0.25", [](ZtStringEx& s) { s += -0.25f; }, "-0.250000"},
        {"char 0xE9 unconverted", [](ZtStringEx& s) { s += '\xE9'; }, "\xE9"},
        {"unit U+20AC", [](ZtStringEx& s) { s += u'\u20AC'; }, "\xE2\x82\xAC"},
        {"wide text", [](ZtStringEx& s) { s += u"\u00E9t\u00E9"; }, "\xC3\xA9t\xC3\xA9"},
        {"UTF-8 text", [](ZtStringEx& s) { s.Append("xyz"); }, "xyz"},
        {"null text", [](ZtStringEx& s) { s += static_cast<const char*>(nullptr); }, ""},
        {"string without buffer", [](ZtStringEx& s) { s += ZtStringEx(); }, ""},
    };
    for (const Case& c : cases) {
        ZtStringEx s("v=");
        c.append(s);
        EXPECT_EQ(Bytes(s), std::string("v=") + c.bytes) << c.name;
    }
    // The char case leaves invalid UTF-8 behind, which counting reports.
    EXPECT_EQ(CountReports("Invalid UTF-8 string."), 1u);

    const ZtStringEx left("left ");
    EXPECT_EQ(Bytes(left + ZtStringEx("right")), "left right");
    EXPECT_EQ(Bytes(left + "text"), "left text");
    EXPECT_EQ(Bytes(left), "left ");
}

// The JVM runs natives under the user's locale, which may write a decimal
// comma. Without an installed comma locale, one is built with localedef.
// An append counts only the appended bytes; the result must be a full
// recount's wherever the append splits the text: inside a sequence, so that
// the count first stops at a sequence the terminator cuts short and the
// next append completes it, and behind bytes that end the count.
TEST_F(ZtStringExTest, Append_CountsAsAFullRecountAtEverySplit)
{
    const char* const texts[] = {
        "plain",
        "\xC3\xA9t\xC3\xA9",                              // 2-byte sequences.
        "a\xE2\x82\xAC"                                   // 3-byte,
        "b\xF0\x9F\x98\x80"                               // 4-byte,
        "c\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80",  // 5- and 6-byte.
        "\xE2\x41\x41\x41",                               // A lax sequence swallows ASCII.
        "ab\xFF"                                          // Invalid lead: the count
        "cd\xC3\xA9",                                     // ends there for good.
        "\x80\xC3\xA9",                                   // A continuation byte first.
        "\xC3\xA9\xFE",                                   // 0xFE last.
        "x\xE2\x82",                                      // Cut short at the end.
        "\xF0\x9F\x98",                                   // Cut short, nothing before.
    };
    for (const char* text : texts) {
        const std::string bytes(text);
        // Two pieces, split at every byte, through each kind of append.
        for (size_t k = 0; k <= bytes.size(); ++k) {
            const std::string head = bytes.substr(0, k);
            const std::string tail = bytes.substr(k);
            const std::string where = testing::PrintToString(head) + " + " + testing::PrintToString(tail);
            {
                StringProbe s(head.c_str());
                CheckAppend(
                    s, bytes, [&](StringProbe& t) { t += tail.c_str(); }, where + " (text)");
            }
            {
                StringProbe s(head.c_str());
                const ZtStringEx other(tail.c_str());
                Forget();
                CheckAppend(
                    s, bytes, [&](StringProbe& t) { t += other; }, where + " (string)");
            }
        }
        // One byte at a time, onto a string without buffer.
        StringProbe s;
        for (size_t k = 0; k < bytes.size(); ++k) {
            CheckAppend(
                s, bytes.substr(0, k + 1), [&](StringProbe& t) { t += bytes[k]; },
                testing::PrintToString(bytes) + " byte " + std::to_string(k));
        }
        // The whole text appended to itself, through a copy that counts it.
        CheckAppend(
            s, bytes + bytes, [](StringProbe& t) { t += t; }, testing::PrintToString(bytes) + " twice", 1);
    }
}

// Random appends of lead, continuation, ASCII and invalid bytes, mixed with
// the changes that recount the whole text (assignment, Trunc, writes through
// GetBuffer), over the buffer's growth steps: after each the caches and the
// reports are a full recount's.
TEST_F(ZtStringExTest, Append_RandomPiecesCountAsAFullRecount)
{
    const unsigned char alphabet[] = {'a',  'b',  0x80, 0xBF, 0xC3, 0xA9, 0xE2, 0x82,
                                      0xAC, 0xF0, 0x9F, 0xF8, 0xFC, 0xFE, 0xFF};
    std::mt19937 rng(20261215);
    auto piece = [&](size_t maxLength) {
        std::string bytes(1 + rng() % maxLength, 'a');
        for (char& b : bytes) {
            b = char(alphabet[rng() % sizeof(alphabet)]);
        }
        return bytes;
    };
    for (int round = 0; round < 24; ++round) {
        StringProbe s;
        std::string expected;
        for (int step = 0; step < 64; ++step) {
            const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step) + " after " +
                                      testing::PrintToString(expected);
            const unsigned op = rng() % 16;
            if (op == 0) {
                // A whole new text: the full recount starts again.
                expected = piece(8);
                s = expected.c_str();
                Forget();
            } else if (op == 1 && s.GetCharCount() > 0) {
                const ZtUINT32 keep = ZtUINT32(rng() % s.GetCharCount());
                ASSERT_TRUE(s.Trunc(keep)) << where;
                expected = Bytes(s);
                Forget();
            } else if (op == 2 && !expected.empty()) {
                // The caller rewrites the text through GetBuffer; the next
                // append finds the caches stale.
                char* buffer = s.GetBuffer(ZtUINT32(expected.size() + 1));
                ASSERT_NE(buffer, nullptr) << where;
                expected[rng() % expected.size()] = char(alphabet[rng() % sizeof(alphabet)]);
                memcpy(buffer, expected.data(), expected.size());
                const std::string more = piece(4);
                expected += more;
                CheckAppend(
                    s, expected, [&](StringProbe& t) { t += more.c_str(); }, where + " after GetBuffer");
            } else if (op == 3) {
                const ZtWCHAR unit = ZtWCHAR(1 + rng() % 0xFFFF);
                char encoded[4] = {};
                EncodeUTF8Char(unit, encoded);
                expected += encoded;
                CheckAppend(
                    s, expected, [&](StringProbe& t) { t += unit; }, where + " unit");
            } else {
                // Now and then a long piece, so the buffer passes its size
                // classes and the 10240-byte step.
                const std::string more = (op == 4) ? std::string(3000, 'z') + piece(3) : piece(7);
                expected += more;
                CheckAppend(
                    s, expected, [&](StringProbe& t) { t += more.c_str(); }, where);
            }
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST_F(ZtStringExTest, AppendFloat_UsesPointUnderDecimalCommaLocale)
{
#ifdef _WIN32  // Windows names its locales differently and needs no localedef
    const bool found = setlocale(LC_NUMERIC, "German_Germany.1252") != nullptr;
    if (!found) {
        GTEST_SKIP() << "no decimal-comma locale available";
    }
    const bool ownLocPath = false;
#else
    bool found = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    bool ownLocPath = false;
    if (!found) {
        const std::string dir = ::testing::TempDir() + "zt-locale";
        const std::string command =
            "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
        (void)system(command.c_str());
        ownLocPath = getenv("LOCPATH") == nullptr;
        if (ownLocPath) {
            setenv("LOCPATH", dir.c_str(), 1);
        }
        found = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    if (!found) {
        if (ownLocPath) {
            unsetenv("LOCPATH");
        }
        GTEST_SKIP() << "no decimal-comma locale available";
    }
#endif
    char probe[16];
    snprintf(probe, sizeof(probe), "%.1f", 1.5);
    ZtStringEx s;
    s += 1.5f;
    setlocale(LC_NUMERIC, "C");
#ifndef _WIN32
    if (ownLocPath) {
        unsetenv("LOCPATH");
    }
#endif
    ASSERT_STREQ(probe, "1,5");  // The locale really writes a comma.
    EXPECT_EQ(Bytes(s), "1.500000");
}

TEST_F(ZtStringExTest, Compare_Table)
{
    struct Case {
        const char* a;
        const char* b;
        ZtUINT32 maxChars, startChar;
        int result;
    };
    const Case cases[] = {
        {"abc", "abd", 0, 0, -1},
        {"abd", "abc", 0, 0, 1},
        {"abc", "ab", 0, 0, 1},
        {"ab", "abc", 0, 0, -1},
        {"abc", "abc", 0, 0, 0},
        {"abc", "abd", 2, 0, 0},
        {"xabc", "abc", 0, 1, 0},
        {"xabc", "abc", 2, 1, 0},
        {"ab", "a", 0, 5, -1},                   // startChar past the end: an empty remainder.
        {"abc", "ABC", 0, 0, 1},                 // Case-sensitive.
        {"\xC3\xA9", "\xE2\x82\xAC", 0, 0, -1},  // By unit: U+00E9 < U+20AC.
        {"", "", 0, 0, 0},
        {"", "a", 0, 0, -1},
        {"a", "", 0, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZtStringEx(c.a).Compare(ZtStringEx(c.b), c.maxChars, c.startChar), c.result)
            << c.a << " vs " << c.b << " max " << c.maxChars << " start " << c.startChar;
    }
    // An empty string without buffer equals one with a buffer.
    EXPECT_EQ(ZtStringEx().Compare(ZtStringEx("")), 0);
    EXPECT_EQ(ZtStringEx("").CompareNoCase(ZtStringEx()), 0);
    EXPECT_TRUE(ZtStringEx("same") == "same");
    EXPECT_TRUE("same" == ZtStringEx("same"));
    EXPECT_TRUE(ZtStringEx("same") != ZtStringEx("Same"));
}

// Simple common folding of Unicode 5.1: no full folding (ß is not "ss"),
// nothing assigned later, nothing beyond 16 bits.
TEST_F(ZtStringExTest, CompareNoCase_Table)
{
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        int result;
    };
    const Case cases[] = {
        {"ASCII", "Hello", "hELLO", 0},
        {"micro sign vs mu", "\xC2\xB5", "\xCE\xBC", 0},
        {"A umlaut", "\xC3\x84", "\xC3\xA4", 0},
        {"Cyrillic", "\xD0\x96", "\xD0\xB6", 0},                        // Ж ж
        {"fullwidth", "\xEF\xBC\xA1", "\xEF\xBD\x81", 0},               // Ａ ａ
        {"Unicode 5.1 Cyrillic", "\xEA\x99\x80", "\xEA\x99\x81", 0},    // U+A640 U+A641
        {"folds to a longer encoding", "\xC8\xBA", "\xE2\xB1\xA5", 0},  // U+023A U+2C65
        {"Strasse is not STRASSE",
         "Stra\xC3\x9F"
         "e",
         "STRASSE", 1},
        {"capital sharp s is not folded", "\xE1\xBA\x9E", "\xC3\x9F", 1},  // U+1E9E (F/S only)
        {"Unicode 5.2 is not folded", "\xE2\xB1\xB0", "\xC9\x92", 1},      // U+2C70 U+0252
        {"after folding", "ABC", "abd", -1},
        {"max chars", "ABCx", "abcy", 0},
    };
    for (const Case& c : cases) {
        const ZtUINT32 maxChars = strcmp(c.name, "max chars") == 0 ? 3 : 0;
        const int r = ZtStringEx(c.a).CompareNoCase(ZtStringEx(c.b), maxChars);
        EXPECT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, c.result) << c.name;
    }
}

TEST_F(ZtStringExTest, FoldCase_DecodesAndFolds)
{
    struct Case {
        const char* text;
        ZtWCHAR folded;
        ZtUINT32 length;
    };
    const Case cases[] = {
        {"Z", u'z', 1},
        {"z", u'z', 1},
        {"[", u'[', 1},
        {"\xC2\xB5", u'\u03BC', 2},
        {"\xE2\x84\xA6", u'\u03C9', 3},  // OHM SIGN
        {"\xC3\x9F", u'\u00DF', 2},
        {"\xFF", 0, 0},
    };
    for (const Case& c : cases) {
        ZtUINT32 length = 99;
        EXPECT_EQ(ZtStringEx::FoldCase(c.text, &length), c.folded) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
    ZtUINT32 length = 99;
    EXPECT_EQ(ZtStringEx::FoldCase(nullptr, &length), 0);
    EXPECT_EQ(length, 0u);
}

TEST_F(ZtStringExTest, ToLower_FoldsEveryCharacter)
{
    struct Case {
        const char* text;
        const char* lower;
    };
    const Case cases[] = {
        {"MiXeD 123", "mixed 123"},
        {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},
        // Each U+023A (2 bytes) folds to U+2C65 (3 bytes): the result grows.
        {"\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA",
         "\xE2\xB1\xA5\xE2\xB1\xA5\xE2\xB1\xA5\xE2\xB1\xA5\xE2\xB1\xA5\xE2\xB1\xA5\xE2\xB1\xA5"
         "\xE2\xB1\xA5\xE2\xB1\xA5\xE2\xB1\xA5\xE2\xB1\xA5"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const ZtStringEx s(c.text);
        const ZtStringEx lower = s.ToLower();
        EXPECT_EQ(Bytes(lower), c.lower) << c.text;
        EXPECT_EQ(lower.GetCharCount(), s.GetCharCount());
        EXPECT_EQ(Bytes(s), c.text);  // The source is unchanged.
    }
}

TEST_F(ZtStringExTest, Find_Table)
{
    struct Case {
        const char* text;
        const char* sub;
        ZtUINT32 start;
        int found;
    };
    const Case cases[] = {
        {"hello world", "o", 5, 7},
        {"hello world", "o", 0, 4},
        {"hello world", "world", 0, 6},
        {"hello world", "", 0, -1},
        {"hello world", "worlds", 0, -1},
        {"hello world", "o", 11, -1},  // start at the count.
        {"hello world", "d", 10, 10},
        {"hello world", "ld", 10, -1},             // Fewer characters remain than the substring has.
        {"aaab", "aab", 0, 1},                     // A mismatch restarts one character on.
        {"\xC3\xA9t\xC3\xA9", "t\xC3\xA9", 0, 1},  // Indexes count characters, not bytes.
        {"Hello", "hello", 0, -1},
        {"", "a", 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZtStringEx(c.text).Find(c.sub, c.start), c.found) << c.text << " / " << c.sub << " from " << c.start;
    }
    EXPECT_EQ(ZtStringEx().Find("a"), -1);
    EXPECT_EQ(ZtStringEx("abc").Find(nullptr), -1);
}

TEST_F(ZtStringExTest, FindNoCase_Table)
{
    struct Case {
        const char* text;
        const char* sub;
        ZtUINT32 start;
        int found;
    };
    const Case cases[] = {
        {"Hello World", "WORLD", 0, 6},
        {"Hello World", "o", 5, 7},
        {"\xC3\x84rger", "\xC3\xA4RG", 0, 0},
        {"x\xC2\xB5s", "\xCE\xBC", 0, 1},
        {"Stra\xC3\x9F"
         "e",
         "SS", 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZtStringEx(c.text).FindNoCase(c.sub, c.start), c.found) << c.text << " / " << c.sub;
    }
}

TEST_F(ZtStringExTest, ReverseFind_Table)
{
    struct Case {
        const char* text;
        const char* sub;
        int start;
        int found;
    };
    const Case cases[] = {
        {"abcabc", "bc", -1, 4},
        {"abcabc", "bc", 3, 1},
        {"abcabc", "bc", 4, 4},
        {"abcabc", "abc", -1, 3},
        {"abcabc", "abc", 0, 0},
        {"abcabc", "x", -1, -1},
        {"abcabc", "", -1, -1},
        {"abcabc", "bc", 6, -1},  // start at the count.
        {"ab", "abc", -1, -1},
        {"\xC3\xA9x\xC3\xA9x", "\xC3\xA9", -1, 2},  // Steps back over 2-byte characters.
        {"\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC", -1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZtStringEx(c.text).ReverseFind(c.sub, c.start), c.found)
            << c.text << " / " << c.sub << " at " << c.start;
    }
    EXPECT_EQ(ZtStringEx().ReverseFind("a"), -1);
}

// Random byte strings, lax and invalid sequences included: the backward
// walk (PrevUTF8Char) pairs every position with the character before it
// exactly as the forward walk (NextUTF8Char, GetUTF8CharPtr) does, and
// ReverseFind finds the last of the places where Find finds a match.
// Seeded, so every run tests the same strings.
TEST_F(ZtStringExTest, ReverseFind_AgreesWithFindOverRandomBytes)
{
    // ASCII, continuation bytes, lead bytes of each length, 0xFE and 0xFF.
    const unsigned char alphabet[] = {'A', 'B', 0x80, 0xBF, 0xC3, 0xDF, 0xE2, 0xEF, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
    std::mt19937 rng(20261214);
    std::vector<std::string> texts = {
        "\xC3\x41\x42",          // A lax 2-byte sequence, then 'B'.
        "\xE2\x41\x41\x41\x41",  // A lax 3-byte sequence, then 'A'.
        "A\x80\x41",             // 'A' behind an invalid byte is not reached.
    };
    while (texts.size() < 3000) {
        std::string bytes(rng() % 13, '\0');
        for (char& b : bytes) {
            b = char(alphabet[rng() % sizeof(alphabet)]);
        }
        texts.push_back(bytes);
    }

    for (const std::string& bytes : texts) {
        const auto copy = ExactCopy(bytes.c_str(), bytes.size() + 1);
        const char* text = copy.get();
        // The forward walk: character i begins at starts[i]; the last entry
        // is where it stops (the terminator or an invalid sequence).
        std::vector<const char*> starts;
        for (const char* p = text; p; p = NextUTF8Char(p)) {
            starts.push_back(p);
        }
        const ZtUINT32 count = ZtUINT32(starts.size() - 1);
        for (ZtUINT32 i = 0; i <= count; ++i) {
            ASSERT_EQ(GetUTF8CharPtr(text, i), starts[i]) << testing::PrintToString(bytes) << " index " << i;
        }
        // Every position: the previous character of a character start (or of
        // the stop), null for any other position.
        for (size_t offset = 0; offset <= bytes.size(); ++offset) {
            const char* pos = text + offset;
            const char* expected = nullptr;
            for (ZtUINT32 i = 1; i <= count; ++i) {
                if (starts[i] == pos) {
                    expected = starts[i - 1];
                }
            }
            ASSERT_EQ(PrevUTF8Char(pos, text), expected) << testing::PrintToString(bytes) << " offset " << offset;
        }

        const ZtStringEx s(text);
        ASSERT_EQ(s.GetCharCount(), count) << testing::PrintToString(bytes);
        // Substrings: each run of one or two whole characters, and fixed ones.
        std::vector<std::string> subs = {"A", "B", "AB", "BA", "AA"};
        for (ZtUINT32 i = 0; i < count; ++i) {
            for (ZtUINT32 j = i + 1; j <= count && j <= i + 2; ++j) {
                subs.emplace_back(starts[i], starts[j]);
            }
        }
        for (const std::string& sub : subs) {
            std::vector<int> matches;  // Where Find finds sub, ascending.
            for (ZtUINT32 i = 0; i < count; ++i) {
                if (s.Find(sub.c_str(), i) == int(i)) {
                    matches.push_back(int(i));
                }
            }
            const std::string where = testing::PrintToString(bytes) + " / " + testing::PrintToString(sub);
            const int last = matches.empty() ? -1 : matches.back();
            ASSERT_EQ(s.ReverseFind(sub.c_str()), last) << where;
            for (ZtUINT32 start = 0; start < count; ++start) {
                int expected = -1;
                for (int m : matches) {
                    if (m <= int(start)) {
                        expected = m;
                    }
                }
                ASSERT_EQ(s.ReverseFind(sub.c_str(), int(start)), expected) << where << " from " << start;
            }
        }
        Forget();  // The invalid texts' reports.
    }
}

TEST_F(ZtStringExTest, FindChar_Table)
{
    struct Case {
        const char* text;
        ZtWCHAR c;
        int start;
        int first, last;
    };
    // first: FindChar from start (0 when start is -1); last: ReverseFindChar from start.
    const Case cases[] = {
        {"a,b,c", u',', -1, 1, 3}, {"a,b,c", u',', 2, 3, 1},   {"a,b,c", u'x', -1, -1, -1},
        {"a,b,c", u'a', 0, 0, 0},  {"a,b,c", u',', 5, -1, -1}, {"\xC3\xA9-\xC3\xA9-", u'\u00E9', -1, 0, 2},
    };
    for (const Case& c : cases) {
        const ZtStringEx s(c.text);
        EXPECT_EQ(s.FindChar(c.c, ZtUINT32(c.start < 0 ? 0 : c.start)), c.first) << c.text << " " << c.start;
        EXPECT_EQ(s.ReverseFindChar(c.c, c.start), c.last) << c.text << " " << c.start;
    }
    EXPECT_EQ(ZtStringEx("x.y.z").FindChar('.'), 1);
    EXPECT_EQ(ZtStringEx("x.y.z").ReverseFindChar('.'), 3);
    EXPECT_EQ(ZtStringEx().FindChar(u'a'), -1);
    EXPECT_EQ(ZtStringEx().ReverseFindChar(u'a'), -1);
}

TEST_F(ZtStringExTest, FindOneOf_Table)
{
    struct Case {
        const char* text;
        const char* set;
        ZtUINT32 start;
        int found;
    };
    const Case cases[] = {
        {"path/to\\file", "\\/", 0, 4}, {"path/to\\file", "\\/", 5, 7},
        {"path/to\\file", "", 0, -1},   {"path/to\\file", "xyz", 0, -1},
        {"path", "h", 4, -1},           {"n\xC3\xA9\xE2\x82\xAC", "\xE2\x82\xAC\xC3\xA9", 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZtStringEx(c.text).FindOneOf(c.set, c.start), c.found) << c.text << " / " << c.set;
    }
    EXPECT_EQ(ZtStringEx().FindOneOf("a"), -1);
}

TEST_F(ZtStringExTest, ReplaceChars_Table)
{
    struct Case {
        const char* text;
        const ZtWCHAR* set;
        ZtWCHAR replacement;
        bool matched;
        const char* result;
    };
    const Case cases[] = {
        {"a-b_c", u"-_", 0, true, "abc"},
        {"abc", u"-_", 0, false, "abc"},
        {"a-b_c", u"-_", u' ', true, "a b c"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9", u'e', true, "ete"},
        {"a/b", u"/", u'\u20AC', true,
         "a\xE2\x82\xAC"
         "b"},
        {"---", u"-", 0, true, ""},
        {"abc", nullptr, u'x', false, "abc"},
    };
    for (const Case& c : cases) {
        ZtStringEx s(c.text);
        EXPECT_EQ(s.ReplaceChars(c.set, c.replacement), c.matched) << c.text;
        EXPECT_EQ(Bytes(s), c.result) << c.text;
        EXPECT_EQ(s.GetCharCount(), CountUTF8Chars(c.result));
    }
    ZtStringEx none;
    EXPECT_FALSE(none.ReplaceChars(u"a", u'b'));
}

TEST_F(ZtStringExTest, Trunc_Table)
{
    struct Case {
        const char* text;
        ZtUINT32 n;
        bool changed;
        const char* result;
    };
    const Case cases[] = {
        {"abc", 3, false, "abc"},
        {"abc", 4, false, "abc"},
        {"abc", 2, true, "ab"},
        {"abc", 0, true, ""},
        {"\xC3\xA9\xE2\x82\xAC!", 2, true, "\xC3\xA9\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        ZtStringEx s(c.text);
        EXPECT_EQ(s.Trunc(c.n), c.changed) << c.text << " " << c.n;
        EXPECT_EQ(Bytes(s), c.result);
        EXPECT_EQ(s.GetCharCount(), CountUTF8Chars(c.result));
    }
}

TEST_F(ZtStringExTest, TruncWithEllipsis_Table)
{
    struct Case {
        const char* text;
        ZtUINT32 n;
        bool changed;
        const char* result;
    };
    const Case cases[] = {
        {"abcdefgh", 5, true, "ab..."},     {"abcdefgh", 8, true, "abcde..."},  // Exactly n characters is cut too.
        {"abcdefgh", 9, false, "abcdefgh"}, {"abcdefgh", 3, false, "abcdefgh"},
        {"abcdefgh", 4, true, "a..."},      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, true, "\xC3\xA9..."},
    };
    for (const Case& c : cases) {
        ZtStringEx s(c.text);
        EXPECT_EQ(s.TruncWithEllipsis(c.n), c.changed) << c.text << " " << c.n;
        EXPECT_EQ(Bytes(s), c.result);
        if (c.changed) {
            EXPECT_EQ(s.GetCharCount(), c.n);
        }
    }
}

TEST_F(ZtStringExTest, TruncAtChar_Table)
{
    struct Case {
        bool last;
        const char* text;
        char c;
        bool keep;
        int result;
        const char* after;
    };
    const Case cases[] = {
        {false, "name.ext.bak", '.', false, 4, "name"},
        {false, "name.ext.bak", '.', true, 5, "name."},
        {true, "name.ext.bak", '.', false, 8, "name.ext"},
        {true, "name.ext.bak", '.', true, 9, "name.ext."},
        {false, "name", '.', false, -1, "name"},
        {true, "dir/", '/', true, 4, "dir/"},  // At the end: nothing changes.
        {true, "dir/", '/', false, 3, "dir"},
    };
    for (const Case& c : cases) {
        ZtStringEx s(c.text);
        const int r = c.last ? s.TruncFromLastChar(c.c, c.keep) : s.TruncAtFirstChar(c.c, c.keep);
        EXPECT_EQ(r, c.result) << c.text << (c.last ? " last " : " first ") << c.keep;
        EXPECT_EQ(Bytes(s), c.after);
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ZtStringExTest, GetCharAt_ReturnsUnitOrZero)
{
    const ZtStringEx s("a\xC3\xA9\xE2\x82\xAC");
    const ZtWCHAR expected[] = {u'a', u'\u00E9', u'\u20AC', 0, 0};
    for (ZtUINT32 i = 0; i < 5; ++i) {
        EXPECT_EQ(s.GetCharAt(i), expected[i]) << i;
    }
    EXPECT_EQ(ZtStringEx().GetCharAt(0), 0);
}

TEST_F(ZtStringExTest, SurrogatePair_BecomesTwoThreeByteSequences)
{
    const ZtStringEx s(u"\U0001F600");  // D83D DE00
    EXPECT_EQ(Bytes(s), "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(s.GetCharCount(), 2u);
    EXPECT_EQ(s.GetCharAt(0), 0xD83D);
    EXPECT_EQ(s.GetCharAt(1), 0xDE00);

    // A 4-byte sequence is one character whose unit is its low 16 bits.
    const ZtStringEx four(
        "\xF0\x9F\x98\x80"
        "x");
    EXPECT_EQ(four.GetCharCount(), 2u);
    EXPECT_EQ(four.GetCharAt(0), 0xF600);
    EXPECT_EQ(four.GetCharAt(1), u'x');
}

// A multi-byte sequence that the terminator cuts short ends the text for
// every operation, which never reads past the terminator: each text sits in
// a heap block of exactly its size.
TEST_F(ZtStringExTest, TruncatedSequence_NoReadPastTerminator)
{
    struct Case {
        const char* bytes;
        size_t size;
        ZtUINT32 validChars;
        const char* validPrefix;
    };
    const Case cases[] = {
        {"ab\xC3", 4, 2, "ab"},     {"ab\xE2\x82", 5, 2, "ab"},
        {"\xF0\x9F\x98", 4, 0, ""}, {"a\xFC\x80\x80\x80\x80", 7, 1, "a"},
        {"a\xBF", 3, 1, "a"},  // A stray continuation byte.
    };
    for (const Case& c : cases) {
        const auto text = ExactCopy(c.bytes, c.size);
        ZtStringEx s(text.get());
        EXPECT_EQ(s.GetCharCount(), c.validChars) << c.size;
        EXPECT_EQ(s.GetLength(), c.size - 1);
        EXPECT_EQ(s.Compare(ZtStringEx(text.get())), 0);
        // Compared up to the bad sequence, which counts as the end; a text
        // with no valid character is still not empty.
        const int prefixResult = c.validChars ? 0 : 1;
        EXPECT_EQ(s.Compare(ZtStringEx(c.validPrefix)), prefixResult);
        EXPECT_EQ(s.CompareNoCase(ZtStringEx(c.validPrefix)), prefixResult);
        EXPECT_EQ(s.Find("z"), -1);
        EXPECT_EQ(s.FindChar(u'z'), -1);
        EXPECT_EQ(s.ReverseFind("z"), -1);
        EXPECT_EQ(s.ReverseFindChar(u'z'), -1);
        EXPECT_EQ(s.FindOneOf("z"), -1);
        EXPECT_EQ(s.GetCharAt(c.validChars), 0);
        EXPECT_EQ(s.ToLower().GetCharCount(), c.validChars);

        // The same text searched for, as a substring of exact size.
        ZtStringEx haystack("xx");
        EXPECT_EQ(haystack.Find(text.get()), -1);
        EXPECT_EQ(haystack.FindNoCase(text.get()), -1);
        EXPECT_EQ(haystack.ReverseFind(text.get()), -1);
        EXPECT_EQ(haystack.FindOneOf(text.get()), -1);
        EXPECT_NE(haystack.Compare(ZtStringEx(text.get())), 0);
        EXPECT_FALSE(haystack == text.get());
    }
    EXPECT_GT(CountReports("Invalid UTF-8 string."), 0u);
}
