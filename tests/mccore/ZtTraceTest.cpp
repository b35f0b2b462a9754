// Trace output: sinks, the debugger copy and its prefix, TraceAt, hex
// dumps, the console's colours, the scrambled log and the stopwatch (host
// only).

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ReportCapture.h"
#include "ztassert.h"
#include "zttrace.h"

namespace {

// Sink that keeps every text with its level in call order, so a test can compare exactly what
// reached registered sinks. It has no locking, which is why the thread test's fixture registers
// none.
class RecordingSink : public ZtTraceSink {
public:
    // Building the std::string copies the text at once, so an entry stays valid after the caller's
    // buffer is gone.
    void Trace(const char* text, ZtUINT32 level) override { texts.emplace_back(text, level); }
    // Drops the levels, for checks that compare only the texts.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const auto& t : texts)
            out.push_back(t.first);
        return out;
    }
    std::vector<std::pair<std::string, ZtUINT32>> texts;
};

// Registers fSink for each test and afterwards resets the process-wide trace state, so one test's
// sink, prefix or console never leaks into the next. ReportCapture collects the assertion reports
// that Reports() returns.
class ZtTraceTest : public ReportCapture {
protected:
    void SetUp() override
    {
        ReportCapture::SetUp();
        // The line-start flag is process-wide: end any line an earlier test
        // left open, then start from an empty debugger output.
        Trace("\n", 0);
        ztm::Machine::Get().ClearDebugOutput();
        // Registered after the line feed and the clear, so the sink never sees the "\n" that
        // closes an earlier test's line.
        AddTraceSink(&fSink);
    }
    void TearDown() override
    {
        // fSink dies with the fixture, so it must leave the process-wide sink list here. The
        // prefix and console are reset too, or later tests' debugger and console output would
        // carry them.
        RemoveTraceSink(&fSink);
        SetTracePrefix(nullptr);
        CloseConsole();
        ReportCapture::TearDown();
    }

