// ZtDMDiagnosticsTest.cpp (host only): the device manager's own trace
// (prefix, console, hex dump), its log sink and its assertion report.
#include <gtest/gtest.h>
#include <windows.h>
#include <ztmachine/Machine.h>

#include <ztdmassert.h>
#include <ztdmtrace.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "FreshMachine.h"

namespace {

class ZtDMDiagnosticsTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        DMTrace("\n", 0);  // The next text starts a line.
        ztm::Machine::Get().ClearDebugOutput();
    }
    void TearDown() override
    {
        SetDMLogSink(nullptr, nullptr);
        SetDMConsoleHandle(nullptr);
    }
    static std::string Debug() { return ztm::Machine::Get().DebugOutput(); }
};

std::string PointerText(const void* p)
{
    char text[32];
    snprintf(text, sizeof(text), "(%016llX) ", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

// A log sink that counts its lines in an std::atomic<int> context.
void CountLog(const char*, int32_t, void* context)
{
    ++*static_cast<std::atomic<int>*>(context);
}

// Exits 0 when the process's first trace carries the prefix.
void TraceFirstAndExit()
{
    ztm::Machine::Get().ClearDebugOutput();
    DMTrace("first", 0);
    _exit(ztm::Machine::Get().DebugOutput() == "ZtDM: first" ? 0 : 1);
}

TEST(ZtDMTraceStart, FirstTraceOfTheProcessHasThePrefix)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TraceFirstAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ZtDMDiagnosticsTest, Trace_PrefixOnlyAfterALineFeedAnywhere)
{
    DMTrace("a", 0);
    DMTrace("b", 2);
    DMTrace("c\nd", 1);  // A line feed in the middle counts.
    DMTrace("e\n", 0);
    DMTrace(nullptr, 0);  // Nothing, and the next text still starts a line.
    DMTrace("", 0);
    DMTrace("f", 0);
    EXPECT_EQ("ZtDM: abc\ndZtDM: e\nZtDM: f", Debug());
}

TEST_F(ZtDMDiagnosticsTest, Trace_ConsoleOnlyWhenSet_ColouredByLevel)
{
    DMTrace("no console\n", 2);
    EXPECT_TRUE(ztm::Machine::Get().ConsoleWrites().empty());

    ASSERT_TRUE(AllocConsole());
    SetDMConsoleHandle(GetStdHandle(STD_ERROR_HANDLE));
    DMTrace("plain", 0);
    DMTrace("note", 1);
    DMTrace("error", 2);
    DMTrace("other\n", 9);
    SetDMConsoleHandle(nullptr);
    FreeConsole();

    const std::vector<ztm::ConsoleWriteRecord> writes = ztm::Machine::Get().ConsoleWrites();
    ASSERT_EQ(4u, writes.size());
    const struct {
        const char* text;
        uint16_t attribute;
    } expected[] = {{"plain", 7}, {"note", 2}, {"error", 4}, {"other\n", 7}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].text, writes[i].text);  // No prefix on the console.
        EXPECT_EQ(expected[i].attribute, writes[i].attribute);
    }
}

// Two threads trace whole lines while a third sets and clears the console
// handle and the log sink, as the bridge may while the monitor thread
// traces. Under ThreadSanitizer this shows the shared flag, handle and
// sink are accessed without a data race; every line arrives whole in the
// debugger output (where its prefix lands between threads is not fixed).
TEST_F(ZtDMDiagnosticsTest, Trace_TwoThreadsTracingWhileTheConsoleAndSinkChange)
{
    const int kLines = 300;
    ASSERT_TRUE(AllocConsole());
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::thread changer([&] {
        while (!stop.load()) {
            SetDMConsoleHandle(console);
            SetDMLogSink(&CountLog, &logged);
            SetDMConsoleHandle(nullptr);
            SetDMLogSink(nullptr, &logged);  // One context: a sink and context pair is not swapped as one.
        }
    });
    auto tracer = [&](const char* line) {
        for (int i = 0; i < kLines; ++i) {
            DMTrace(line, 0);
            DMLog(0, "%s", line);
        }
    };
    std::thread a(tracer, "first thread's line\n");
    std::thread b(tracer, "second thread's line\n");
    a.join();
    b.join();
    stop = true;
    changer.join();
    FreeConsole();

    const std::string out = Debug();
    for (const std::string line : {"first thread's line\n", "second thread's line\n"}) {
        int count = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            ++count;
        EXPECT_EQ(count, kLines) << line;
    }
}

TEST_F(ZtDMDiagnosticsTest, TraceAt_FileLineText)
{
    DMTraceAt("went wrong\n", 2, "ztsomething.cpp", -7);
    DMTraceAt(nullptr, 0, nullptr, 3);
    EXPECT_EQ("ZtDM: ztsomething.cpp (-7) : went wrong\nZtDM:  (3) : ", Debug());
}

TEST_F(ZtDMDiagnosticsTest, HexDump_ShortRowIsPaddedSoColumnsLineUp)
{
    const uint8_t data[] = {0x41, 0x42, 0x00, 0x7F, 0x80};
    DMTraceHexDump("in", data, sizeof(data));
    const std::string row = "0000: 41 42 00 7F 80 " + std::string(11 * 3, ' ') + " AB...\n";
    EXPECT_EQ("ZtDM: " + PointerText(data) + "in\nZtDM: " + row, Debug());
}

