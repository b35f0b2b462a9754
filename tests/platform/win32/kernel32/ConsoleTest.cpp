// ConsoleTest.cpp (host only): the process console: allocation, standard
// handles, text attributes and what is written.
#include "PlatformTest.h"

using namespace zttest;

namespace {

class ConsoleTest : public PlatformTest {};

TEST_F(ConsoleTest, WithoutConsole_StandardHandlesAreNullAndWritesFail)
{
    // Before AllocConsole the standard handles are nullptr, not INVALID_HANDLE_VALUE. An unknown
    // handle number gives INVALID_HANDLE_VALUE and sets ERROR_INVALID_HANDLE.
    EXPECT_EQ(nullptr, GetStdHandle(STD_ERROR_HANDLE));
    SetLastError(kJunkError);
    EXPECT_EQ(INVALID_HANDLE_VALUE, GetStdHandle(DWORD(-13)));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());

    // A handle of a console that has since gone.
    ASSERT_TRUE(AllocConsole());
    // This handle is taken while the console exists and becomes stale after FreeConsole. Writes
    // and attribute changes through it then fail with ERROR_INVALID_HANDLE.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_TRUE(FreeConsole());
    DWORD written = 99;
    SetLastError(kJunkError);
    EXPECT_FALSE(WriteConsoleA(err, "x", 1, &written, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    SetLastError(kJunkError);
    EXPECT_FALSE(SetConsoleTextAttribute(err, FOREGROUND_RED));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    SetLastError(kJunkError);
    // Freeing when no console exists gives ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(FreeConsole());
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    // Failed writes leave no record.
    EXPECT_TRUE(ztm::Machine::Get().ConsoleWrites().empty());
}

TEST_F(ConsoleTest, AllocConsole_OncePerProcess)
{
    ASSERT_TRUE(AllocConsole());
    SetLastError(kJunkError);
    // A second AllocConsole gives ERROR_ACCESS_DENIED and keeps the existing console and its
    // handles.
    EXPECT_FALSE(AllocConsole());
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_NE(nullptr, GetStdHandle(STD_ERROR_HANDLE));
    EXPECT_NE(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
}

TEST_F(ConsoleTest, Writes_RecordedWithTheirAttribute)
{
    ASSERT_TRUE(AllocConsole());
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleA(err, "plain ", 6, &written, nullptr));
    EXPECT_EQ(6u, written);
    ASSERT_TRUE(SetConsoleTextAttribute(err, FOREGROUND_RED));
    // Only the count given is written, and UTF-16 arrives as UTF-8.
    const char16_t wide[] = u"r\u00e9d!!";
    // A count of 3 takes "r", "é" and "d". The "é" becomes the two UTF-8 bytes C3 A9.
    ASSERT_TRUE(WriteConsoleW(err, wide, 3, &written, nullptr));
    EXPECT_EQ(3u, written);

    const auto writes = ztm::Machine::Get().ConsoleWrites();
    ASSERT_EQ(2u, writes.size());
    EXPECT_EQ("plain ", writes[0].text);
    // 7 (red, green and blue foreground) is the attribute before any SetConsoleTextAttribute call.
    EXPECT_EQ(7, writes[0].attribute);
    // The literal is split so that 'd' is not read as a hex digit of \xa9.
    EXPECT_EQ(
        "r\xc3\xa9"
        "d",
        writes[1].text);
    EXPECT_EQ(FOREGROUND_RED, writes[1].attribute);

    // The input handle is not an output.
    SetLastError(kJunkError);
    EXPECT_FALSE(WriteConsoleA(GetStdHandle(STD_INPUT_HANDLE), "x", 1, &written, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    SetLastError(kJunkError);
    // A null buffer with a non-zero count gives ERROR_NOACCESS.
    EXPECT_FALSE(WriteConsoleW(err, nullptr, 1, &written, nullptr));
    EXPECT_EQ(DWORD(ERROR_NOACCESS), GetLastError());
}

}  // namespace
