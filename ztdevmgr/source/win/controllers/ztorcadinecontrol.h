// ztorcadinecontrol.h: ZtOrcadineControl, the controller of the guitar's
// USB interface (product 0x534D), driven by the ztoc driver (user mode,
// both builds). It offers service 0, register access (ZtOCSelvoSvcImpl),
// and service 1, direct MIDI (ZtOCDirectMidiServiceWin); both open the ztoc
// interface of the controller's own device.
//
// Threads: as ZtDeviceControlBase; the services say their own.
#ifndef ZTORCADINECONTROL_H
#define ZTORCADINECONTROL_H

#include "ztdevicecontrolbase.h"

class ZtOrcadineControl : public ZtDeviceControlBase {
public:
    // devicePath: the description's device path (copied by the services).
    // A service whose allocation fails leaves its slot empty.
    explicit ZtOrcadineControl(const char* devicePath);
    // Deletes both services.
    ~ZtOrcadineControl() override;

    // true for services 0 and 1.
    bool IsServiceSupported(uint32_t serviceId) override;
    // The interface's USB serial number: 8 bytes at 0xFF18, then 7 at
    // 0xFF20, NUL-terminated, at most 16 bytes into text (which must hold
    // 16). text[0] := NUL first; kZtDMErrFailed without service 0, else
    // the last read's code. Nothing in the system calls it.
    uint32_t GetSerialNumberText(char* text) override;
};

#endif  // ZTORCADINECONTROL_H
