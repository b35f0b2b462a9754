// ZtOCPnpTest.cpp (host only): ztoc under plug and play and power: device
// objects and their names, creates before the data path exists, stop and
// start, power down and up, surprise removal during a blocked read, and
// the pool after removal.
#include <gtest/gtest.h>

#include <future>

#include "ZtOCTestRig.h"
#include "ztmachine/Machine.h"
#include "FreshMachine.h"

using namespace ztoctest;

namespace {

class ZtOCPnpTest : public zttest::FreshMachine {
protected:
    void TearDown() override
    {
        for (const auto& m : rig.Kernel().ViolationMessages())
            ADD_FAILURE() << m;
    }
    uint64_t DriverBlocks() { return rig.Kernel().LiveBlocks(DriverPoolTag()); }

    Rig rig;
};

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b)
{
    return std::vector<uint8_t>(b);
}

std::vector<uint8_t> ReadOnce(ztm::DeviceFile& f, uint32_t* error)
{
    std::vector<uint8_t> buffer(512);
    const IoResult r = Rig::Ioctl(f, ZtORCADINDEV_IOCTL_READ_DATA, buffer.data(), 512, buffer.data(), 512);
    *error = r.error;
    buffer.resize(r.error == 0 ? r.returned : 0);
    return buffer;
}

// Each interface gets its own device object, numbered from 0.
TEST_F(ZtOCPnpTest, TwoInterfaces_NamedByUnit)
{
    ASSERT_EQ(rig.PlugGuitar(), ztm::PnpState::Started);
    auto second = rig.NewGuitar();
    ASSERT_EQ(rig.Plug(second), ztm::PnpState::Started);
    const auto names = rig.Kernel().DeviceObjectNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "\\Device\\ZOrcadine0"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "\\Device\\ZOrcadine1"), names.end());
    EXPECT_FALSE(rig.InterfacePath(second).empty());
}

// A device whose interface lacks the IN endpoint starts without a data
// path: creates fail with STATUS_IO_DEVICE_ERROR, and a stop succeeds.
TEST_F(ZtOCPnpTest, NoDataPath_CreateFailsAndStopSucceeds)
{
    auto odd = std::make_shared<ztm::GuitarUsbInterface>();
    std::vector<uint8_t> config = odd->ConfigurationDescriptor();
    // Rename endpoint 0x82 so no setting has it.
    for (size_t i = 0; i + 2 < config.size(); i += config[i] ? config[i] : 1) {
        if (config[i + 1] == 5 && config[i + 2] == 0x82)
            config[i + 2] = 0x83;
    }
    odd->SetConfigurationDescriptor(config);
    ASSERT_EQ(rig.Plug(odd), ztm::PnpState::Started);
    uint32_t error = 0;
    EXPECT_FALSE(rig.Open(&error));
    EXPECT_EQ(error, Win32Error(STATUS_IO_DEVICE_ERROR));
    EXPECT_TRUE(rig.Kernel().StopDevice(odd));
    EXPECT_TRUE(rig.Kernel().StartDevice(odd));
}

// Stop and start: the channel is rebuilt with an empty FIFO and blocking
// reads on; the interface is back on alternate setting 1.
TEST_F(ZtOCPnpTest, StopStart_RebuildsTheChannel)
{
    ASSERT_EQ(rig.PlugGuitar(), ztm::PnpState::Started);
    auto file = rig.Open();
    ASSERT_TRUE(file);
    ASSERT_EQ(Rig::SetParameter(*file, ZtORCADINDEV_PARAM_BLOCKING_READ, 0).error, 0u);
    rig.Guitar()->PushIn(0x82, Bytes({1, 2, 3}));
    ASSERT_TRUE(WaitUntil([&] { return rig.Guitar()->QueuedInBytes(0x82) == 0; }));

    ASSERT_TRUE(rig.Kernel().StopDevice(rig.Guitar()));
    EXPECT_EQ(rig.Guitar()->AlternateSetting(), 0);
    EXPECT_EQ(rig.Guitar()->Configuration(), 0);
    uint32_t error = 0;
    ReadOnce(*file, &error);
    EXPECT_EQ(error, Win32Error(STATUS_UNSUCCESSFUL));

    ASSERT_TRUE(rig.Kernel().StartDevice(rig.Guitar()));
    EXPECT_EQ(rig.Guitar()->AlternateSetting(), 1);
    // Blocking is on again and the old bytes are gone: this read waits for
    // the new ones.
    auto read = std::async(std::launch::async, [&] { return ReadOnce(*file, &error); });
    rig.Guitar()->PushIn(0x82, Bytes({7, 8}));
    EXPECT_EQ(read.get(), Bytes({7, 8}));
    EXPECT_EQ(error, 0u);
}