TEST_F(ZtDMDiagnosticsTest, HexDump_FullRowsTitleAndNull)
{
    uint8_t data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = uint8_t('a' + i % 26);
    const std::string longTitle(255, 't');
    DMTraceHexDump(longTitle.c_str(), data, sizeof(data));
    const std::string expected = "ZtDM: " + PointerText(data) + "Buffer dump:\n" +
                                 "ZtDM: 0000: 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70  abcdefghijklmnop\n" +
                                 "ZtDM: 0010: 71 72 73 74 75 76 77 78 79 7A 61 62 63 64 65 66  qrstuvwxyzabcdef\n";
    EXPECT_EQ(expected, Debug());

    ztm::Machine::Get().ClearDebugOutput();
    DMTraceHexDump(nullptr, nullptr, 16);
    EXPECT_EQ("ZtDM: " + PointerText(nullptr) + "Buffer dump:\nZtDM: <null>\n", Debug());
}

struct LogRecord {
    std::vector<std::string> texts;
    std::vector<int32_t> levels;
};

void RecordLog(const char* text, int32_t level, void* context)
{
    auto* record = static_cast<LogRecord*>(context);
    record->texts.push_back(text);
    record->levels.push_back(level);
}

TEST_F(ZtDMDiagnosticsTest, Log_GoesOnlyToTheSink_OverflowIsReplaced)
{
    DMLog(1, "dropped %d\n", 1);  // No sink: nothing, anywhere.
    EXPECT_EQ("", Debug());

    LogRecord record;
    SetDMLogSink(&RecordLog, &record);
    DMLog(1, "Fired %s dev change notification for: %s\n", "CONNECTED", "Box");
    const std::string fits(1023, 'x');
    DMLog(2, "%s", fits.c_str());
    const std::string tooLong(1024, 'y');
    DMLog(0, "%s", tooLong.c_str());
    SetDMLogSink(nullptr, nullptr);
    DMLog(2, "after\n");

    ASSERT_EQ(3u, record.texts.size());
    EXPECT_EQ("Fired CONNECTED dev change notification for: Box\n", record.texts[0]);
    EXPECT_EQ(fits, record.texts[1]);
    EXPECT_EQ("vsnprintf buffer overflow!", record.texts[2]);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 0}), record.levels);
    EXPECT_EQ("", Debug());  // The log never reaches the trace.
}

// The field between label and the next line, which must be exactly width.
std::string Field(const std::string& report, const std::string& label, size_t width)
{
    const size_t at = report.find(label);
    if (at == std::string::npos)
        return "<missing " + label + ">";
    return report.substr(at + label.size(), width);
}

class ZtDMReportTest : public ZtDMDiagnosticsTest {
protected:
    // Reports and returns the box text, answering the box with answer.
    std::string Report(const char* condition, const char* file, int32_t line, const char* description,
                       int answer = IDIGNORE)
    {
        ztm::Machine::Get().SetMessageBoxResponder(
            [answer](const std::string&, const std::string&, uint32_t) { return answer; });
        ztm::Machine::Get().ClearMessageBoxes();
        DMReportAssertion(condition, file, line, description);
        const auto boxes = ztm::Machine::Get().MessageBoxes();
        return boxes.empty() ? std::string() : boxes.back().text;
    }
};

TEST_F(ZtDMReportTest, Layout_FieldsCutAndPaddedTo128)
{
    const std::string longCondition(200, 'c');
    SetLastError(ERROR_FILE_NOT_FOUND);
    const std::string report = Report(longCondition.c_str(), "ztfile.cpp", 1234, "the description");
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());  // Restored.

    ASSERT_EQ(0u, report.find("**WARNING**: Assertion failed in: "));
    EXPECT_EQ(std::string(128, 'c') + "\n\tFile:\t", Field(report, "\n\tCond:\t", 128 + 8));
    EXPECT_EQ("ztfile.cpp" + std::string(118, ' ') + "\n\tLine:\t", Field(report, "\n\tFile:\t", 128 + 8));
    EXPECT_EQ("1234" + std::string(28, ' ') + "\n\tWin32:\t", Field(report, "\n\tLine:\t", 32 + 9));
    // The error text (with whatever line end the system gives) fills 128.
    const size_t win32 = report.find("\n\tWin32:\t") + 9;
    EXPECT_EQ(win32 + 128, report.find("\n\tDescriptions:\n"));
    EXPECT_NE(std::string::npos, report.find("\n\tDescriptions:\nthe description\n"));
    EXPECT_EQ('\n', report.back());

    const auto boxes = ztm::Machine::Get().MessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Assertion Failed!", boxes[0].caption);
    EXPECT_EQ(uint32_t(MB_ABORTRETRYIGNORE), boxes[0].type & MB_TYPEMASK);
    // Traced at the error level through the device manager's own trace.
    EXPECT_EQ("ZtDM: " + report, Debug());
}

TEST_F(ZtDMReportTest, ShortConditionAndNoDescription)
{
    const std::string report = Report("ten chars!", nullptr, 1, nullptr);
    EXPECT_EQ("ten chars!" + std::string(118, ' ') + "\n", Field(report, "\n\tCond:\t", 129));
    const std::string tail = "\tDescriptions:\n\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(tail, report.substr(report.size() - tail.size()));
}

TEST_F(ZtDMReportTest, RetryBreaksOnlyIntoAnAttachedDebugger)
{
    Report("0", "f.cpp", 1, nullptr, IDRETRY);
    EXPECT_EQ(0u, ztm::Machine::Get().DebugBreakCount());
    ztm::Machine::Get().SetDebuggerPresent(true);
    Report("0", "f.cpp", 1, nullptr, IDRETRY);
    EXPECT_EQ(1u, ztm::Machine::Get().DebugBreakCount());
    Report("0", "f.cpp", 1, nullptr, IDIGNORE);
    EXPECT_EQ(1u, ztm::Machine::Get().DebugBreakCount());
}

TEST_F(ZtDMReportTest, AbortEndsTheProcessWithMinusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Report("0", "f.cpp", 1, nullptr, IDABORT), ::testing::ExitedWithCode(255), "");
}

}  // namespace
