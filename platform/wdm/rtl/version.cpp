// version.cpp (host only): RtlGetVersion, answered from the machine's
// kernel version.
#include "../wdm_private.h"

#include <cstring>

#include "ztmachine/Machine.h"

using namespace ztk;

// RtlGetVersion (ntoskrnl)
// Fills the basic or the extended layout, as dwOSVersionInfoSize says.
// The kernel reports a workstation without a service pack.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW info)
{
    if (ThreadIrql() != PASSIVE_LEVEL)
        Violation("RtlGetVersion at IRQL %u", unsigned(ThreadIrql()));
    if (!info)
        return STATUS_INVALID_PARAMETER;
    const ULONG size = info->dwOSVersionInfoSize;
    if (size != sizeof(RTL_OSVERSIONINFOW) && size != sizeof(RTL_OSVERSIONINFOEXW))
        return STATUS_INVALID_PARAMETER;
    const ztm::KernelVersion version = ztm::Machine::Get().GetKernelVersion();
    memset(info, 0, size);
    info->dwOSVersionInfoSize = size;
    info->dwMajorVersion = version.major;
    info->dwMinorVersion = version.minor;
    info->dwBuildNumber = version.build;
    info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
    if (size == sizeof(RTL_OSVERSIONINFOEXW)) {
        auto* ex = reinterpret_cast<PRTL_OSVERSIONINFOEXW>(info);
        ex->wSuiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS
        ex->wProductType = 1;     // VER_NT_WORKSTATION
    }
    return STATUS_SUCCESS;
}