// Power down stops the data path like a stop; power up starts it again.
TEST_F(ZtOCPnpTest, PowerDownAndUp)
{
    ASSERT_EQ(rig.PlugGuitar(), ztm::PnpState::Started);
    auto file = rig.Open();
    ASSERT_TRUE(file);
    ASSERT_TRUE(rig.Kernel().SetDevicePower(rig.Guitar(), 4));
    EXPECT_EQ(rig.Kernel().DevicePowerState(rig.Guitar()), 4);
    uint32_t error = 0;
    ReadOnce(*file, &error);
    EXPECT_EQ(error, Win32Error(STATUS_UNSUCCESSFUL));

    ASSERT_TRUE(rig.Kernel().SetDevicePower(rig.Guitar(), 1));
    EXPECT_EQ(rig.Kernel().DevicePowerState(rig.Guitar()), 1);
    rig.Guitar()->PushIn(0x82, Bytes({9}));
    EXPECT_EQ(ReadOnce(*file, &error), Bytes({9}));
}

// Surprise removal wakes a blocked read with STATUS_DEVICE_REMOVED; the
// removal completes once the handle closes, and nothing of the driver's
// pool is left but the driver object itself.
TEST_F(ZtOCPnpTest, SurpriseRemoval_DuringABlockedRead)
{
    const uint64_t before = DriverBlocks();
    ASSERT_EQ(rig.PlugGuitar(), ztm::PnpState::Started);
    auto file = rig.Open();
    ASSERT_TRUE(file);
    uint32_t error = 0;
    auto read = std::async(std::launch::async, [&] { return ReadOnce(*file, &error); });
    ASSERT_TRUE(WaitForBlockedReader(rig));
    rig.Kernel().SurpriseRemove(rig.Guitar());
    read.get();
    EXPECT_EQ(error, Win32Error(STATUS_DEVICE_REMOVED));
    file.reset();
    ASSERT_TRUE(WaitUntil([&] { return rig.Kernel().State(rig.Guitar()) == ztm::PnpState::Removed; }));
    EXPECT_EQ(DriverBlocks(), before);
}

ztm::PoolTagStats DriverPoolStats(ztm::Kernel& k)
{
    for (const auto& s : k.PoolStats())
        if (s.tag == DriverPoolTag())
            return s;
    return {};
}

// A register read, a MIDI write and the device information: the I/O
// controls that allocate on their way through the driver.
void ReadWriteAndInfo(ztm::DeviceFile& file)
{
    ZtORCADINDEV_MEMORY_REQUEST reply;
    ASSERT_EQ(Rig::Memory(file, false, 0xFF00, 2, &reply).error, 0u);
    const uint8_t note[3] = {0x90, 1, 2};
    ASSERT_EQ(Rig::Ioctl(file, ZtORCADINDEV_IOCTL_WRITE_DATA, note, 3, nullptr, 0).error, 0u);
    std::vector<uint8_t> info(512);
    ASSERT_EQ(Rig::Ioctl(file, ZtORCADINDEV_IOCTL_GET_DEVICE_INFO, nullptr, 0, info.data(), 512).error, 0u);
}

uint64_t PagedDriverBlocks(ztm::Kernel& k)
{
    return DriverPoolStats(k).pagedBlocks;
}

// The I/O paths allocate only tagged, non-paged blocks, none of them
// executable; an orderly removal frees everything the device allocated,
// and the unload the rest.
TEST_F(ZtOCPnpTest, Removal_LeavesNoPoolAndEveryBlockIsTagged)
{
    ASSERT_EQ(rig.PlugGuitar(), ztm::PnpState::Started);
    const uint64_t withDevice = DriverBlocks();
    const uint64_t untagged = rig.Kernel().UntaggedAllocations();
    const uint64_t paged = PagedDriverBlocks(rig.Kernel());
    {
        auto file = rig.Open();
        ASSERT_TRUE(file);
        ASSERT_NO_FATAL_FAILURE(ReadWriteAndInfo(*file));
        rig.Guitar()->InjectFault(0x01, ztm::UsbFault::Stall);
        const uint8_t note[3] = {0x90, 1, 2};
        Rig::Ioctl(*file, ZtORCADINDEV_IOCTL_WRITE_DATA, note, 3, nullptr, 0);
    }
    EXPECT_EQ(DriverBlocks(), withDevice);  // Nothing kept from the requests.
    EXPECT_EQ(rig.Kernel().UntaggedAllocations(), untagged);
    EXPECT_EQ(PagedDriverBlocks(rig.Kernel()), paged);

    ASSERT_TRUE(rig.Kernel().Unplug(rig.Guitar()));
    ASSERT_EQ(rig.Kernel().DriverUnloadCount("ztoc"), 1u);
    EXPECT_EQ(DriverBlocks(), 0u);
    // Every block of the driver's life: its data is never executed.
    const ztm::PoolTagStats stats = DriverPoolStats(rig.Kernel());
    EXPECT_GT(stats.nonPagedBlocks, 0u);
    EXPECT_EQ(stats.executableBlocks, 0u);
}

