// ReportAssertion, the call-stack capture and the pointer checks: the
// report's text and field cuts, where it goes, the modes and the box's
// answers, the last error (host only).

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ReportCapture.h"
#include "ztassert.h"
#include "zttrace.h"

namespace {

// Keeps every trace text with its level.
class RecordingSink : public ZtTraceSink {
public:
    // Copies each text into a std::string, so the record does not depend on the lifetime of the
    // caller's buffer.
    void Trace(const char* text, ZtUINT32 level) override { texts.emplace_back(text, level); }
    std::vector<std::pair<std::string, ZtUINT32>> texts;
};

// GetModuleFileNameA with a null module gives the path of the running executable, which the report
// names and which its stack lines start with.
std::string ExecutablePath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// The five call-stack lines and the closing line feed.
const std::regex kStackTail(R"(\nAssertion Call Stack:\n( [^\n]*:0x[0-9A-F]{8,}\n){5}\n$)");

class ZtAssertTest : public ReportCapture {
protected:
    // The sink is added after the base setup, so every trace a test causes is recorded.
    void SetUp() override
    {
        ReportCapture::SetUp();
        AddTraceSink(&fSink);
    }
    void TearDown() override
    {
        RemoveTraceSink(&fSink);
        // Restores box mode and removes the exit hook, so that a test that changes either one does
        // not affect the next test.
        SetAssertMode(kZtAssertModeBox);
        SetAssertExitHook(nullptr);
        ReportCapture::TearDown();
    }

    RecordingSink fSink;
};

TEST_F(ZtAssertTest, Report_LayoutAndFieldCuts)
{
    // The report names the executable cut to its first 128 characters.
    const std::string exe = ExecutablePath().substr(0, 128);
    const std::string longText(200, 'c');
    // The expected message text for ERROR_OPERATION_ABORTED. The second case keeps only its first
    // 79 characters, so the trailing CR LF is lost and only the report's own line feed comes
    // before "Descriptions:".
    const std::string aborted =
        "The I/O operation has been aborted because of either a thread exit or an application request.\r\n";
    const struct {
        const char* what;
        const char* cond;
        const char* file;
        int line;
        const char* desc;
        DWORD lastError;
        std::string expectedHead;  // Everything before the call stack.
    } cases[] = {
        {"plain", "x > 0", "f", 42, "d", ERROR_ACCESS_DENIED,
         "\n  Cond:  x > 0\n  File:  f\n  Line:  42\n  Win32:  Access is denied.\r\n\nDescriptions:\nd"},
        {"condition and file cut to 128, error text to 79", longText.c_str(), longText.c_str(), 1, "d",
         ERROR_OPERATION_ABORTED,
         "\n  Cond:  " + longText.substr(0, 128) + "\n  File:  " + longText.substr(0, 128) +
             "\n  Line:  1\n  Win32:  " + aborted.substr(0, 79) + "\nDescriptions:\nd"},
        {"negative line, unknown error, empty description", "0", "f.cpp", INT_MIN, "", 0x12345,
         "\n  Cond:  0\n  File:  f.cpp\n  Line:  -2147483648\n  Win32:  \nDescriptions:\n"},
        {"absent texts add nothing after their labels", nullptr, nullptr, -7, nullptr, ERROR_SUCCESS,
         "\n  Cond:  \n  File:  \n  Line:  -7\n  Win32:  The operation completed successfully.\r\n"
         "\nDescriptions:\n"},
        {"description whole, UTF-8 kept", "0", "f", 3,
         "Gr\xc3\xbc\xc3\x9f"
         "e\nline 2",
         ERROR_SUCCESS,
         "\n  Cond:  0\n  File:  f\n  Line:  3\n  Win32:  The operation completed successfully.\r\n"
         "\nDescriptions:\nGr\xc3\xbc\xc3\x9f"
         "e\nline 2"},
    };
    // The unknown error 0x12345 yields an empty Win32 text. INT_MIN is printed in full, and null
    // texts leave their labels followed by nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        fSink.texts.clear();
        // Each case sets a different last error before reporting and checks afterwards that the
        // report left it unchanged.
        SetLastError(c.lastError);
        ReportAssertion(c.cond, c.file, c.line, c.desc);
        EXPECT_EQ(c.lastError, GetLastError());

        // Everything before the call stack is compared exactly. The stack is matched by pattern
        // because its addresses differ from run to run.
        ASSERT_EQ(1u, Reports().size());
        const std::string text = Reports()[0];
        const std::string head = "**WARNING**: Assertion failed in: " + exe + c.expectedHead;
        EXPECT_EQ(head, text.substr(0, head.size()));
        EXPECT_TRUE(std::regex_match(text.substr(head.size()), kStackTail)) << text.substr(head.size());

        // The same text was traced once, at the error level, and reached
        // the debugger.
        ASSERT_EQ(1u, fSink.texts.size());
        EXPECT_EQ(text, fSink.texts[0].first);
        // The recorded level is 2, the error level.
        EXPECT_EQ(2u, fSink.texts[0].second);
        EXPECT_NE(std::string::npos, ztm::Machine::Get().DebugOutput().find(text));
    }
}

