// ZtOrcadineControl: the guitar's USB interface controller and its two
// services (user mode, both builds).

#include "ztorcadinecontrol.h"

#include <cstring>
#include <new>

#include "ztocdirectmidiserviceimpl.h"
#include "ztocselvosvcimpl.h"

ZtOrcadineControl::ZtOrcadineControl(const char* devicePath)
{
    // With nothrow, a failed allocation leaves the slot null; IsServiceSupported still answers
    // true, so AcquireService then gives null and kZtDMErrServiceUnavailable.
    fServices[kZtServiceSelvo] = new (std::nothrow) ZtOCSelvoSvcImpl(devicePath);
    fServices[kZtServiceDirectMidi] = new (std::nothrow) ZtOCDirectMidiServiceWin(devicePath);
}

ZtOrcadineControl::~ZtOrcadineControl()
{
    delete fServices[kZtServiceSelvo];
    fServices[kZtServiceSelvo] = nullptr;
    delete fServices[kZtServiceDirectMidi];
    fServices[kZtServiceDirectMidi] = nullptr;
}

bool ZtOrcadineControl::IsServiceSupported(uint32_t serviceId)
{
    return serviceId == kZtServiceSelvo || serviceId == kZtServiceDirectMidi;
}

uint32_t ZtOrcadineControl::GetSerialNumberText(char* text)
{
    if (!text)
        return kZtDMErrBadArgument;
    text[0] = 0;
    ZtSelvoService* selvo = static_cast<ZtSelvoService*>(fServices[kZtServiceSelvo]);
    if (!selvo)
        return kZtDMErrFailed;
    // Zeroed so that bytes no read fills stay NUL: if the read at 0xFF18 fails, the second read is
    // skipped and bytes 8 to 15 remain 0.
    uint8_t serial[16] = {0};
    uint32_t length = 8;
    uint32_t result = selvo->Read(0xFF18, serial, &length);
    if (!ZtDMFailed(result)) {
        length = 7;
        result = selvo->Read(0xFF20, serial + 8, &length);
    }
    // Byte 15 is forced to NUL whatever the reads returned, and all 16 bytes are copied into text
    // even when a read failed.
    serial[15] = 0;
    std::memcpy(text, serial, sizeof(serial));
    return result;
}