// The driver on each kernel it may run on: from 6.2 on every non-paged
// block comes from the no-execute pool; before, the kernel has no such
// pool, so every one comes from NonPagedPool (executable) and the kernel is
// never asked for a type it lacks (the stand-in records that as a
// violation). Plug, start, I/O, stop and start, removal: nothing is left.
struct KernelCase {
    const char* name;
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    bool noExecutePool;
};

class ZtOCPoolTypeTest : public zttest::FreshMachineWithParam<KernelCase> {
protected:
    void SetUp() override
    {
        ztm::KernelVersion version;
        version.major = GetParam().major;
        version.minor = GetParam().minor;
        version.build = GetParam().build;
        ztm::Machine::Get().SetKernelVersion(version);
    }
};

TEST_P(ZtOCPoolTypeTest, DriverLife_NonPagedPoolMatchesKernel)
{
    Rig rig;
    ASSERT_EQ(rig.PlugGuitar(), ztm::PnpState::Started);
    {
        auto file = rig.Open();
        ASSERT_TRUE(file);
        ASSERT_NO_FATAL_FAILURE(ReadWriteAndInfo(*file));
        rig.Guitar()->PushIn(0x82, Bytes({0x80, 3, 4}));
        uint32_t error = 0;
        EXPECT_EQ(ReadOnce(*file, &error), Bytes({0x80, 3, 4}));
        EXPECT_EQ(error, 0u);
    }
    ASSERT_TRUE(rig.Kernel().StopDevice(rig.Guitar()));
    ASSERT_TRUE(rig.Kernel().StartDevice(rig.Guitar()));
    ASSERT_TRUE(rig.Kernel().Unplug(rig.Guitar()));
    ASSERT_EQ(rig.Kernel().DriverUnloadCount("ztoc"), 1u);

    EXPECT_EQ(rig.Kernel().LiveBlocks(DriverPoolTag()), 0u);
    const ztm::PoolTagStats stats = DriverPoolStats(rig.Kernel());
    EXPECT_GT(stats.nonPagedBlocks, 0u);
    EXPECT_EQ(stats.executableBlocks, GetParam().noExecutePool ? 0u : stats.nonPagedBlocks);
    for (const auto& m : rig.Kernel().ViolationMessages())
        ADD_FAILURE() << m;
}

const KernelCase kKernels[] = {
    {"Vista_6_0", 6, 0, 6002, false}, {"Win7_6_1", 6, 1, 7601, false},    {"Win8_6_2", 6, 2, 9200, true},
    {"Win81_6_3", 6, 3, 9600, true},  {"Win10_10_0", 10, 0, 19045, true},
};

INSTANTIATE_TEST_SUITE_P(Kernels, ZtOCPoolTypeTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// An allocation failure anywhere in the plug-in path fails cleanly: no
// crash, no pool left behind, and a later plug-in works.
TEST_F(ZtOCPnpTest, AllocationFailures_DuringStart)
{
    for (uint32_t nth = 1; nth <= 60; ++nth) {
        SCOPED_TRACE(nth);
        Rig local;
        local.Kernel().FailAllocation(nth);
        auto guitar = local.NewGuitar();
        const ztm::PnpState state = local.Plug(guitar);
        local.Kernel().FailAllocation(0);
        if (state == ztm::PnpState::Started) {
            EXPECT_TRUE(local.Kernel().Unplug(guitar));
        } else {
            local.Kernel().Unplug(guitar);  // Pulling a device that failed to start.
        }
        for (const auto& m : local.Kernel().ViolationMessages())
            ADD_FAILURE() << m;
    }
    Rig fresh;
    EXPECT_EQ(fresh.PlugGuitar(), ztm::PnpState::Started);
}

}  // namespace