TEST_F(ZtAssertTest, Report_BoxTitleAndButtons)
{
    ReportAssertion("x > 0", "f.cpp", 42, "d");
    const auto boxes = ztm::Machine::Get().MessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Assertion Failed!", boxes[0].caption);
    // MB_TYPEMASK keeps only the button bits, so the check is for Abort, Retry and Ignore
    // regardless of any icon or modal flags.
    EXPECT_EQ(uint32_t(MB_ABORTRETRYIGNORE), boxes[0].type & MB_TYPEMASK);
    // The test expects the box to be answered Ignore, which lets ReportAssertion return.
    EXPECT_EQ(IDIGNORE, boxes[0].answer);
}

// The first call-stack line is the return address into the code that
// reported, in this executable.
__attribute__((noinline)) uintptr_t ReportHere()
{
    // Being a noinline function of its own, ReportHere gives the stack a first frame whose return
    // address must lie within this function's code.
    ReportAssertion("0", "f", 1, "here");
    asm volatile("" ::: "memory");
    return reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}

TEST_F(ZtAssertTest, Report_StackStartsInTheReporter)
{
    ReportHere();
    ASSERT_EQ(1u, Reports().size());
    const std::string text = Reports()[0];
    const size_t stack = text.find("\nAssertion Call Stack:\n ");
    ASSERT_NE(std::string::npos, stack);
    // 24 is the length of "\nAssertion Call Stack:\n ": 1 + 21 + 1 + 1. The first stack line runs
    // from there to the next line feed.
    const std::string firstLine = text.substr(stack + 24, text.find('\n', stack + 24) - (stack + 24));
    const std::string exe = ExecutablePath();
    EXPECT_EQ(exe + ":0x", firstLine.substr(0, exe.size() + 3)) << firstLine;
    // The address after ":0x" is parsed as hexadecimal.
    const uintptr_t address = std::stoull(firstLine.substr(exe.size() + 3), nullptr, 16);
    const uintptr_t function = reinterpret_cast<uintptr_t>(&ReportHere);
    // A return address follows the call instruction, so it lies after the start of ReportHere and,
    // for a function this small, within 4096 bytes of it.
    EXPECT_GT(address, function);
    EXPECT_LT(address, function + 4096);
}

// With a skip of 0, the test expects the first captured address to equal this function's own
// return address, which lies in the calling test.
__attribute__((noinline)) void* CaptureHere(uintptr_t* addresses, ZtWCHAR* names, ZtUINT32 n, ZtUINT32 nameLen)
{
    CaptureCallStack(0, addresses, names, n, nameLen);
    asm volatile("" ::: "memory");
    return __builtin_return_address(0);
}

TEST_F(ZtAssertTest, CaptureCallStack_AddressesNamesAndCuts)
{
    const std::string exe = ExecutablePath();
    ASSERT_GT(exe.size(), 8u);
    const std::u16string exeWide(exe.begin(), exe.end());  // The build path is ASCII.

    uintptr_t addresses[2];
    ZtWCHAR names[2][256];
    // Names form one flat buffer of n rows, each nameLen units long. Row i starts at names + i *
    // nameLen.
    void* ret = CaptureHere(addresses, &names[0][0], 2, 256);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ret), addresses[0]);
    EXPECT_EQ(exeWide, std::u16string(names[0]));

    // A path longer than nameLen - 1 units: "..." and its last nameLen - 4.
    ZtWCHAR shortNames[2][8];
    // A null address array is accepted and only the names are filled.
    CaptureHere(nullptr, &shortNames[0][0], 2, 8);
    // With nameLen 8, the name is "..." plus the path's last 4 units plus the terminator: 3 + 4 +
    // 1 = 8.
    EXPECT_EQ(u"..." + exeWide.substr(exeWide.size() - 4), std::u16string(shortNames[0]));

    // Past the end of the walk: address 0 and an empty name.
    std::vector<uintptr_t> many(60, 1);
    // The buffers are pre-filled with 1 and 'x', so entries the call leaves untouched would show
    // up as nonzero.
    std::vector<ZtWCHAR> manyNames(60 * 16, u'x');
    CaptureHere(many.data(), manyNames.data(), 60, 16);
    EXPECT_NE(0u, many[0]);
    EXPECT_EQ(0u, many[59]);
    // Row 59 starts at unit 59 * 16.
    EXPECT_EQ(0, manyNames[59 * 16]);
}

