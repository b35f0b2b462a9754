// KernelVersionTest.cpp (host only): the kernel's version as drivers read
// it (RtlGetVersion, in both layouts, from the machine's setting) and the
// pool of a kernel that predates the no-execute pool types.
#include <wdm.h>

#include <gtest/gtest.h>

#include "ztmachine/Kernel.h"
#include "ztmachine/Machine.h"
#include "FreshMachine.h"

namespace {

constexpr ULONG kTag = 0x56657254;  // 'VerT'

class KernelVersionTest : public zttest::FreshMachine {
protected:
    static void SetKernel(uint32_t major, uint32_t minor, uint32_t build)
    {
        ztm::KernelVersion version;
        version.major = major;
        version.minor = minor;
        version.build = build;
        ztm::Machine::Get().SetKernelVersion(version);
    }
};

// Each layout gets the machine's version; the extended one also says
// workstation. A machine Reset goes back to Windows 10.
TEST_F(KernelVersionTest, RtlGetVersion_AnswersTheMachineInBothLayouts)
{
    struct Case {
        uint32_t major, minor, build;
    };
    const Case cases[] = {{6, 0, 6002}, {6, 1, 7601}, {6, 2, 9200}, {10, 0, 22631}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        SetKernel(c.major, c.minor, c.build);

        RTL_OSVERSIONINFOW basic;
        memset(&basic, 0xCC, sizeof(basic));
        basic.dwOSVersionInfoSize = sizeof(basic);
        ASSERT_EQ(RtlGetVersion(&basic), STATUS_SUCCESS);
        EXPECT_EQ(basic.dwOSVersionInfoSize, sizeof(basic));
        EXPECT_EQ(basic.dwMajorVersion, c.major);
        EXPECT_EQ(basic.dwMinorVersion, c.minor);
        EXPECT_EQ(basic.dwBuildNumber, c.build);
        EXPECT_EQ(basic.dwPlatformId, 2u);
        EXPECT_EQ(basic.szCSDVersion[0], 0);

        RTL_OSVERSIONINFOEXW ex;
        memset(&ex, 0xCC, sizeof(ex));
        ex.dwOSVersionInfoSize = sizeof(ex);
        ASSERT_EQ(RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&ex)), STATUS_SUCCESS);
        EXPECT_EQ(ex.dwMajorVersion, c.major);
        EXPECT_EQ(ex.dwMinorVersion, c.minor);
        EXPECT_EQ(ex.dwBuildNumber, c.build);
        EXPECT_EQ(ex.wServicePackMajor, 0);
        EXPECT_EQ(ex.wProductType, 1);  // VER_NT_WORKSTATION
    }

    ztm::Machine::Get().Reset();
    RTL_OSVERSIONINFOW basic = {};
    basic.dwOSVersionInfoSize = sizeof(basic);
    ASSERT_EQ(RtlGetVersion(&basic), STATUS_SUCCESS);
    EXPECT_EQ(basic.dwMajorVersion, 10u);
    EXPECT_EQ(basic.dwMinorVersion, 0u);

    // A size that names neither layout: refused, nothing written.
    RTL_OSVERSIONINFOEXW odd;
    memset(&odd, 0xCC, sizeof(odd));
    odd.dwOSVersionInfoSize = sizeof(RTL_OSVERSIONINFOW) - 2;
    EXPECT_EQ(RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&odd)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(odd.dwMajorVersion, 0xCCCCCCCCu);
    EXPECT_EQ(ztm::Kernel::Get().Violations(), 0u);
}

// NonPagedPoolNx on a kernel before 6.2 is a violation (its pool does not
// handle the type); NonPagedPool is fine everywhere. The block is served
// either way and counted as executable only when it is.
TEST_F(KernelVersionTest, Pool_NoExecuteTypeNeedsKernel62)
{
    struct Case {
        uint32_t major, minor;
        POOL_TYPE type;
        uint32_t violations;
        uint64_t executable;
    };
    const Case cases[] = {
        {6, 0, NonPagedPoolNx, 1, 0}, {6, 1, NonPagedPoolNx, 1, 0},  {6, 1, NonPagedPool, 0, 1},
        {6, 2, NonPagedPoolNx, 0, 0}, {10, 0, NonPagedPoolNx, 0, 0}, {10, 0, NonPagedPool, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " type " << int(c.type));
        ztm::Kernel::Get().Reset();
        SetKernel(c.major, c.minor, 0);
        void* block = ExAllocatePoolWithTag(c.type, 16, kTag);
        ASSERT_NE(block, nullptr);
        ExFreePoolWithTag(block, kTag);
        EXPECT_EQ(ztm::Kernel::Get().Violations(), c.violations);
        if (c.violations) {
            EXPECT_NE(ztm::Kernel::Get().ViolationMessages()[0].find("no-execute"), std::string::npos);
        }
        bool seen = false;
        for (const auto& stats : ztm::Kernel::Get().PoolStats()) {
            if (stats.tag != kTag)
                continue;
            seen = true;
            EXPECT_EQ(stats.nonPagedBlocks, 1u);
            EXPECT_EQ(stats.executableBlocks, c.executable);
            EXPECT_EQ(stats.liveBlocks, 0u);
        }
        EXPECT_TRUE(seen);
    }
}

}  // namespace
