// ReportAssertion: the report text, where it goes, the box's answers and
// the last error (host only).

#include <gtest/gtest.h>

#include <string>

#include "ReportCapture.h"
#include "ztassert.h"

namespace {

class ZtAssertTest : public ReportCapture {};

}  // namespace

TEST_F(ZtAssertTest, Report_TextGoesToDebuggerAndBox)
{
    ReportAssertion("x > 0", "f.cpp", 42, "d");
    const std::string expected =
        "**WARNING**: Assertion failed\n  Cond:  x > 0\n  File:  f.cpp\n  Line:  42\nDescriptions:\nd";
    const auto boxes = ztm::Machine::Get().MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, expected);
    EXPECT_EQ(boxes[0].caption, "Assertion Failed!");
    EXPECT_EQ(boxes[0].type, uint32_t(MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_TASKMODAL));
    EXPECT_NE(ztm::Machine::Get().DebugOutput().find(expected), std::string::npos);
}

TEST_F(ZtAssertTest, Report_NegativeLineAndMissingTexts)
{
    ReportAssertion(nullptr, nullptr, -7, nullptr);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0],
              "**WARNING**: Assertion failed\n  Cond:  \n  File:  \n  Line:  -7\nDescriptions:\n");
}

TEST_F(ZtAssertTest, Report_KeepsLastError)
{
    SetLastError(0x1234);
    ReportAssertion("0", "f.cpp", 1, "keeps the error");
    EXPECT_EQ(GetLastError(), DWORD(0x1234));
}

TEST_F(ZtAssertTest, Retry_BreaksOnlyWithDebuggerAttached)
{
    ztm::Machine& machine = ztm::Machine::Get();
    machine.SetMessageBoxResponder([](const std::string&, const std::string&, uint32_t) { return IDRETRY; });
    ReportAssertion("0", "f.cpp", 1, "no debugger");
    EXPECT_EQ(machine.DebugBreakCount(), 0u);
    machine.SetDebuggerPresent(true);
    ReportAssertion("0", "f.cpp", 2, "debugger");
    EXPECT_EQ(machine.DebugBreakCount(), 1u);
}

TEST_F(ZtAssertTest, Abort_EndsProcessWithMinusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ztm::Machine::Get().SetMessageBoxResponder(
                [](const std::string&, const std::string&, uint32_t) { return IDABORT; });
            ReportAssertion("0", "f.cpp", 1, "abort");
        },
        ::testing::ExitedWithCode(255), "");
}

TEST_F(ZtAssertTest, ReportMacro_NamesThisFileAndLine)
{
    const int line = __LINE__ + 1;
    ZT_REPORT("cond", "from the macro");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].find("ZtAssertTest.cpp"), std::string::npos);
    EXPECT_NE(Reports()[0].find("Line:  " + std::to_string(line)), std::string::npos);
}