TEST_F(ZtAssertTest, TraceCallStack_OneTextAtTheLevel)
{
    TraceCallStack("here: ", 1);
    ASSERT_EQ(1u, fSink.texts.size());
    EXPECT_EQ(1u, fSink.texts[0].second);
    // The prefix comes first, then "Callstack:", then five lines that each start with a tab.
    const std::regex layout(R"(here: Callstack:\n(\t[^\n]*:0x[0-9A-F]{8,}\n){5})");
    EXPECT_TRUE(std::regex_match(fSink.texts[0].first, layout)) << fSink.texts[0].first;
    // Tracing a call stack goes only to the trace sinks and produces no assertion report.
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ZtAssertTest, OtherModes_TraceAndReturnWithoutBox)
{
    // The test expects SetAssertMode to return the mode it was given. In both modes the report is
    // still traced once.
    for (ZtUINT32 mode : {2u, 7u}) {
        EXPECT_EQ(mode, SetAssertMode(mode));
        fSink.texts.clear();
        ReportAssertion("0", "f", 1, "quiet");
        EXPECT_EQ(1u, fSink.texts.size());
    }
    EXPECT_TRUE(ztm::Machine::Get().MessageBoxes().empty());
}

TEST_F(ZtAssertTest, Retry_BreaksOnlyWithDebuggerAttached)
{
    ztm::Machine& machine = ztm::Machine::Get();
    // Every box is answered Retry. A debug break must follow only once a debugger is present.
    machine.SetMessageBoxResponder([](const std::string&, const std::string&, uint32_t) { return IDRETRY; });
    ReportAssertion("0", "f.cpp", 1, "no debugger");
    EXPECT_EQ(machine.DebugBreakCount(), 0u);
    machine.SetDebuggerPresent(true);
    ReportAssertion("0", "f.cpp", 2, "debugger");
    EXPECT_EQ(machine.DebugBreakCount(), 1u);
}

void HookWrites()
{
    fputs("exit hook ran\n", stderr);
    // Flushes stderr because the process ends right after the hook, and the death test matches
    // what was written.
    fflush(stderr);
}

void HookThrows()
{
    fputs("throwing hook ran\n", stderr);
    fflush(stderr);
    // Throws to show that an exception from the hook does not stop the process from exiting.
    throw 42;
}

using ZtAssertDeathTest = ZtAssertTest;

TEST_F(ZtAssertDeathTest, EndingAnswersAndModes_ExitWithMinusOneAfterTheHook)
{
    // The threadsafe style runs each death-test body in a freshly started copy of the test binary,
    // so the state set inside it stays in that child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Abort in the box.
    EXPECT_EXIT(
        {
            ztm::Machine::Get().SetMessageBoxResponder(
                [](const std::string&, const std::string&, uint32_t) { return IDABORT; });
            SetAssertExitHook(HookWrites);
            ReportAssertion("0", "f.cpp", 1, "abort");
        },
        ::testing::ExitedWithCode(255), "exit hook ran");
    // Mode 1: a box with OK only, then the end.
    EXPECT_EXIT(
        {
            ztm::Machine::Get().SetMessageBoxResponder([](const std::string&, const std::string&, uint32_t type) {
                // MB_OK is 0, so the expected output "box type 0" means the box offered the OK
                // button only.
                fprintf(stderr, "box type %u\n", unsigned(type & MB_TYPEMASK));
                return IDOK;
            });
            SetAssertMode(kZtAssertModeOkThenExit);
            ReportAssertion("0", "f.cpp", 1, "ok then exit");
        },
        ::testing::ExitedWithCode(255), "box type 0");
    // Mode 3: no box; a hook that throws does not stop the end.
    EXPECT_EXIT(
        {
            ztm::Machine::Get().SetMessageBoxResponder([](const std::string&, const std::string&, uint32_t) {
                // The final pattern is anchored to the whole of stderr, so this line appearing
                // would fail the check and show that mode 3 shows no box.
                fputs("a box was shown\n", stderr);
                return IDIGNORE;
            });
            SetAssertMode(kZtAssertModeExit);
            SetAssertExitHook(HookThrows);
            ReportAssertion("0", "f.cpp", 1, "exit");
        },
        ::testing::ExitedWithCode(255), "^throwing hook ran\n$");
}

