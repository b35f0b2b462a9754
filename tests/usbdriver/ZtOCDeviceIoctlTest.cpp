// ZtOCDeviceIoctlTest.cpp (host only): ztoc's I/O controls from a user-mode
// handle, against every state of the device and with the wire checked.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>

#include "ZtOCTestRig.h"
#include "FreshMachine.h"

using namespace ztoctest;
using Kind = ztm::UsbWireEntry::Kind;

namespace {

enum class DeviceState { Started, ChannelStopped, PnpStopped, PoweredDown, SurpriseRemoved };

const char* Name(DeviceState s)
{
    switch (s) {
    case DeviceState::Started:
        return "started";
    case DeviceState::ChannelStopped:
        return "channel stopped";
    case DeviceState::PnpStopped:
        return "PnP-stopped";
    case DeviceState::PoweredDown:
        return "powered down";
    case DeviceState::SurpriseRemoved:
        return "surprise-removed";
    }
    return "?";
}

// One request of the table: code, buffer sizes, contents of the input.
struct Request {
    const char* name;
    uint32_t code;
    uint32_t inLength;
    uint32_t outLength;
    std::vector<uint8_t> input;  // Padded with zeros to inLength.
};

std::vector<uint8_t> MemoryRecord(uint16_t address, uint8_t length)
{
    std::vector<uint8_t> r(16, 0);
    r[0] = uint8_t(address);
    r[1] = uint8_t(address >> 8);
    r[2] = length;
    for (int i = 0; i < 8; ++i)
        r[3 + i] = uint8_t(0xA0 + i);
    return r;
}

std::vector<uint8_t> Parameter(uint32_t id, uint32_t value)
{
    std::vector<uint8_t> r(8);
    std::memcpy(&r[0], &id, 4);
    std::memcpy(&r[4], &value, 4);
    return r;
}

// Expected driver status and byte count per state, in DeviceState order.
struct Expect {
    NTSTATUS status;
    uint32_t returned;
};

struct Row {
    Request request;
    Expect expect[5];
};

constexpr NTSTATUS OK = STATUS_SUCCESS;
constexpr NTSTATUS FAIL = STATUS_UNSUCCESSFUL;
constexpr NTSTATUS BAD = STATUS_INVALID_PARAMETER;
constexpr NTSTATUS IOERR = STATUS_IO_DEVICE_ERROR;

// Reads in the started state run with blocking reads off (set by the
// fixture), so an empty FIFO answers at once.
std::vector<Row> Table()
{
    const uint32_t unknown = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x809, METHOD_BUFFERED, FILE_ANY_ACCESS);
    //                                                   started     ch.stopped   PnP-stopped  powered down  surprise-removed
    return {
        {{"ping", ZtORCADINDEV_IOCTL_PING, 4, 0, {}}, {{OK, 0}, {OK, 0}, {OK, 0}, {OK, 0}, {FAIL, 0}}},
        {{"ping without buffer", ZtORCADINDEV_IOCTL_PING, 0, 0, {}},
         {{BAD, 0}, {BAD, 0}, {BAD, 0}, {BAD, 0}, {FAIL, 0}}},
        {{"read 512", ZtORCADINDEV_IOCTL_READ_DATA, 512, 512, {}},
         {{OK, 0}, {IOERR, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"read without buffer", ZtORCADINDEV_IOCTL_READ_DATA, 0, 0, {}},
         {{BAD, 0}, {BAD, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"write 3", ZtORCADINDEV_IOCTL_WRITE_DATA, 3, 0, {0x90, 0x40, 0x7F}},
         {{OK, 0}, {OK, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"write nothing", ZtORCADINDEV_IOCTL_WRITE_DATA, 0, 0, {}},
         {{BAD, 0}, {BAD, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"read memory", ZtORCADINDEV_IOCTL_READ_MEMORY, 16, 16, MemoryRecord(0xFF00, 2)},
         {{OK, 16}, {OK, 16}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"read memory, output 15", ZtORCADINDEV_IOCTL_READ_MEMORY, 16, 15, MemoryRecord(0xFF00, 2)},
         {{BAD, 0}, {BAD, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"read memory, input 15", ZtORCADINDEV_IOCTL_READ_MEMORY, 15, 16, MemoryRecord(0xFF00, 2)},
         {{BAD, 0}, {BAD, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"read memory, no buffers", ZtORCADINDEV_IOCTL_READ_MEMORY, 0, 0, {}},
         {{BAD, 0}, {BAD, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"read memory, length 9", ZtORCADINDEV_IOCTL_READ_MEMORY, 16, 16, MemoryRecord(0xFF00, 9)},
         {{BAD, 0}, {BAD, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"read memory, length 0", ZtORCADINDEV_IOCTL_READ_MEMORY, 16, 16, MemoryRecord(0xFF00, 0)},
         {{OK, 16}, {OK, 16}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"write memory", ZtORCADINDEV_IOCTL_WRITE_MEMORY, 16, 16, MemoryRecord(0x0100, 4)},
         {{OK, 16}, {OK, 16}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"write memory, output 0", ZtORCADINDEV_IOCTL_WRITE_MEMORY, 16, 0, MemoryRecord(0x0100, 4)},
         {{BAD, 0}, {BAD, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"device info 512", ZtORCADINDEV_IOCTL_GET_DEVICE_INFO, 0, 512, {}},
         {{OK, 512}, {OK, 512}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"device info 600", ZtORCADINDEV_IOCTL_GET_DEVICE_INFO, 0, 600, {}},
         {{OK, 512}, {OK, 512}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"device info 20", ZtORCADINDEV_IOCTL_GET_DEVICE_INFO, 0, 20, {}},
         {{OK, 20}, {OK, 20}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"device info, no buffer", ZtORCADINDEV_IOCTL_GET_DEVICE_INFO, 0, 0, {}},
         {{BAD, 0}, {BAD, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"set {0,0}", ZtORCADINDEV_IOCTL_SET_PARAMETER, 8, 0, Parameter(0, 0)},
         {{OK, 0}, {OK, 0}, {OK, 0}, {OK, 0}, {FAIL, 0}}},
        {{"set {1,5}", ZtORCADINDEV_IOCTL_SET_PARAMETER, 8, 0, Parameter(1, 5)},
         {{FAIL, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"set {7,1}", ZtORCADINDEV_IOCTL_SET_PARAMETER, 8, 0, Parameter(7, 1)},
         {{FAIL, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"set {0,1}, input 7", ZtORCADINDEV_IOCTL_SET_PARAMETER, 7, 0, Parameter(0, 1)},
         {{BAD, 0}, {BAD, 0}, {BAD, 0}, {BAD, 0}, {FAIL, 0}}},
        {{"set {0xFFFFFFFF,0}", ZtORCADINDEV_IOCTL_SET_PARAMETER, 8, 0, Parameter(0xFFFFFFFFu, 0)},
         {{FAIL, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"get parameters 64", ZtORCADINDEV_IOCTL_GET_PARAMETERS, 0, 64, {}},
         {{OK, 8}, {OK, 8}, {OK, 8}, {OK, 8}, {FAIL, 0}}},
        {{"get parameters 2", ZtORCADINDEV_IOCTL_GET_PARAMETERS, 0, 2, {}},
         {{OK, 2}, {OK, 2}, {OK, 2}, {OK, 2}, {FAIL, 0}}},
        {{"get parameters 1", ZtORCADINDEV_IOCTL_GET_PARAMETERS, 0, 1, {}},
         {{BAD, 0}, {BAD, 0}, {BAD, 0}, {BAD, 0}, {FAIL, 0}}},
        {{"abort read", ZtORCADINDEV_IOCTL_ABORT_READ, 0, 0, {}}, {{OK, 0}, {OK, 0}, {FAIL, 0}, {FAIL, 0}, {FAIL, 0}}},
        {{"unknown code", unknown, 16, 16, {}}, {{BAD, 0}, {BAD, 0}, {BAD, 0}, {BAD, 0}, {BAD, 0}}},
        {{"unknown method", 0x222003, 16, 16, {}}, {{BAD, 0}, {BAD, 0}, {BAD, 0}, {BAD, 0}, {BAD, 0}}},
    };
}

// Brings the device into state; file stays open across it.
void EnterState(Rig& rig, ztm::DeviceFile& file, DeviceState state)
{
    auto& k = rig.Kernel();
    switch (state) {
    case DeviceState::Started:
        ASSERT_EQ(Rig::SetParameter(file, ZtORCADINDEV_PARAM_BLOCKING_READ, 0).error, 0u);
        break;
    case DeviceState::ChannelStopped:
        ASSERT_EQ(Rig::SetParameter(file, ZtORCADINDEV_PARAM_CHANNEL_CONTROL, ZtORCADINDEV_CHANNEL_STOP).error, 0u);
        break;
    case DeviceState::PnpStopped:
        ASSERT_TRUE(k.StopDevice(rig.Guitar()));
        break;
    case DeviceState::PoweredDown:
        ASSERT_TRUE(k.SetDevicePower(rig.Guitar(), 4));
        break;
    case DeviceState::SurpriseRemoved:
        k.SurpriseRemove(rig.Guitar());
        break;
    }
}

class ZtOCDeviceIoctlTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        ASSERT_EQ(rig.PlugGuitar(), ztm::PnpState::Started);
        file = rig.Open();
        ASSERT_TRUE(file);
    }
    void TearDown() override
    {
        file.reset();
        EXPECT_EQ(rig.Kernel().Violations(), 0u);
        for (const auto& m : rig.Kernel().ViolationMessages())
            ADD_FAILURE() << m;
    }

    Rig rig;
    std::shared_ptr<ztm::DeviceFile> file;
};

// Every control in every state: the status and byte count user mode sees,
// and no vendor request reaches a device that is not started.
TEST(ZtOCDeviceIoctlTable, EveryControlInEveryState)
{
    const std::vector<Row> table = Table();
    for (int s = 0; s < 5; ++s) {
        const DeviceState state = DeviceState(s);
        for (const Row& row : table) {
            SCOPED_TRACE(std::string(Name(state)) + ": " + row.request.name);
            Rig rig;
            ASSERT_EQ(rig.PlugGuitar(), ztm::PnpState::Started);
            auto file = rig.Open();
            ASSERT_TRUE(file);
            auto& k = rig.Kernel();
            EnterState(rig, *file, state);
            if (HasFatalFailure())
                return;
            rig.Guitar()->ClearWireLog();

            std::vector<uint8_t> in(row.request.input);
            in.resize(row.request.inLength, 0);
            std::vector<uint8_t> out(row.request.outLength + 16, 0xEE);  // Guard bytes past the length.
            const IoResult r = Rig::Ioctl(*file, row.request.code, in.empty() ? nullptr : in.data(),
                                          row.request.inLength, out.data(), row.request.outLength);
            const Expect& e = row.expect[s];
            EXPECT_EQ(r.error, Win32Error(e.status));
            EXPECT_EQ(r.returned, e.returned);
            for (size_t i = row.request.outLength; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xEE) << "written past the output at " << i;
            if (state != DeviceState::Started && state != DeviceState::ChannelStopped) {
                EXPECT_TRUE(VendorTraffic(rig.Guitar()->WireLog()).empty());
            }
            file.reset();
            EXPECT_EQ(k.Violations(), 0u);
        }
    }
}

// A memory read on the wire: the read command, status polls while busy,
// then the fetch of exactly n bytes; the reply carries only driver bytes.
TEST_F(ZtOCDeviceIoctlTest, ReadMemory_CommandPollsFetch)
{
    rig.Guitar()->SetRegisters(0xFF00, {0x34, 0x12, 0x5A});
    rig.Guitar()->SetBusyPolls(3);
    rig.Guitar()->ClearWireLog();

    // The caller's junk in the unused bytes must not come back as data.
    ZtORCADINDEV_MEMORY_REQUEST request;
    std::memset(&request, 0x77, sizeof(request));
    request.Address = 0xFF00;
    request.Length = 2;
    ZtORCADINDEV_MEMORY_REQUEST reply;
    std::memset(&reply, 0xEE, sizeof(reply));
    const IoResult r = Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_READ_MEMORY, &request, 16, &reply, 16);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.returned, 16u);
    EXPECT_EQ(reply.Address, 0xFF00);
    EXPECT_EQ(reply.Length, 2);
    EXPECT_EQ(reply.Data[0], 0x34);
    EXPECT_EQ(reply.Data[1], 0x12);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(reply.Data[i], 0) << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(reply.Unused[i], 0) << i;

    const auto v = VendorTraffic(rig.Guitar()->WireLog());
    ASSERT_EQ(v.size(), 1u + 4u + 1u);  // Command, 3 busy polls and the done one, fetch.
    EXPECT_EQ(v[0].setup.bmRequestType, 0x40);
    EXPECT_EQ(v[0].setup.wValue, 0x0221);
    EXPECT_EQ(v[0].setup.wIndex, 0xFF00);
    EXPECT_EQ(v[0].setup.wLength, 0);
    for (size_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(v[i].setup.bmRequestType, 0xC0);
        EXPECT_EQ(v[i].setup.wValue, 0x0012);
        EXPECT_EQ(v[i].setup.wLength, 1);
    }
    EXPECT_EQ(v[5].setup.bmRequestType, 0xC0);
    EXPECT_EQ(v[5].setup.wValue, 0x0013);
    EXPECT_EQ(v[5].setup.wLength, 2);
}

TEST_F(ZtOCDeviceIoctlTest, WriteMemory_CommandWithDataThenPoll)
{
    const uint8_t bytes[4] = {1, 2, 3, 4};
    rig.Guitar()->ClearWireLog();
    const IoResult r = Rig::Memory(*file, true, 0x0100, 4, nullptr, bytes);
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(rig.Guitar()->Registers(0x0100, 4), std::vector<uint8_t>({1, 2, 3, 4}));
    const auto v = VendorTraffic(rig.Guitar()->WireLog());
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].setup.bmRequestType, 0x40);
    EXPECT_EQ(v[0].setup.wValue, 0x0022);
    EXPECT_EQ(v[0].setup.wIndex, 0x0100);
    EXPECT_EQ(v[0].setup.wLength, 4);
    EXPECT_EQ(v[0].data, std::vector<uint8_t>({1, 2, 3, 4}));
    EXPECT_EQ(v[1].setup.wValue, 0x0012);
}

TEST_F(ZtOCDeviceIoctlTest, MemoryLengthZero_SendsNothing)
{
    rig.Guitar()->ClearWireLog();
    EXPECT_EQ(Rig::Memory(*file, false, 0xFF00, 0, nullptr).error, 0u);
    EXPECT_EQ(Rig::Memory(*file, true, 0xFF00, 0, nullptr).error, 0u);
    EXPECT_TRUE(VendorTraffic(rig.Guitar()->WireLog()).empty());
}

// Failure answers of the interface: 0xAA, and a status stuck at busy for
// the whole second of the poll.
TEST_F(ZtOCDeviceIoctlTest, MemoryCommandFailures_AreUnsuccessful)
{
    rig.Guitar()->FailNextCommand();
    EXPECT_EQ(Rig::Memory(*file, false, 0xFF00, 2, nullptr).error, Win32Error(STATUS_UNSUCCESSFUL));
    rig.Guitar()->SetStatusStuck(true);
    rig.Guitar()->ClearWireLog();
    EXPECT_EQ(Rig::Memory(*file, true, 0x0010, 1, nullptr, reinterpret_cast<const uint8_t*>("x")).error,
              Win32Error(STATUS_UNSUCCESSFUL));
    rig.Guitar()->SetStatusStuck(false);
    // No fetch follows a failed poll.
    for (const auto& e : VendorTraffic(rig.Guitar()->WireLog()))
        EXPECT_NE(e.setup.wValue, 0x0013);
    // The interface works again afterwards.
    rig.Guitar()->SetRegisters(0xFF00, {0x01, 0x02});
    ZtORCADINDEV_MEMORY_REQUEST reply;
    ASSERT_EQ(Rig::Memory(*file, false, 0xFF00, 2, &reply).error, 0u);
    EXPECT_EQ(reply.Data[0], 0x01);
}

// A stalled control pipe fails the command with the bus's status.
TEST_F(ZtOCDeviceIoctlTest, MemoryCommandStall_Fails)
{
    rig.Guitar()->InjectFault(0, ztm::UsbFault::Stall);
    EXPECT_NE(Rig::Memory(*file, false, 0xFF00, 2, nullptr).error, 0u);
}

// The information block: head, identifier and the serial string, its
// length cut to the block's text field whatever the device claims.
TEST_F(ZtOCDeviceIoctlTest, DeviceInfo_ClampsTheString)
{
    rig.Guitar()->SetInfoHead({0x11, 0x22, 0x33});
    rig.Guitar()->SetInfoId({1, 2, 3, 4, 5, 6, 7, 8});
    std::u16string longText(120, u'Z');  // 240 bytes: more than the field.
    rig.Guitar()->SetString(3, longText);
    std::vector<uint8_t> info(512, 0xEE);
    const IoResult r = Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_GET_DEVICE_INFO, nullptr, 0, info.data(), 512);
    ASSERT_EQ(r.error, 0u);
    ASSERT_EQ(r.returned, 512u);
    EXPECT_EQ(info[0], 0x11);
    EXPECT_EQ(info[1], 0x22);
    EXPECT_EQ(info[2], 0x33);
    EXPECT_EQ(std::vector<uint8_t>(info.begin() + 3, info.begin() + 11),
              std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}));
    for (int i = 0; i < 124; i += 2) {
        EXPECT_EQ(info[11 + i], 'Z') << i;
        EXPECT_EQ(info[12 + i], 0) << i;
    }
    EXPECT_EQ(info[135], 0);
    EXPECT_EQ(info[136], 0);
    for (size_t i = 137; i < 512; ++i)
        ASSERT_EQ(info[i], 0) << i;

    // A short string leaves zeros behind it, even after a longer one.
    rig.Guitar()->SetString(3, u"AB");
    ASSERT_EQ(Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_GET_DEVICE_INFO, nullptr, 0, info.data(), 512).error, 0u);
    EXPECT_EQ(info[11], 'A');
    EXPECT_EQ(info[13], 'B');
    EXPECT_EQ(info[15], 0);
    EXPECT_EQ(info[17], 0);
}

// The text field's limit: at most 125 bytes of text in whole 16-bit
// characters, so 62 characters (124 bytes), then a 16-bit zero; the rest
// of the block stays zero. Texts around the limit, longest first so each
// also shows that a shorter text leaves nothing of the longer one behind.
TEST_F(ZtOCDeviceIoctlTest, DeviceInfo_TextAtTheLimit)
{
    struct Case {
        size_t characters;  // In the descriptor.
        size_t kept;        // In the block.
    };
    const Case cases[] = {{64, 62}, {63, 62}, {62, 62}, {61, 61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characters);
        std::u16string text;
        for (size_t i = 0; i < c.characters; ++i)
            text += char16_t(i < 26 ? u'A' + i : 0x0400 + i);  // Both bytes of a unit vary.
        rig.Guitar()->SetString(3, text);
        std::vector<uint8_t> info(512, 0xEE);
        const IoResult r = Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_GET_DEVICE_INFO, nullptr, 0, info.data(), 512);
        ASSERT_EQ(r.error, 0u);
        ASSERT_EQ(r.returned, 512u);
        for (size_t i = 0; i < c.kept; ++i) {
            const unsigned unit = info[11 + 2 * i] | (info[12 + 2 * i] << 8);
            ASSERT_EQ(unit, unsigned(text[i])) << "character " << i;
        }
        const size_t end = 11 + 2 * c.kept;
        EXPECT_EQ(info[end], 0);
        EXPECT_EQ(info[end + 1], 0);
        for (size_t i = end + 2; i < 512; ++i)
            ASSERT_EQ(info[i], 0) << "byte " << i;
    }
}

TEST_F(ZtOCDeviceIoctlTest, Parameters_StoredForIdsZeroAndOne)
{
    EXPECT_EQ(Rig::SetParameter(*file, 1, 5).error, Win32Error(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(Rig::SetParameter(*file, 0, 1).error, 0u);
    uint32_t table[16];
    std::memset(table, 0xEE, sizeof(table));
    const IoResult r = Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_GET_PARAMETERS, nullptr, 0, table, sizeof(table));
    ASSERT_EQ(r.error, 0u);
    EXPECT_EQ(r.returned, 8u);
    EXPECT_EQ(table[0], 1u);
    EXPECT_EQ(table[1], 5u);
    EXPECT_EQ(table[2], 0xEEEEEEEEu);
}

// Register accesses and a stream of stalled writes on other threads: the
// stall recovery's own register read never mixes with a user's command.
TEST_F(ZtOCDeviceIoctlTest, MemoryCommands_SerialisedWithStallRecovery)
{
    rig.Guitar()->SetRegisters(0xFF00, {0x21, 0x43});
    rig.Guitar()->SetRegisters(0xFF0C, {0x99});
    rig.Guitar()->SetBusyPolls(0);
    auto writer = rig.Open();
    ASSERT_TRUE(writer);
    std::atomic<bool> done{false};
    std::thread stalls([&] {
        const uint8_t note[3] = {0x90, 0x40, 0x7F};
        for (int i = 0; i < 20; ++i) {
            rig.Guitar()->InjectFault(0x01, ztm::UsbFault::Stall);
            Rig::Ioctl(*writer, ZtORCADINDEV_IOCTL_WRITE_DATA, note, 3, nullptr, 0);
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads < 20) {
        ZtORCADINDEV_MEMORY_REQUEST reply;
        ASSERT_EQ(Rig::Memory(*file, false, 0xFF00, 2, &reply).error, 0u);
        ASSERT_EQ(reply.Data[0], 0x21);
        ASSERT_EQ(reply.Data[1], 0x43);
        ++reads;
    }
    stalls.join();
}

}  // namespace
