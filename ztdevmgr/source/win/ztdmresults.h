// ztdmresults.h: the device manager library's result codes (both builds).
//
// 0 is success and a failure has the high bit set; test with ZtDMFailed,
// never with != 0: positive codes are neither.
#ifndef ZTDMRESULTS_H
#define ZTDMRESULTS_H

#include <cstdint>

const uint32_t kZtDMOK = 0;
const uint32_t kZtDMErrFailed = 0x80000000u;            // Unspecified failure.
const uint32_t kZtDMErrNotImplemented = 0x80000005u;    // A service operation the implementation lacks.
const uint32_t kZtDMErrNoController = 0x80007004u;      // The device is unplugged (no controller).
const uint32_t kZtDMErrServiceUnavailable = 0x80007301u; // The controller offers no such service.

inline bool ZtDMFailed(uint32_t result)
{
    return (result & 0x80000000u) != 0;
}

#endif  // ZTDMRESULTS_H