    // The dump's first line: the data pointer.
    static std::string PointerLine(const void* p)
    {
        char line[32];
        // "%016llX" pads the address to 16 upper-case hex digits: 0x1000 gives "(0000000000001000)
        // " with its trailing space, and a null data pointer gives sixteen zeros. That is 19
        // characters plus the NUL, which fits in 32.
        snprintf(line, sizeof(line), "(%016llX) ", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
        return line;
    }

    RecordingSink fSink;
};

TEST_F(ZtTraceTest, HexDump_Rows)
{
    const unsigned char five[] = {0x41, 0x42, 0x00, 0x7F, 0x80};
    unsigned char thirtyTwo[32];
    for (int i = 0; i < 32; ++i)
        thirtyTwo[i] = static_cast<unsigned char>(0x30 + i);
    const std::string longTitle(255, 't');
    const std::string title254(254, 't');
    // In the first case the row has 5 hex fields, then 11 * 3 spaces stand in for the 11 missing
    // fields. After one more space come the characters, with 0x00, 0x7F and 0x80 shown as '.'.
    // With a null or 255-byte title, "Buffer dump:\n" replaces it. Otherwise the title and a
    // separate "\n" are sent.
    const struct {
        const char* what;
        const char* title;
        const void* data;
        ZtUINT32 length;
        std::vector<std::string> rest;  // The texts after the pointer line.
    } cases[] = {
        {"one padded row",
         "in",
         five,
         5,
         {"in", "\n", "0000: 41 42 00 7F 80 " + std::string(11 * 3, ' ') + " AB...\n"}},
        {"two full rows, no padded row",
         nullptr,
         thirtyTwo,
         32,
         {"Buffer dump:\n", "0000: 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F  0123456789:;<=>?\n",
          "0010: 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F  @ABCDEFGHIJKLMNO\n"}},
        {"title of 255 bytes replaced",
         longTitle.c_str(),
         five,
         1,
         {"Buffer dump:\n", "0000: 41 " + std::string(15 * 3, ' ') + " A\n"}},
        {"title of 254 bytes kept", title254.c_str(), five, 0, {title254, "\n"}},
        {"no data", "x", nullptr, 8, {"x", "\n", "<null>\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so a case's expectation holds only that dump's texts.
        fSink.texts.clear();
        TraceHexDump(c.title, c.data, c.length);
        // Every dump starts with the pointer line, even when the data pointer is null.
        std::vector<std::string> expected{PointerLine(c.data)};
        expected.insert(expected.end(), c.rest.begin(), c.rest.end());
        EXPECT_EQ(expected, fSink.Texts());
        for (const auto& t : fSink.texts)
            EXPECT_EQ(0u, t.second);
    }
    EXPECT_TRUE(Reports().empty());
}

// 600 bytes is 37 full rows of 16 (592 bytes) plus a row of 8. The last row's offset is 37 * 16 =
// 592 = 0x250, and the one before it is 0x240.
TEST_F(ZtTraceTest, HexDump_LongBufferOffsetsAndPartialRow)
{
    std::vector<unsigned char> data(600, 0x20);
    TraceHexDump("long", data.data(), ZtUINT32(data.size()));
    const auto texts = fSink.Texts();
    ASSERT_EQ(3u + 38u, texts.size());  // Pointer, title, line feed; 37 full rows and 8 bytes.
    EXPECT_EQ("0250: ", texts[3 + 37].substr(0, 6));
    // 6 for "0250: ", 48 because the hex fields are padded to 16 even in a short row, 1 separating
    // space, 8 characters and the line feed: 64 in all.
    EXPECT_EQ(6u + 16 * 3 + 1 + 8 + 1, texts[3 + 37].size());
    EXPECT_EQ("0240: ", texts[3 + 36].substr(0, 6));
}

TEST_F(ZtTraceTest, HexDump_UnreadableDataReportedNotRead)
{
    const long page = sysconf(_SC_PAGESIZE);
    // A PROT_NONE page faults on any read, so the dump can only pass if it checks readability
    // before touching the bytes.
    void* map = mmap(nullptr, size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, map);
    TraceHexDump("bad", map, 16);
    // Both messages come in a single report.
    ASSERT_EQ(1u, Reports().size());
    EXPECT_NE(std::string::npos, Reports()[0].find("Bad Read Pointer found!"));
    EXPECT_NE(std::string::npos, Reports()[0].find("TraceHexDump : Bad dump pointer size!\n"));
    // No text starts with a row offset, so no byte of the page was dumped.
    for (const auto& t : fSink.Texts())
        EXPECT_NE("0000: ", t.substr(0, 6));
    munmap(map, size_t(page));
}

TEST_F(ZtTraceTest, Prefix_OnlyAtLineStartsInTheDebugger)
{
    ztm::Machine& machine = ztm::Machine::Get();
    SetTracePrefix("P> ");
    Trace("a", 0);
    Trace("b\nc", 0);  // A line feed anywhere makes the next text start a line.
    Trace("d\n", 0);
    SetTracePrefix(nullptr);
    Trace("e\n", 0);
    // "c" gets no prefix because the prefix is added only at the start of a text. "d\n" follows a
    // text that held a line feed, so it gets one. "e\n" gets none once the prefix is cleared.
    EXPECT_EQ("P> ab\ncP> d\ne\n", machine.DebugOutput());
    // Sinks get the texts without the prefix.
    EXPECT_EQ((std::vector<std::string>{"a", "b\nc", "d\n", "e\n"}), fSink.Texts());
}

// A 300-unit prefix is cut to its first 254 units. The debugger output holds only the prefix and
// "x" because SetUp cleared it.
TEST_F(ZtTraceTest, Prefix_KeepsAtMost254Units)
{
    const std::string longPrefix(300, 'p');
    SetTracePrefix(longPrefix.c_str());
    Trace("x", 0);
    EXPECT_EQ(std::string(254, 'p') + "x", ztm::Machine::Get().DebugOutput());
}

// The console is open so that a stray console write would show. Null and empty texts, narrow or
// wide, reach no sink, no debugger output and no console.
TEST_F(ZtTraceTest, EmptyOrNullText_WritesNothing)
{
    OpenConsole();
    Trace("", 2);
    Trace(static_cast<const char*>(nullptr), 2);
    TraceW(u"", 1);
    TraceW(nullptr, 1);
    EXPECT_TRUE(fSink.texts.empty());
    EXPECT_EQ("", ztm::Machine::Get().DebugOutput());
    EXPECT_TRUE(ztm::Machine::Get().ConsoleWrites().empty());
}

// Adding an already registered sink does not make it receive twice, and removing one that is not
// registered does nothing. The wide text reaches sinks as its UTF-8 bytes, with its level
// unchanged.
TEST_F(ZtTraceTest, Sinks_OnceEachInOrderWithLevel)
{
    RecordingSink second;
    AddTraceSink(&second);
    AddTraceSink(&fSink);  // Already registered.
    Trace("one\n", 1);
    TraceW(u"tw\u00f6\n", 2);
    RemoveTraceSink(&second);
    RemoveTraceSink(&second);  // Not registered any more.
    // Only fSink gets this text, since second was removed before it.
    Trace("three\n", 0);
    EXPECT_EQ((std::vector<std::pair<std::string, ZtUINT32>>{{"one\n", 1}, {"tw\xc3\xb6\n", 2}, {"three\n", 0}}),
              fSink.texts);
    EXPECT_EQ((std::vector<std::pair<std::string, ZtUINT32>>{{"one\n", 1}, {"tw\xc3\xb6\n", 2}}), second.texts);
}

TEST_F(ZtTraceTest, Formatted_AnyLengthAndInvalidUtf8WithoutReport)
{
    const std::string big(1000, 'b');
    // The formatted text has no fixed length cap: 1000 'b's plus "-7\n" arrive whole, at the given
    // level 2.
    Trace(2, "%s-%d\n", big.c_str(), 7);
    Trace(
        "ab\xff"
        "cd",
        0);
    ASSERT_EQ(2u, fSink.texts.size());
    EXPECT_EQ(big + "-7\n", fSink.texts[0].first);
    EXPECT_EQ(2u, fSink.texts[0].second);
    EXPECT_EQ("ab", fSink.texts[1].first);  // Cut at the invalid sequence.
    // Cutting at the invalid byte raises no report here.
    EXPECT_TRUE(Reports().empty());
}

// Sinks get "file (line) : thread: id " before the text, at the given level. A null file or text
// becomes empty, and a negative line is printed signed.
TEST_F(ZtTraceTest, TraceAt_StampsFileLineAndThread)
{
    TraceAt("text\n", 1, "src/f.cpp", 12);
    TraceAt(nullptr, 0, nullptr, -3);
    const std::string thread = std::to_string(GetCurrentThreadId());
    EXPECT_EQ((std::vector<std::pair<std::string, ZtUINT32>>{{"src/f.cpp (12) : thread: " + thread + " text\n", 1},
                                                             {" (-3) : thread: " + thread + " ", 0}}),
              fSink.texts);
}

// The level selects the console attribute: 0 gives 7, 1 gives 2, 2 gives 4, and an unlisted level
// such as 9 falls back to 7 like level 0.
TEST_F(ZtTraceTest, Console_ColoursByLevel)
{
    ztm::Machine& machine = ztm::Machine::Get();
    OpenConsole();
    ASSERT_TRUE(machine.HasConsole());
    ASSERT_NE(nullptr, GetConsoleHandle());
    Trace("plain\n", 0);
    Trace("note\n", 1);
    Trace("error\n", 2);
    Trace("other\n", 9);
    const auto writes = machine.ConsoleWrites();
    ASSERT_EQ(4u, writes.size());
    const std::pair<const char*, uint16_t> expected[] = {{"plain\n", 7}, {"note\n", 2}, {"error\n", 4}, {"other\n", 7}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].first, writes[i].text);
        EXPECT_EQ(expected[i].second, writes[i].attribute);
    }
    CloseConsole();
    EXPECT_FALSE(machine.HasConsole());
    EXPECT_EQ(nullptr, GetConsoleHandle());
    // Once the console is closed, tracing adds no console write.
    Trace("gone\n", 0);
    EXPECT_EQ(4u, machine.ConsoleWrites().size());
}

// Tracing from several threads: no recording sink (it is not thread-safe).
class ZtTraceThreadsTest : public ReportCapture {
protected:
    void SetUp() override
    {
        ReportCapture::SetUp();
        // Same line-start reset and clear as ZtTraceTest::SetUp, but no sink is added.
        Trace("\n", 0);
        ztm::Machine::Get().ClearDebugOutput();
    }
    void TearDown() override
    {
        OpenTraceLog(true, nullptr);  // Debugger copy back on; no log.
        ReportCapture::TearDown();
    }
};

class ZtTraceLogTest : public ZtTraceTest {
protected:
    void SetUp() override
    {
        ZtTraceTest::SetUp();
        // The process id in the name keeps test processes that share the machine directory off
        // each other's log.
        fPath = ztm::Machine::Get().Directory() + "/trace-" + std::to_string(getpid()) + ".log";
    }
    void TearDown() override
    {
        // The log is closed before the file is removed, and the debugger copy is turned back on in
        // case a test switched it off.
        CloseTraceLog();
        OpenTraceLog(true, nullptr);  // Debugger copy back on; no log.
        remove(fPath.c_str());
        ZtTraceTest::TearDown();
    }

