// ztfirmwarequery.h: the firmware status and version queries that the
// register services over the device command set share (user mode, both
// builds): the layer's firmware query, its failure logged to the device
// manager's log at level 2.
//
// Threads: no state; the caller holds whatever lock its layer needs.
#ifndef ZTFIRMWAREQUERY_H
#define ZTFIRMWAREQUERY_H

#include <cstdint>

#include "ztdevicecommandset.h"

// *status := byte 2 of the answer; 0. Failing: *status 0, failureText
// logged and kZtDMErrDeviceRead. Null status: kZtDMErrBadArgument without
// a request.
uint32_t ZtQueryFirmwareStatus(ZtDeviceCommandSet& layer, uint8_t* status, const char* failureText);
// *version := bytes 0-1 of the answer, little-endian; otherwise as
// ZtQueryFirmwareStatus.
uint32_t ZtQueryFirmwareVersion(ZtDeviceCommandSet& layer, uint16_t* version, const char* failureText);

#endif  // ZTFIRMWAREQUERY_H
