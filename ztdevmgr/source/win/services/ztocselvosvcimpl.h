// ztocselvosvcimpl.h: ZtOCSelvoSvcImpl, the register service (service 0)
// of the guitar's USB interface (user mode, both builds): reads and writes
// of 1 to 8 bytes of the interface's register space through the ztoc
// driver's memory I/O controls.
//
// Every access opens the interface, sends one request and closes it again:
// the driver answers each request after its own command exchange with the
// interface (up to about a second), and a short-lived handle never outlives
// an unplug.
//
// Threads: no lock of its own. Accesses must not overlap on one object
// (they share one handle object); the bridge serialises them with its
// service lock. An access may run while the direct-MIDI service of the same
// device reads or writes: that service has handles of its own.
#ifndef ZTOCSELVOSVCIMPL_H
#define ZTOCSELVOSVCIMPL_H

#include <cstdint>

#include "ztdeviceservices.h"

class ZtDeviceControl;

class ZtOCSelvoSvcImpl : public ZtSelvoService {
public:
    // devicePath names the interface's device (a description's path; the
    // text is copied): the handle opens the ztoc interface of that device
    // only. A null or empty path opens the first ztoc interface present.
    explicit ZtOCSelvoSvcImpl(const char* devicePath);
    // Closes and deletes the handle object.
    ~ZtOCSelvoSvcImpl() override;

    // *length (1 to 8) bytes at address into buffer. Codes: 0 (also for
    // *length 0, nothing sent); kZtDMErrNoController without a handle
    // object or when the interface cannot be opened; kZtDMErrBadArgument
    // for a null buffer or length or *length above 8; kZtDMErrDeviceRead
    // when the driver fails the request.
    uint32_t Read(uint16_t address, uint8_t* buffer, uint32_t* length) override;
    // As Read; a failed write is kZtDMErrDeviceRead too.
    uint32_t Write(uint16_t address, const uint8_t* buffer, uint32_t* length) override;
    // Read of 2 bytes at 0xFF00 into *version, byte for byte (low byte
    // first in memory). Nothing in the system calls it.
    uint32_t GetFirmwareVersion(uint16_t* version) override;

private:
    ZtOCSelvoSvcImpl(const ZtOCSelvoSvcImpl&) = delete;
    ZtOCSelvoSvcImpl& operator=(const ZtOCSelvoSvcImpl&) = delete;

    // One memory request of either direction: the common checks, the
    // request, and the close.
    uint32_t Access(bool write, uint16_t address, uint8_t* buffer, uint32_t* length);

    ZtDeviceControl* fDevice;  // Owned; created closed; null when its allocation failed.
};

#endif  // ZTOCSELVOSVCIMPL_H
