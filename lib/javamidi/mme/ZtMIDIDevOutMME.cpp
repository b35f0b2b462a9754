// ZtMIDIDevOutMME: MME output port (user mode).
#include "mme/ZtMIDIDevOutMME.h"

#include <stdlib.h>
#include <string.h>

#include "mme/ZtMIDISys_MME.h"
#include "zttrace.h"

ZtUINT32 GetShortMsgLength(ZtUINT8 status)
{
    if (status < 0xF0) {
        switch (status & 0xF0) {
        case 0x80:
        case 0x90:
        case 0xA0:
        case 0xB0:
        case 0xE0:
            return 3;
        case 0xC0:
        case 0xD0:
            return 2;
        default:
            return 0;  // a data byte
        }
    }
    switch (status) {
    case 0xF2:
        return 3;
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
        return 1;
    default:
        return 0;  // F0, F4-F7, F9, FD
    }
}

ZtMIDIDevOutMME::ZtMIDIDevOutMME(ZtUINT32 deviceIndex)
    : fInFlight(false),
      fSendBuffer(nullptr),
      fSendBufferSize(0),
      fDeviceIndex(deviceIndex),
      fHandle(nullptr),
      fFlags(0),
      fDoneEvent(nullptr)
{
    memset(&fHeader, 0, sizeof(fHeader));
    memset(&fCaps, 0, sizeof(fCaps));
    midiOutGetDevCapsA(deviceIndex, &fCaps, sizeof(fCaps));  // a failure leaves the name empty
    fName = ZtMIDISys_MME::PortNameFromCaps(fCaps.szPname);

    fSendBuffer = static_cast<ZtUINT8*>(malloc(1));
    fSendBufferSize = fSendBuffer ? 1 : 0;
    fDoneEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    fHeader.dwUser = reinterpret_cast<DWORD_PTR>(fDoneEvent);

    // Only a MIDI port is a usable hardware port; synthesizers are not.
    fFlags = ZtMIDISys_MME::FlagsForName(fName, fCaps.wTechnology == MOD_MIDIPORT);
}

ZtMIDIDevOutMME::~ZtMIDIDevOutMME()
{
    // Close before freeing: until the close has returned every queued
    // header, winmm may still read the send buffer.
    MIDICloseOutputDevice();
    if (!HeaderBusy()) {
        free(fSendBuffer);
    }  // else the close failed with the buffer still queued: leave it to winmm
    fSendBuffer = nullptr;
    if (fDoneEvent) {
        CloseHandle(fDoneEvent);
    }
}

ZtStringEx ZtMIDIDevOutMME::GetName()
{
    return fName;
}

bool ZtMIDIDevOutMME::IsOpen()
{
    return fHandle != nullptr;
}

ZtUINT32 ZtMIDIDevOutMME::GetFlags()
{
    return fFlags;
}

bool ZtMIDIDevOutMME::HeaderBusy()
{
    // MidiOutProc sets the event after its last use of the header.
    if (fInFlight && WaitForSingleObject(fDoneEvent, 0) == WAIT_OBJECT_0) {
        fInFlight = false;
    }
    return fInFlight;
}

bool ZtMIDIDevOutMME::WaitForDone(DWORD ms)
{
    return WaitForSingleObject(fDoneEvent, ms) == WAIT_OBJECT_0;
}

ZtResult ZtMIDIDevOutMME::MIDIOpenOutputDevice()
{
    if (IsOpen()) {
        const ZtResult r = MIDICloseOutputDevice();
        if (ZtFailed(r)) {
            return r;
        }
    }
    HMIDIOUT handle = nullptr;
    const MMRESULT mm =
        midiOutOpen(&handle, fDeviceIndex, reinterpret_cast<DWORD_PTR>(&MidiOutProc), 0, CALLBACK_FUNCTION);
    if (mm == MMSYSERR_NOERROR) {
        fHandle = handle;
    }
    return MapMMResult(mm);
}

ZtResult ZtMIDIDevOutMME::MIDICloseOutputDevice()
{
    if (!IsOpen()) {
        return kZtOK;
    }
    MMRESULT mm = midiOutClose(fHandle);
    if (mm != MMSYSERR_NOERROR) {
#ifdef _DEBUG
        Trace("ZtMIDIDevOutMME::MIDICloseOutputDevice Failed to Close Output Device\n", kZtTraceError);
#endif
        if (mm != MIDIERR_STILLPLAYING) {
            return kZtErrMIDICloseFailed;
        }
        // A long message is still queued: return it, then close.
        if (midiOutReset(fHandle) != MMSYSERR_NOERROR) {
            return kZtErrMIDIDeviceBusy;
        }
        if (midiOutClose(fHandle) != MMSYSERR_NOERROR) {
            return kZtErrMIDICloseFailed;
        }
    }
    fHandle = nullptr;
    // The close returned every queued header and delivered its done notice
    // first: whatever winmm left in the flags, the next open starts idle.
    fHeader.dwFlags = 0;
    fInFlight = false;
    return kZtOK;
}

