// The firmware status and version queries over the device command set
// (user mode, both builds).

#include "ztfirmwarequery.h"

#include "ztdmresults.h"
#include "ztdmtrace.h"

namespace {

// The answer, zeroed when the query fails.
uint32_t Query(ZtDeviceCommandSet& layer, uint8_t answer[kZtCmdFirmwareInfoSize], const char* failureText)
{
    if (layer.GetFirmwareInfo(answer) != kZtCmdOK) {
        DMLog(kZtDMTraceError, "%s", failureText);
        return kZtDMErrDeviceRead;
    }
    return kZtDMOK;
}

}  // namespace

uint32_t ZtQueryFirmwareStatus(ZtDeviceCommandSet& layer, uint8_t* status, const char* failureText)
{
    if (!status)
        return kZtDMErrBadArgument;
    uint8_t answer[kZtCmdFirmwareInfoSize] = {0};
    const uint32_t result = Query(layer, answer, failureText);
    *status = answer[2];
    return result;
}

uint32_t ZtQueryFirmwareVersion(ZtDeviceCommandSet& layer, uint16_t* version, const char* failureText)
{
    if (!version)
        return kZtDMErrBadArgument;
    uint8_t answer[kZtCmdFirmwareInfoSize] = {0};
    const uint32_t result = Query(layer, answer, failureText);
    *version = uint16_t(answer[0] | answer[1] << 8);
    return result;
}
