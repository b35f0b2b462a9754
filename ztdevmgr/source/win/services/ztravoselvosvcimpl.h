// ztravoselvosvcimpl.h: ZtRavoSelvoSvcImpl, register access and firmware
// queries (service 0) of the amp modellers (user mode, both builds): the
// register and firmware requests of the device command set, sent over a
// kernel-streaming transport of its own to the device found by its name.
// A device the transport cannot find makes the requests fail; each later
// request looks for it again.
//
// Threads: no lock; each exchange uses stack buffers and a handle of its
// own.
#ifndef ZTRAVOSELVOSVCIMPL_H
#define ZTRAVOSELVOSVCIMPL_H

#include <cstdint>

#include "ztdeviceservices.h"
#include "ztksdevicecommands.h"

class ZtRavoSelvoSvcImpl : public ZtSelvoService {
public:
    // Firmware whose query answers this word (bytes 0 and 1, big-endian)
    // keeps its version in kVersionRegister.
    static const uint16_t kRegisterVersionFirmware = 0x1D10;
    static const uint16_t kVersionRegister = 0x8100;

    // Looks the device up by name (at most 255 characters).
    explicit ZtRavoSelvoSvcImpl(const char* name);
    ~ZtRavoSelvoSvcImpl() override;

    // Null data or length, or *length above 8: kZtDMErrBadArgument without
    // a request. A failed request (or an answered length above 8):
    // kZtDMErrDeviceRead / kZtDMErrDeviceWrite. *length := the length the
    // device answered.
    uint32_t Read(uint16_t address, uint8_t* data, uint32_t* length) override;
    uint32_t Write(uint16_t address, const uint8_t* data, uint32_t* length) override;
    // The firmware query: status byte 2 of the answer. Failing: *status
    // 0, a log line (level 2) and kZtDMErrDeviceRead. Null status:
    // kZtDMErrBadArgument.
    uint32_t GetFirmwareStatus(uint8_t* status) override;
    // The firmware query: bytes 0-1 of the answer, little-endian, or for
    // kRegisterVersionFirmware the 2 bytes of kVersionRegister
    // (little-endian; that read's result). Failing: *version 0, a log line
    // (level 2) for the query and kZtDMErrDeviceRead. Null version:
    // kZtDMErrBadArgument.
    uint32_t GetFirmwareVersion(uint16_t* version) override;

private:
    ZtKSDeviceCommands fIO;
};

#endif  // ZTRAVOSELVOSVCIMPL_H