TEST_F(ZtAssertTest, ReportMacro_NamesThisFileAndLine)
{
    // Names the line of the macro call that follows, which the report must print as its line.
    const int line = __LINE__ + 1;
    ZT_REPORT("cond", "from the macro");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].find("ZtAssertTest.cpp"), std::string::npos);
    EXPECT_NE(Reports()[0].find("Line:  " + std::to_string(line)), std::string::npos);
}

TEST_F(ZtAssertTest, PointerChecks_ReportOnlyBadMemory)
{
    const long page = sysconf(_SC_PAGESIZE);
    // One anonymous page that can be read but not written, used as the bad pointer for the write
    // checks.
    void* map = mmap(nullptr, size_t(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, map);
    char* readOnly = static_cast<char*>(map);
    char buffer[16] = {};
    char hex[32];
    // Formats the address with an uppercase hexadecimal prefix, as the expected condition texts
    // spell it.
    snprintf(hex, sizeof(hex), "0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(readOnly)));

    const struct {
        const char* what;
        bool (*check)(void*, ZtUINT32);
        void* pointer;
        ZtUINT32 size;
        std::string condition;  // Empty: no report.
    } cases[] = {
        {"read, readable", [](void* p, ZtUINT32 n) { return CheckReadPtr(p, n, "f", 9, "d"); }, buffer, 16, ""},
        {"read, null", [](void* p, ZtUINT32 n) { return CheckReadPtr(p, n, "f", 9, "d"); }, nullptr, 4,
         "Bad Read Pointer found! 0x0 (4 bytes)"},
        {"write, read-only", [](void* p, ZtUINT32 n) { return CheckWritePtr(p, n, "f", 9, "d"); }, readOnly, 8,
         std::string("Bad Write Pointer found! ") + hex + " (8 bytes)"},
        {"write, writable", [](void* p, ZtUINT32 n) { return CheckWritePtr(p, n, "f", 9, "d"); }, buffer, 16, ""},
        {"read/write, read-only", [](void* p, ZtUINT32 n) { return CheckReadWritePtr(p, n, "f", 9, "d"); }, readOnly, 1,
         std::string("Bad Read/Write Pointer found! ") + hex + " (1 bytes)"},
        {"read/write, writable", [](void* p, ZtUINT32 n) { return CheckReadWritePtr(p, n, "f", 9, "d"); }, buffer, 16,
         ""},
        {"code, null", [](void* p, ZtUINT32) { return CheckCodePtr(p, "f", 9, "d"); }, nullptr, 0,
         "Bad Code Pointer found! 0x0"},
        {"code, a function", [](void* p, ZtUINT32) { return CheckCodePtr(p, "f", 9, "d"); },
         reinterpret_cast<void*>(&HookWrites), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        // Each check returns true exactly when no report is expected.
        EXPECT_EQ(c.condition.empty(), c.check(c.pointer, c.size));
        if (c.condition.empty()) {
            EXPECT_TRUE(Reports().empty());
            continue;
        }
        ASSERT_EQ(1u, Reports().size());
        EXPECT_NE(std::string::npos, Reports()[0].find("\n  Cond:  " + c.condition + "\n  File:  f\n  Line:  9\n"))
            << Reports()[0];
        EXPECT_NE(std::string::npos, Reports()[0].find("\nDescriptions:\nd\n"));
    }
    // Without a file the report says line 0.
    Forget();
    EXPECT_FALSE(CheckReadPtr(nullptr, 4, nullptr, 0, "no file"));
    ASSERT_EQ(1u, Reports().size());
    EXPECT_NE(std::string::npos, Reports()[0].find("\n  File:  \n  Line:  0\n"));
    munmap(map, size_t(page));
}

}  // namespace
