// Result codes of the MIDI bridge (user mode, both builds).
//
// A result is a 32-bit word: 0 success, the high bit set for a failure.
// Positive values are neither: kZtMIDIBusy asks the caller to send again.
// Test results with ZtFailed, never with r != 0.
#ifndef ZTMIDIRESULTS_H
#define ZTMIDIRESULTS_H

#include "zttypes.h"

typedef ZtUINT32 ZtResult;

inline bool ZtFailed(ZtResult r)
{
    return (r & 0x80000000u) != 0;
}

const ZtResult kZtOK = 0;
// An output port is still sending the previous long message: send again.
const ZtResult kZtMIDIBusy = 0x9000;

const ZtResult kZtErrNoMemory = 0x80000001;     // send buffer not enlarged
const ZtResult kZtErrBadArgument = 0x80000002;  // empty code list, no current device
const ZtResult kZtErrNotImplemented = 0x80000005;

const ZtResult kZtErrMIDIFailed = 0x80009000;    // any other winmm failure
const ZtResult kZtErrMIDINoDevice = 0x80009001;  // missing or invalid device; no port to open
const ZtResult kZtErrMIDICloseFailed = 0x80009003;
const ZtResult kZtErrMIDIDeviceBusy = 0x80009004;    // allocated, not ready; reset failed in a close
const ZtResult kZtErrMIDIInvalidParam = 0x80009006;  // bad argument, status byte or header
const ZtResult kZtErrMIDINoMemory = 0x80009007;
const ZtResult kZtErrMIDINotOpen = 0x80009008;  // no port, or the port is not open
const ZtResult kZtErrMIDIRingOverflow = 0x80009009;
const ZtResult kZtErrMIDIPortNotOpen = 0x8000900A;  // direct port closed; engine without device I/O
const ZtResult kZtErrMIDISendTimeout = 0x8000900C;  // the output stayed busy; nothing detected
const ZtResult kZtErrMIDIDirectInUse = 0x8000900F;  // another process holds direct MIDI

// Direct USB MIDI ports and the USB interface's registers.
const ZtResult kZtErrBusy = 0x80000006;                // the interface's service lock is taken
const ZtResult kZtErrNoController = 0x80007004;        // device unplugged (no controller)
const ZtResult kZtErrServiceLockBusy = 0x80007102;     // service lock taken while opening the service
const ZtResult kZtErrDeviceWrite = 0x80007104;         // interface error codes 8 and 10
const ZtResult kZtErrCheckwordFailed = 0x8000710A;     // checkword calculation reported failure
const ZtResult kZtErrDownloadNotReady = 0x80007205;    // download precondition (status bit 5) missing
const ZtResult kZtErrFirmwareSize = 0x80007207;        // firmware size not a non-zero multiple of 8; error 12
const ZtResult kZtErrDownloadIncomplete = 0x80007208;  // the interface still wanted data at the end
const ZtResult kZtErrInterfaceCode1 = 0x8000720C;      // interface error codes 1-7: 0x8000720C-0x80007212
const ZtResult kZtErrOperationTimeout = 0x80007211;    // no answer after 50 status polls
const ZtResult kZtErrInterfaceCode9 = 0x80007213;
const ZtResult kZtErrInterfaceCode11 = 0x80007214;
const ZtResult kZtErrServiceUnavailable = 0x80007301;  // no such service, or none held

#endif  // ZTMIDIRESULTS_H