ZtResult ZtMIDIDevOutMME::SendShortMsg(const ZtUINT8* bytes)
{
    if (!IsOpen()) {
        return kZtErrMIDINotOpen;
    }
    if (!bytes) {
        return kZtErrMIDIInvalidParam;
    }
    const ZtUINT32 n = GetShortMsgLength(bytes[0]);
    if (n == 0) {
        return kZtErrMIDIInvalidParam;
    }
    DWORD packed = bytes[0];
    if (n >= 2) {
        packed |= DWORD(bytes[1]) << 8;
    }
    if (n == 3) {
        packed |= DWORD(bytes[2]) << 16;
    }
    const MMRESULT mm = midiOutShortMsg(fHandle, packed);
#ifdef _DEBUG
    if (n == 1) {
        Trace(kZtTracePlain, "MIDIOut: %02X\n", bytes[0]);
    } else if (n == 2) {
        Trace(kZtTracePlain, "MIDIOut: %02X %02X\n", bytes[0], bytes[1]);
    } else {
        Trace(kZtTracePlain, "MIDIOut: %02X %02X %02X\n", bytes[0], bytes[1], bytes[2]);
    }
#endif
    return MapMMResult(mm);
}

ZtResult ZtMIDIDevOutMME::SendLongMsg(const ZtUINT8* data, ZtUINT32 length)
{
    if (!IsOpen()) {
        return kZtErrMIDINotOpen;
    }
    if (!data || length == 0) {
        return kZtErrMIDIInvalidParam;
    }
    // The previous message has not been completed by the driver yet.
    if (HeaderBusy()) {
        return kZtMIDIBusy;
    }
    if (length > fSendBufferSize) {
        void* grown = realloc(fSendBuffer, length);
        if (!grown) {
            return kZtErrNoMemory;  // the previous buffer and size stay
        }
        fSendBuffer = static_cast<ZtUINT8*>(grown);
        fSendBufferSize = length;
    }
    memcpy(fSendBuffer, data, length);
    fHeader.lpData = reinterpret_cast<LPSTR>(fSendBuffer);
    fHeader.dwBufferLength = length;
    fHeader.dwBytesRecorded = 0;

    MMRESULT mm = midiOutPrepareHeader(fHandle, &fHeader, sizeof(fHeader));
    if (mm != MMSYSERR_NOERROR) {
        midiOutUnprepareHeader(fHandle, &fHeader, sizeof(fHeader));
        return MapMMResult(mm);
    }
    ResetEvent(fDoneEvent);
    mm = midiOutLongMsg(fHandle, &fHeader, sizeof(fHeader));
    if (mm == MIDIERR_NOTREADY) {
        // The driver is busy with other data: nothing was queued, so this is
        // the busy answer the caller repeats, not a lost message.
        midiOutUnprepareHeader(fHandle, &fHeader, sizeof(fHeader));
        return kZtMIDIBusy;
    }
    const ZtResult result = MapMMResult(mm);
    if (ZtFailed(result)) {
        // Refused (too long, no device...): nothing went on the wire and no
        // done notice follows, so there is nothing to wait for.
        midiOutUnprepareHeader(fHandle, &fHeader, sizeof(fHeader));
#ifdef _DEBUG
        Trace("midiOutLongMsg failed.\n", kZtTraceError);
#endif
        return result;
    }
    fInFlight = true;
    // 2 ms for every started group of three bytes (about twice the wire
    // time); a message still on the wire after that keeps the header
    // busy, and the next send answers busy until its done notice.
    const DWORD waitMs = ((length + 2) / 3) * 2;
    if (WaitForDone(waitMs)) {
        fInFlight = false;
    } else {
#ifdef _DEBUG
        Trace("Timed out sending midi sysex!\n", kZtTraceError);
#endif
    }
    return result;
}

ZtResult ZtMIDIDevOutMME::MapMMResult(MMRESULT result)
{
    switch (result) {
    case MMSYSERR_NOERROR:
        return kZtOK;
    case MMSYSERR_BADDEVICEID:
    case MMSYSERR_INVALHANDLE:
    case MIDIERR_NODEVICE:
        return kZtErrMIDINoDevice;
    case MMSYSERR_ALLOCATED:
    case MIDIERR_NOTREADY:
        return kZtErrMIDIDeviceBusy;
    case MMSYSERR_NOMEM:
        return kZtErrMIDINoMemory;
    case MMSYSERR_INVALPARAM:
    case MIDIERR_UNPREPARED:
        return kZtErrMIDIInvalidParam;
    default:  // MMSYSERR_NODRIVER, MMSYSERR_INVALFLAG, MIDIERR_STILLPLAYING...
        return kZtErrMIDIFailed;
    }
}

void CALLBACK ZtMIDIDevOutMME::MidiOutProc(HMIDIOUT handle, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR)
{
    if (message != MOM_DONE || !param1) {
        return;
    }
    MIDIHDR* header = reinterpret_cast<MIDIHDR*>(param1);
    // Read first: once unprepared, the sending thread may reuse the header.
    HANDLE done = reinterpret_cast<HANDLE>(header->dwUser);
    midiOutUnprepareHeader(handle, header, sizeof(*header));
    SetEvent(done);
}
