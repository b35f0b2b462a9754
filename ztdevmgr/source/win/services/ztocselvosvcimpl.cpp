// ZtOCSelvoSvcImpl: register access to the guitar's USB interface through
// the ztoc driver's memory requests (user mode, both builds).

#include "ztocselvosvcimpl.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <new>

#include "ZtOCPublic.h"
#include "ztdevicecontrol.h"
#include "ztdmresults.h"

ZtOCSelvoSvcImpl::ZtOCSelvoSvcImpl(const char* devicePath)
    : fDevice(new (std::nothrow) ZtDeviceControl(GUID_DEVINTERFACE_ZTOC, devicePath))
{}

ZtOCSelvoSvcImpl::~ZtOCSelvoSvcImpl()
{
    delete fDevice;  // Its destructor closes an open handle.
    fDevice = nullptr;
}

uint32_t ZtOCSelvoSvcImpl::Access(bool write, uint16_t address, uint8_t* buffer, uint32_t* length)
{
    // The interface is opened before the arguments are checked, so a bad argument or a zero length
    // still opens and closes it, and a failed open wins over a bad argument.
    if (!fDevice || !fDevice->Open())
        return kZtDMErrNoController;
    uint32_t result = kZtDMOK;
    // The bound keeps the length within the request's data field, so the copies below and the
    // narrowing to UCHAR stay in range.
    if (!buffer || !length || *length > ZtORCADINDEV_MEMORY_MAX) {
        result = kZtDMErrBadArgument;
    } else if (*length > 0) {
        ZtORCADINDEV_MEMORY_REQUEST request;
        std::memset(&request, 0, sizeof(request));
        request.Address = address;
        request.Length = UCHAR(*length);
        if (write)
            std::memcpy(request.Data, buffer, *length);
        uint32_t size = sizeof(request);
        const uint32_t code = write ? ZtORCADINDEV_IOCTL_WRITE_MEMORY : ZtORCADINDEV_IOCTL_READ_MEMORY;
        // The request goes out and comes back in the same buffer; only on success does a read copy
        // the returned bytes out.
        if (!fDevice->IoctlInPlaceLen(code, &request, &size))
            result = kZtDMErrDeviceRead;
        else if (!write)
            std::memcpy(buffer, request.Data, *length);
    }
    // Reached on every path after a successful open, so no handle outlives the access.
    fDevice->Close();
    return result;
}

uint32_t ZtOCSelvoSvcImpl::Read(uint16_t address, uint8_t* buffer, uint32_t* length)
{
    return Access(false, address, buffer, length);
}

uint32_t ZtOCSelvoSvcImpl::Write(uint16_t address, const uint8_t* buffer, uint32_t* length)
{
    // Access only reads the buffer of a write.
    return Access(true, address, const_cast<uint8_t*>(buffer), length);
}

uint32_t ZtOCSelvoSvcImpl::GetFirmwareVersion(uint16_t* version)
{
    uint32_t length = 2;
    // The two bytes land in *version as the device holds them.
    return Read(0xFF00, reinterpret_cast<uint8_t*>(version), &length);
}
