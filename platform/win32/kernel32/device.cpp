// device.cpp (host only): handles on devices: CreateFile on a device path
// (through OpenDeviceFile), DeviceIoControl, CancelIo, CancelIoEx. The
// requests go to the machine's kernel (platform_wdm) as IRPs, or to the
// peer that simulates a device's driver (ztmachine/PeerDevices.h); user
// mode and drivers meet only there.
#include "kernel32_private.h"

#include "ztmachine/Kernel.h"
#include "ztmachine/PeerDevices.h"

namespace ztw {
namespace {

// A handle's object. Threads: any. The kernel's file is shared with every
// request in flight, so closing the handle (IRP_MJ_CLEANUP, pending
// requests cancelled) does not wait for them; IRP_MJ_CLOSE follows when
// the last one returns.
class DeviceObject : public KernelObject {
public:
    explicit DeviceObject(std::shared_ptr<ztm::DeviceFile> file)
        : KernelObject(ObjectKind::Device), fFile(std::move(file))
    {}
    ~DeviceObject() override { fFile->Cleanup(); }
    // A device handle is never signalled (no overlapped I/O here).
    bool IsSignalled(const ThreadObject&) const override { return false; }
    bool Satisfy(ThreadObject&) override { return false; }
    std::shared_ptr<ztm::DeviceFile> File() const { return fFile; }

private:
    std::shared_ptr<ztm::DeviceFile> fFile;  // Shared with requests in flight.
};

std::shared_ptr<ztm::DeviceFile> LookupDevice(HANDLE handle)
{
    auto object = LookupHandleAs<DeviceObject>(handle, ObjectKind::Device);
    return object ? object->File() : nullptr;
}

}  // namespace

HANDLE OpenDeviceFile(const std::string& path, DWORD access, DWORD share, DWORD disposition)
{
    (void)disposition;  // A device exists or not; every disposition opens it.
    // Devices whose drivers are simulated as peers first, then the kernel.
    uint32_t error = ERROR_FILE_NOT_FOUND;
    bool handled = false;
    std::shared_ptr<ztm::DeviceFile> file = ztm::PeerDevices::Get().Open(path, access, share, &error, &handled);
    ztm::Kernel* kernel = ztm::Kernel::Find();
    if (!handled && !kernel) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!handled)
        file = kernel->OpenDevice(path, access, share, &error);
    if (!file) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = InsertHandle(std::make_shared<DeviceObject>(std::move(file)));
    if (!h)
        return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return h;
}

}  // namespace ztw

using namespace ztw;

// DeviceIoControl (kernel32)
// Sends IRP_MJ_DEVICE_CONTROL to the device behind hDevice and waits for
// it. METHOD_BUFFERED: one system buffer of max(in, out) bytes with the
// input copied in; on completion min(Information, nOutBufferSize) bytes
// are copied out. METHOD_NEITHER (IOCTL_KS_PROPERTY): the driver reads and
// writes the caller's buffers in place, so output bytes it does not write
// keep their values. *lpBytesReturned is the driver's Information. Fails
// with FALSE and the status mapped as Windows maps it
// (ERROR_INVALID_PARAMETER, ERROR_GEN_FAILURE, ERROR_OPERATION_ABORTED for
// a cancelled request...); a warning status (STATUS_BUFFER_OVERFLOW) fails
// with ERROR_MORE_DATA after copying the data. ERROR_INVALID_HANDLE for a
// handle that is not a device; ERROR_INVALID_PARAMETER for a null
// lpBytesReturned without lpOverlapped.
// Host only: lpOverlapped is not supported (ERROR_NOT_SUPPORTED); a
// request of the closing handle is cancelled by the I/O manager.
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped)
{
    if (lpOverlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!lpBytesReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<ztm::DeviceFile> file = LookupDevice(hDevice);
    if (!file)
        return FALSE;  // ERROR_INVALID_HANDLE set by the lookup.
    if ((!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize)) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    uint32_t returned = 0;
    const uint32_t error =
        file->DeviceIoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &returned);
    *lpBytesReturned = returned;
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// CancelIo (kernel32)
// Cancels the calling thread's pending requests on hFile. Since requests
// here are synchronous, another thread's blocked request is reached only
// by CancelIoEx. ERROR_INVALID_HANDLE for a handle that is not a device.
BOOL WINAPI CancelIo(HANDLE hFile)
{
    std::shared_ptr<ztm::DeviceFile> file = LookupDevice(hFile);
    if (!file)
        return FALSE;
    file->CancelIo(true);
    return TRUE;
}

// CancelIoEx (kernel32)
// Cancels every pending request on hFile, from any thread (lpOverlapped
// must be NULL here). FALSE with ERROR_NOT_FOUND when none was pending,
// as on Windows.
BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped)
{
    std::shared_ptr<ztm::DeviceFile> file = LookupDevice(hFile);
    if (!file)
        return FALSE;
    if (lpOverlapped) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    if (file->CancelIo(false) == 0) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
