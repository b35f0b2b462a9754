// DebugTest.cpp (host only): debugger output, debugger presence, DebugBreak,
// the process calls.
#include "PlatformTest.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace zttest;

namespace {

class DebugTest : public PlatformTest {};

TEST_F(DebugTest, OutputDebugString_ReachesMachineSink)
{
    ztm::Machine& machine = ztm::Machine::Get();
    OutputDebugStringA("ZtAssert: x > 0\n");
    OutputDebugStringA(nullptr);
    // UTF-16 in, UTF-8 out: a two-byte, a three-byte and a surrogate pair.
    OutputDebugStringW(reinterpret_cast<LPCWSTR>(u"Gr\u00fc\u00dfe \u20ac \U0001D11E\n"));
    EXPECT_EQ(
        "ZtAssert: x > 0\nGr\xc3\xbc\xc3\x9f"
        "e \xe2\x82\xac \xf0\x9d\x84\x9e\n",
        machine.DebugOutput());
    machine.ClearDebugOutput();
    EXPECT_EQ("", machine.DebugOutput());
}

TEST_F(DebugTest, IsDebuggerPresent_AnswersMachineSetting)
{
    EXPECT_FALSE(IsDebuggerPresent());
    ztm::Machine::Get().SetDebuggerPresent(true);
    EXPECT_TRUE(IsDebuggerPresent());
    ztm::Machine::Get().Reset();
    EXPECT_FALSE(IsDebuggerPresent());
}

// Departure: on Windows DebugBreak raises a breakpoint exception. The host
// counts the break in the machine and returns.
TEST_F(DebugTest, DebugBreak_RecordsBreakAndReturns)
{
    EXPECT_EQ(0u, ztm::Machine::Get().DebugBreakCount());
    DebugBreak();
    DebugBreak();
    EXPECT_EQ(2u, ztm::Machine::Get().DebugBreakCount());
}

TEST_F(DebugTest, ExitProcess_FlushesAndExitsWithCode)
{
    const std::string path = ztm::Machine::Get().Directory() + "/exit-flush.txt";
    EXPECT_EXIT(
        {
            FILE* file = fopen(path.c_str(), "w");
            fputs("buffered", file);  // still in the stdio buffer
            ExitProcess(3);
        },
        testing::ExitedWithCode(3), "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ("buffered", text.str());
    unlink(path.c_str());
}

TEST_F(DebugTest, ProcessIdAndPseudoHandle)
{
    EXPECT_EQ(DWORD(getpid()), GetCurrentProcessId());
    EXPECT_EQ(INVALID_HANDLE_VALUE, GetCurrentProcess());
}

}  // namespace
