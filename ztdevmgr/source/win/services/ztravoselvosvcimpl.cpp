// ZtRavoSelvoSvcImpl (user mode, both builds): the amp modellers' register
// access and firmware queries.

#include "ztravoselvosvcimpl.h"

#include "ztdmtrace.h"

ZtRavoSelvoSvcImpl::ZtRavoSelvoSvcImpl(const char* name) : fIO(name) {}

ZtRavoSelvoSvcImpl::~ZtRavoSelvoSvcImpl() {}

uint32_t ZtRavoSelvoSvcImpl::Read(uint16_t address, uint8_t* data, uint32_t* length)
{
    if (!data || !length || *length > 8)
        return kZtDMErrBadArgument;
    return fIO.ReadRegisters(address, data, length) != kZtCmdOK ? kZtDMErrDeviceRead : kZtDMOK;
}

uint32_t ZtRavoSelvoSvcImpl::Write(uint16_t address, const uint8_t* data, uint32_t* length)
{
    if (!data || !length || *length > 8)
        return kZtDMErrBadArgument;
    return fIO.WriteRegisters(address, data, length) != kZtCmdOK ? kZtDMErrDeviceWrite : kZtDMOK;
}

uint32_t ZtRavoSelvoSvcImpl::FirmwareQuery(uint8_t answer[kZtCmdFirmwareInfoSize], const char* failureText)
{
    if (fIO.GetFirmwareInfo(answer) != kZtCmdOK) {
        DMLog(kZtDMTraceError, "%s", failureText);
        return kZtDMErrDeviceRead;
    }
    return kZtDMOK;
}

uint32_t ZtRavoSelvoSvcImpl::GetFirmwareStatus(uint8_t* status)
{
    if (!status)
        return kZtDMErrBadArgument;
    uint8_t answer[kZtCmdFirmwareInfoSize] = {0};
    const uint32_t result = FirmwareQuery(answer, "Error reading VelkRavo firmware status.\n");
    *status = answer[2];
    return result;
}

uint32_t ZtRavoSelvoSvcImpl::GetFirmwareVersion(uint16_t* version)
{
    if (!version)
        return kZtDMErrBadArgument;
    uint8_t answer[kZtCmdFirmwareInfoSize] = {0};
    uint32_t result = FirmwareQuery(answer, "Error reading VelkRavo firmware version.\n");
    *version = uint16_t(answer[0] | answer[1] << 8);
    if (!ZtDMFailed(result) && uint16_t(answer[0] << 8 | answer[1]) == kRegisterVersionFirmware) {
        uint8_t bytes[2] = {0};
        uint32_t length = sizeof(bytes);
        result = Read(kVersionRegister, bytes, &length);
        *version = ZtDMFailed(result) ? 0 : uint16_t(bytes[0] | bytes[1] << 8);
    }
    return result;
}
