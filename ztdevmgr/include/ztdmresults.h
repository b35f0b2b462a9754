// ztdmresults.h: the device manager library's result codes (both builds).
//
// 0 is success and a failure has the high bit set; test with ZtDMFailed,
// never with != 0: positive codes are neither.
#ifndef ZTDMRESULTS_H
#define ZTDMRESULTS_H

#include <cstdint>

const uint32_t kZtDMOK = 0;
const uint32_t kZtDMErrFailed = 0x80000000u;              // Unspecified failure.
const uint32_t kZtDMErrNotImplemented = 0x80000005u;      // A service operation the implementation lacks.
const uint32_t kZtDMErrNoController = 0x80007004u;        // The device is unplugged (no controller).
const uint32_t kZtDMErrServiceUnavailable = 0x80007301u;  // The controller offers no such service.
// The USB interface's services.
const uint32_t kZtDMErrBadArgument = 0x80000002u;   // Null pointer, register access above 8 bytes.
const uint32_t kZtDMErrDeviceRead = 0x80007103u;    // A read-data or memory request failed.
const uint32_t kZtDMErrOpenFailed = 0x80009002u;    // A handle cannot be opened; input open with other callbacks.
const uint32_t kZtDMErrCloseFailed = 0x80009003u;   // The link could not be disabled on close.
const uint32_t kZtDMErrNoData = 0x80009006u;        // Null data to send.
const uint32_t kZtDMErrCreateFailed = 0x80009007u;  // Out of memory for a handle or thread object.
const uint32_t kZtDMErrNotOpen = 0x8000900Au;       // Output (or the read handle) not open.
const uint32_t kZtDMErrWriteFailed = 0x8000900Bu;   // The write-data request failed.
// The kernel-streaming driver link's services.
const uint32_t kZtDMErrNoMemory = 0x80000001u;      // No memory for a message; a reply above 512 bytes.
const uint32_t kZtDMErrSendFailed = 0x80000004u;    // A sent message failed or was not answered.
const uint32_t kZtDMErrLinkNotFound = 0x80007008u;  // The driver's filter is not found, or the link not enabled.
// The signal-processing factory's instances.
const uint32_t kZtDMErrOperationFailed = 0x80007002u;  // An instance operation or upload failed.
const uint32_t kZtDMErrInstanceRefused = 0x80007504u;  // The driver refused to create an instance (status 4).
// The audio interfaces' command layers.
const uint32_t kZtDMErrLinkOpenFailed = 0x80007005u;  // The command layer did not open on acquisition.
const uint32_t kZtDMErrCommandFailed = 0x80007007u;   // A command of class 8 or 9 failed.
const uint32_t kZtDMErrDeviceWrite = 0x80007104u;     // A register write failed.
// The ASIO settings.
const uint32_t kZtDMErrBufferTooSmall = 0x80000007u;  // A text buffer below 129 bytes.
const uint32_t kZtDMErrASIORequest = 0x80007000u;     // An ASIO settings request failed.

inline bool ZtDMFailed(uint32_t result)
{
    return (result & 0x80000000u) != 0;
}

#endif  // ZTDMRESULTS_H