    std::string ReadLog() const
    {
        std::ifstream in(fPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The key starts at GetTraceLogKeyStart(), as for a freshly opened log, and is passed by
    // address. One call over the whole file therefore matches a key that ran on across every text
    // written.
    static std::string Unscramble(std::string bytes)
    {
        ZtUINT8 key = GetTraceLogKeyStart();
        UnscrambleTraceLog(reinterpret_cast<unsigned char*>(&bytes[0]), ZtUINT32(bytes.size()), &key);
        return bytes;
    }

    std::string fPath;
};

// Two equal texts scramble differently because the key continues from one write to the next,
// whatever the level. Reopening truncates the file and restarts the key, so the same six bytes
// come back.
TEST_F(ZtTraceLogTest, Log_ScrambledKeyRunsOnAndRestartsAtOpen)
{
    ASSERT_TRUE(OpenTraceLog(true, fPath.c_str()));
    Trace("hello\n", 0);
    Trace("hello\n", 2);
    CloseTraceLog();
    const std::string first = ReadLog();
    ASSERT_EQ(12u, first.size());
    EXPECT_NE(first.substr(0, 6), first.substr(6));  // The key ran on.
    EXPECT_NE("hello\n", first.substr(0, 6));
    EXPECT_EQ("hello\nhello\n", Unscramble(first));

    // Reopening empties the file and restarts the key.
    ASSERT_TRUE(OpenTraceLog(true, fPath.c_str()));
    Trace("hello\n", 1);
    CloseTraceLog();
    EXPECT_EQ(first.substr(0, 6), ReadLog());
}

TEST_F(ZtTraceLogTest, Log_LongTextCutTo2048Bytes)
{
    ASSERT_TRUE(OpenTraceLog(true, fPath.c_str()));
    std::string text;
    // 3000 characters cycling 'a' to 'z', so a cut at any point is visible in the unscrambled log.
    for (int i = 0; i < 3000; ++i)
        text += char('a' + i % 26);
    Trace(text.c_str(), 0);
    CloseTraceLog();
    // The log keeps only the first 2048 bytes of a single text.
    EXPECT_EQ(text.substr(0, 2048), Unscramble(ReadLog()));
}

TEST_F(ZtTraceLogTest, Log_DebuggerFlagOffStopsDebuggerCopyOnly)
{
    // With the flag false, sinks and the log still receive the text, but the debugger copy stops.
    ASSERT_TRUE(OpenTraceLog(false, fPath.c_str()));
    Trace("quiet\n", 0);
    EXPECT_EQ("", ztm::Machine::Get().DebugOutput());
    EXPECT_EQ((std::vector<std::string>{"quiet\n"}), fSink.Texts());
    CloseTraceLog();
    EXPECT_EQ("quiet\n", Unscramble(ReadLog()));
}

TEST_F(ZtTraceLogTest, Log_FailedOpenLeavesItClosed)
{
    const std::string bad = ztm::Machine::Get().Directory() + "/no-such-dir/x.log";
    // The failed open returns false. Later traces still reach sinks and the debugger, and no file
    // is created.
    EXPECT_FALSE(OpenTraceLog(true, bad.c_str()));
    Trace("nowhere\n", 0);  // Goes to sinks and debugger; no log to write.
    EXPECT_EQ((std::vector<std::string>{"nowhere\n"}), fSink.Texts());
    EXPECT_NE(std::string::npos, ztm::Machine::Get().DebugOutput().find("nowhere\n"));
}

TEST_F(ZtTraceTest, Timer_EndNamesTheStartsNumber)
{
    // Two start/end pairs: the texts alternate start, end, start, end, all at level 1.
    TimerStart();
    TimerEnd();
    TimerStart();
    TimerEnd();
    ASSERT_EQ(4u, fSink.texts.size());
    int started = 0;
    int ended = 0;
    double seconds = -1;
    for (int i = 0; i < 4; i += 2) {
        ASSERT_EQ(1, sscanf(fSink.texts[i].first.c_str(), "Timer started (%d)\n", &started));
        ASSERT_EQ(2, sscanf(fSink.texts[i + 1].first.c_str(), "Timer Ended (%d): %lf sec\n", &ended, &seconds));
        EXPECT_EQ(started, ended);
        EXPECT_GE(seconds, 0.0);
        EXPECT_EQ(1u, fSink.texts[i].second);
        EXPECT_EQ(1u, fSink.texts[i + 1].second);
    }
    // sscanf returns 2 even when the literal " sec\n" after %lf does not match, so the ending is
    // checked here.
    EXPECT_EQ(" sec\n", fSink.texts[3].first.substr(fSink.texts[3].first.size() - 5));
}

TEST_F(ZtTraceTest, PerfCounter_SecondsFromCounts)
{
    // The frequency is nonzero and the same on every call, so it can serve as a divisor.
    const uint64_t frequency = GetPerfFrequency();
    ASSERT_NE(0u, frequency);
    EXPECT_EQ(frequency, GetPerfFrequency());
    // The result is the count difference divided by the frequency. One frequency's worth of counts
    // is 1 s. Going from frequency back to frequency / 2 is -0.5 s, so negative spans are kept.
    EXPECT_FLOAT_EQ(1.0f, PerfCountsToSeconds(100, 100 + int64_t(frequency)));
    EXPECT_FLOAT_EQ(-0.5f, PerfCountsToSeconds(int64_t(frequency), int64_t(frequency) / 2));
    const int64_t a = GetPerfCounter();
    // Two reads in order never go backwards.
    EXPECT_LE(a, GetPerfCounter());
}

// Two threads trace at once while one of them also opens and closes the
// trace log (which its header allows): the flags they share (line start,
// debugger copy, log opened) go through the interlocked functions, which
// ThreadSanitizer checks when the test command runs this suite under it.
// Every text still reaches the debugger output whole.
TEST_F(ZtTraceThreadsTest, TwoThreads_TraceWhileLogOpensAndCloses)
{
    const std::string path = ztm::Machine::Get().Directory() + "/threads-" + std::to_string(getpid()) + ".log";
    const int kTexts = 400;
    // Opens and closes the log at i = 0, 100, 200 and 300, while both threads keep tracing.
    std::thread other([&] {
        for (int i = 0; i < kTexts; ++i) {
            TraceW(u"other ", kZtTracePlain);
            TraceW(u"line\n", kZtTracePlain);
            if (i % 100 == 0) {
                OpenTraceLog(true, path.c_str());
                CloseTraceLog();
            }
        }
    });
    for (int i = 0; i < kTexts; ++i) {
        TraceW(u"main ", kZtTracePlain);
        TraceW(u"line\n", kZtTracePlain);
    }
    other.join();
    remove(path.c_str());

    const std::string out = ztm::Machine::Get().DebugOutput();
    // Counts matches by moving one byte past each hit, so overlapping matches are counted too.
    auto occurrences = [&out](const std::string& what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
            ++n;
        return n;
    };
    // Exact counts fail if any text was lost or split in the debugger output. "line\n" comes from
    // both threads, 2 * 400 times.
    EXPECT_EQ(size_t(kTexts), occurrences("main "));
    EXPECT_EQ(size_t(kTexts), occurrences("other "));
    EXPECT_EQ(size_t(2 * kTexts), occurrences("line\n"));
}

// The process exits (an editor's System.exit during traffic, without
// StaticDestroy) while threads of the library trace: the sink list and the
// log lock must outlive them. A child process does it, 20 runs a mode,
// under the address and undefined-behaviour sanitizers (leak checks off:
// the threads never end); every run must exit 0 without a report. A
// destroyed sink list or log lock shows in a fair share of runs, not in
// every one.
TEST(ZtTraceExitTest, ExitWhileThreadsTrace_IsClean)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "checked in the address-sanitizer build; a child costs a second here";
#endif
    const std::string logPath = ztm::Machine::Get().Directory() + "/exit-child-" + std::to_string(getpid()) + ".log";
    // One mode has the child trace to sinks, the other to a log; the log path is quoted for the
    // shell.
    const std::string modes[] = {"sink", "log '" + logPath + "'"};
    const int kRuns = 20;
    for (const std::string& mode : modes) {
        int failed = 0;
        std::string firstFailure;
        for (int run = 0; run < kRuns; ++run) {
            // Leak checks are off because the child's threads never end. Merging stderr into the
            // pipe lets sanitizer reports be read from the output.
            const std::string command = "ASAN_OPTIONS=detect_leaks=0 '" ZT_TRACE_EXIT_CHILD "' " + mode + " 2>&1";
            FILE* child = popen(command.c_str(), "r");
            ASSERT_NE(child, nullptr);
            std::string output;
            char chunk[4096];
            for (size_t n; (n = fread(chunk, 1, sizeof(chunk), child)) > 0;)
                output.append(chunk, n);
            // pclose returns the child's wait status. A run counts as clean only after a normal
            // exit with code 0 and no sanitizer or runtime-error text.
            const int status = pclose(child);
            const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                               output.find("Sanitizer") == std::string::npos &&
                               output.find("runtime error") == std::string::npos;
            // failed++ == 0 is true only for the first failure, so only that run's output is kept,
            // while every failure is counted.
            if (!clean && failed++ == 0)
                firstFailure = "status " + std::to_string(status) + ":\n" + output;
        }
        EXPECT_EQ(0, failed) << mode << ": " << failed << " of " << kRuns << " runs failed; the first:\n"
                             << firstFailure;
    }
    remove(logPath.c_str());
}

}  // namespace
