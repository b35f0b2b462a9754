// ztravocontrol.h: ZtRavoControl, the controller of the maker's amp
// modellers on their kernel-streaming driver (user mode, both builds). It
// serves audio control (2) itself over the command layer
// ZtKSDeviceCommands, opened on the first acquisition of service 2 and
// closed on its last release; register access (0) is a ZtRavoSelvoSvcImpl
// of its own; direct MIDI (1), meters (5), the signal-processing factory
// (7), ASIO (8), debug (9) and driver messages (11) are kernel-streaming
// services. Every service is found by the device's name. Direct MIDI sends
// its output as driver messages through service 11, which is built for
// its use only and never handed out.
//
// Threads: as ZtAudioControlBase; the register service has no lock.
#ifndef ZTRAVOCONTROL_H
#define ZTRAVOCONTROL_H

#include <guiddef.h>

#include <cstdint>

#include "ztaudiocontrolbase.h"
#include "ztksdevicecommands.h"

class ZtRavoSelvoSvcImpl;

class ZtRavoControl : public ZtAudioControlBase {
public:
    // name: the device's name (the description's, at most 255 characters
    // kept; null is empty), the link name of every service. Builds
    // services 0, 11, 1, 9, 5, 8 and 7 for it, in this order (a failed
    // allocation leaves the entry empty); direct MIDI's property set
    // follows appId.
    ZtRavoControl(const char* name, uint32_t appId);
    // Closes the command layer, then deletes the services (the driver
    // message service closed first).
    ~ZtRavoControl() override;

    // 0, 1, 2, 5, 7, 8 and 9.
    bool IsServiceSupported(uint32_t serviceId) override;
    // The serial register read through service 0 (not acquired) as eight
    // upper-case hexadecimal digits; text holds 9 characters. text[0] :=
    // NUL first; a null text gives kZtDMErrBadArgument, no service 0
    // kZtDMErrFailed; else the read's result.
    uint32_t GetSerialNumberText(char* text) override;

    // Direct MIDI's property set for an application id.
    static const GUID& DirectMidiSet(uint32_t appId);

protected:
    ZtDeviceCommandSet& Link() override { return fLink; }
    ZtKSDeviceCommands* KsLink() override { return &fLink; }
    // Takes fName as the link name; always succeeds.
    uint32_t OpenLink() override;
    void CloseLink() override;
    // Service 2 only.
    bool UsesLink(uint32_t serviceId) override;

private:
    ZtKSDeviceCommands fLink;
    ZtRavoSelvoSvcImpl* fSelvo;  // Owned through fServices[0]; null when none.
};

#endif  // ZTRAVOCONTROL_H
