// ZtRavoSelvoSvcImpl (user mode, both builds): the amp modellers' register
// access and firmware queries.

#include "ztravoselvosvcimpl.h"

#include "ztfirmwarequery.h"

ZtRavoSelvoSvcImpl::ZtRavoSelvoSvcImpl(const char* name) : fIO(name) {}

ZtRavoSelvoSvcImpl::~ZtRavoSelvoSvcImpl() {}

uint32_t ZtRavoSelvoSvcImpl::Read(uint16_t address, uint8_t* data, uint32_t* length)
{
    if (!data || !length || *length > 8)
        return kZtDMErrBadArgument;
    // Any status other than kZtCmdOK from the register read becomes kZtDMErrDeviceRead, so the
    // caller never sees the transport's own code.
    return fIO.ReadRegisters(address, data, length) != kZtCmdOK ? kZtDMErrDeviceRead : kZtDMOK;
}

uint32_t ZtRavoSelvoSvcImpl::Write(uint16_t address, const uint8_t* data, uint32_t* length)
{
    if (!data || !length || *length > 8)
        return kZtDMErrBadArgument;
    return fIO.WriteRegisters(address, data, length) != kZtCmdOK ? kZtDMErrDeviceWrite : kZtDMOK;
}

uint32_t ZtRavoSelvoSvcImpl::GetFirmwareStatus(uint8_t* status)
{
    return ZtQueryFirmwareStatus(fIO, status, "Error reading VelkRavo firmware status.\n");
}

uint32_t ZtRavoSelvoSvcImpl::GetFirmwareVersion(uint16_t* version)
{
    uint32_t result = ZtQueryFirmwareVersion(fIO, version, "Error reading VelkRavo firmware version.\n");
    // The answer's bytes 0 and 1 read as a big-endian word.
    if (ZtDMFailed(result) || uint16_t(*version << 8 | *version >> 8) != kRegisterVersionFirmware)
        return result;
    // This is reached only when the query succeeded and answered kRegisterVersionFirmware. The
    // query's word already in *version is then replaced by the register's contents.
    uint8_t bytes[2] = {0};
    uint32_t length = sizeof(bytes);
    result = Read(kVersionRegister, bytes, &length);
    *version = ZtDMFailed(result) ? 0 : uint16_t(bytes[0] | bytes[1] << 8);
    return result;
}
