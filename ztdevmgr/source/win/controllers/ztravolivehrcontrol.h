// ztravolivehrcontrol.h: ZtRavoLiveHrControl, the controller of a guitar
// connected through an amp modeller (model id 0x70000 on the modeller's
// path), which offers direct MIDI (service 1) only (user mode, both
// builds).
//
// Threads: as ZtDeviceControlBase.
#ifndef ZTRAVOLIVEHRCONTROL_H
#define ZTRAVOLIVEHRCONTROL_H

#include "ztdevicecontrolbase.h"

class ZtRavoLiveHrControl : public ZtDeviceControlBase {
public:
    // midiService becomes service 1: the modeller's direct-MIDI service for
    // the guitar, built for the description's name. Owned; may be null (the
    // service is then not available).
    explicit ZtRavoLiveHrControl(ZtDirectMidiService* midiService);
    // Deletes the service through its interface.
    ~ZtRavoLiveHrControl() override;

    // true for service 1 only.
    bool IsServiceSupported(uint32_t serviceId) override;
    // Writes an empty text (when text is not null); kZtDMErrNotImplemented.
    uint32_t GetSerialNumberText(char* text) override;
};

#endif  // ZTRAVOLIVEHRCONTROL_H
