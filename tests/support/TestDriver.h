// TestDriver.h (host only, tests): the test driver's interface to the tests:
// its entry point, I/O-control codes and what it recorded. Includes
// neither <wdm.h> nor <windows.h>, so kernel and user-mode test sources
// can both use it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wdmtest {

// NTSTATUS TestDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING), type-erased.
extern "C" int32_t TestDriverEntry(void* driverObject, void* registryPath);

// {6E0F1C52-3B7A-4D21-9A64-1B2C3D4E5F60}
constexpr uint8_t kInterfaceGuid[16] = {0x52, 0x1C, 0x0F, 0x6E, 0x7A, 0x3B, 0x21, 0x4D,
                                        0x9A, 0x64, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60};
constexpr uint16_t kVendor = 0x0E41;
constexpr uint16_t kProduct = 0x0001;
constexpr uint32_t kPoolTag = 0x54737444;  // 'TstD'

// CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900 + n, METHOD_BUFFERED, FILE_ANY_ACCESS)
constexpr uint32_t Ioctl(uint32_t n)
{
    return (0x22u << 16) | ((0x900u + n) << 2);
}
// Output: max(in, out) bytes of 0xAB written over the system buffer after
// the input is checked; Information = OutputBufferLength. Input must be
// intact in the buffer (else STATUS_DATA_ERROR-like failure).
constexpr uint32_t kIoctlFill = Ioctl(0);
// Information = OutputBufferLength + 10 (a driver that over-reports).
constexpr uint32_t kIoctlOverReport = Ioctl(1);
// Held pending with a cancel routine until cancelled.
constexpr uint32_t kIoctlPend = Ioctl(2);
// Waits on an event at DISPATCH_LEVEL (an IRQL violation).
constexpr uint32_t kIoctlWaitAtDispatch = Ioctl(3);
// Bulk transfer on the endpoint in input byte 0 (IN when bit 7 is set),
// input byte 1: 1 = USBD_SHORT_TRANSFER_OK; OUT data from input byte 2;
// IN data to the output from byte 4; output bytes 0-3: the URB's USBD
// status. The user's IRP itself is sent down, so cancelling it cancels
// the transfer.
constexpr uint32_t kIoctlBulk = Ioctl(4);
// URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL on endpoint input byte 0.
constexpr uint32_t kIoctlResetPipe = Ioctl(5);
// URB_FUNCTION_ABORT_PIPE on endpoint input byte 0.
constexpr uint32_t kIoctlAbortPipe = Ioctl(6);
// GET_DESCRIPTOR_FROM_DEVICE (type input byte 0, index byte 1) into the output.
constexpr uint32_t kIoctlDescriptor = Ioctl(7);
// ExFreePoolWithTag with a wrong tag (a violation).
constexpr uint32_t kIoctlWrongTagFree = Ioctl(8);

// What the driver did, in order ("DriverEntry", "AddDevice", "IRP_MN_START_DEVICE", ...).
std::vector<std::string> DriverLog();
void ClearDriverLog();
// Waits (no time limit) until a kPend request is held by the driver.
void WaitForPendingRequest();
// Runs hook inside the driver's IRP_MN_QUERY_REMOVE_DEVICE handling (on the
// PnP thread), before the driver answers; empty: none.
void SetQueryRemoveHook(std::function<void()> hook);

}  // namespace wdmtest
