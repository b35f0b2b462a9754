// MachineRecordsTest.cpp (host only): the machine's records of debugger
// output and message boxes keep the most recent ones within their bounds,
// so a process that writes or shows boxes for ever uses bounded memory.
#include "PlatformTest.h"

#include <string>

using namespace zttest;

namespace {

class MachineRecordsTest : public PlatformTest {};

TEST_F(MachineRecordsTest, DebugOutput_KeepsTheMostRecentText)
{
    ztm::Machine& machine = ztm::Machine::Get();
    const std::string line(1000, 'x');
    const size_t lines = 3 * ztm::Machine::kDebugOutputLimit / line.size();
    for (size_t i = 0; i < lines; ++i)
        machine.AppendDebugOutput(line + "\n");
    machine.AppendDebugOutput("last words\n");
    const std::string out = machine.DebugOutput();
    EXPECT_EQ(ztm::Machine::kDebugOutputLimit, out.size());
    EXPECT_EQ("last words\n", out.substr(out.size() - 11));
}

TEST_F(MachineRecordsTest, MessageBoxes_KeepTheMostRecentRecords)
{
    ztm::Machine& machine = ztm::Machine::Get();
    machine.SetMessageBoxResponder([](const std::string&, const std::string&, uint32_t) { return 1; });
    const size_t shown = 3 * ztm::Machine::kMessageBoxesKept;
    for (size_t i = 0; i < shown; ++i)
        machine.ShowMessageBox(std::to_string(i), "caption", 0);
    const std::vector<ztm::MessageBoxRecord> boxes = machine.MessageBoxes();
    ASSERT_EQ(ztm::Machine::kMessageBoxesKept, boxes.size());
    EXPECT_EQ(std::to_string(shown - ztm::Machine::kMessageBoxesKept), boxes.front().text);
    EXPECT_EQ(std::to_string(shown - 1), boxes.back().text);
}

}  // namespace
