// ztmachine/DeviceFile.h (host only): an open file on a device of the
// simulated kernel.
#pragma once

#include <cstdint>

namespace ztm {

// An open file on a device (CreateFile on a device path). Released by its
// last owner: the release sends IRP_MJ_CLEANUP and then IRP_MJ_CLOSE.
class DeviceFile {
public:
    virtual ~DeviceFile() = default;
    // IRP_MJ_DEVICE_CONTROL with the transfer method of code; blocks until
    // the driver completes it. Returns the Win32 error (0 on success; a
    // warning status such as STATUS_BUFFER_OVERFLOW also copies data) and
    // the driver's Information in *returned.
    virtual uint32_t DeviceIoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                                     uint32_t* returned) = 0;
    // Cancels the file's pending requests: all, or the calling thread's.
    // Returns the number of requests a cancel was sent to.
    virtual uint32_t CancelIo(bool callingThreadOnly) = 0;
    // The last handle closed: IRP_MJ_CLEANUP now (pending requests are
    // cancelled); IRP_MJ_CLOSE once no request is in flight.
    virtual void Cleanup() = 0;
};

}  // namespace ztm
