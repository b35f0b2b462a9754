// ZtMIDIDevInMME: MME input port (user mode).
#include "mme/ZtMIDIDevInMME.h"

#include <stdlib.h>
#include <string.h>

#include "mme/ZtMIDISys_MME.h"
#include "zttrace.h"

ZtMIDIDevInMME::ZtMIDIDevInMME(ZtUINT32 deviceIndex)
    : fCallback(nullptr), fDeviceIndex(deviceIndex), fHandle(nullptr), fQueuedCount(0), fStarted(false), fFlags(0)
{
    memset(fHeaders, 0, sizeof(fHeaders));
    memset(fBuffers, 0, sizeof(fBuffers));
    memset(&fCaps, 0, sizeof(fCaps));
    midiInGetDevCapsA(deviceIndex, &fCaps, sizeof(fCaps));  // a failure leaves the name empty
    fName = ZtMIDISys_MME::PortNameFromCaps(fCaps.szPname);
    fFlags = ZtMIDISys_MME::FlagsForName(fName, true);
}

ZtMIDIDevInMME::~ZtMIDIDevInMME()
{
    MIDICloseInputDevice();
    // A port whose close failed keeps its buffers: the driver may still
    // fill them.
}

ZtStringEx ZtMIDIDevInMME::GetName()
{
    return fName;
}

bool ZtMIDIDevInMME::IsOpen()
{
    return fHandle != nullptr;
}

ZtUINT32 ZtMIDIDevInMME::GetFlags()
{
    return fFlags;
}

ZtResult ZtMIDIDevInMME::MIDIOpenInputDevice(IZtMIDIInputCallback* callback)
{
    if (IsOpen()) {
        const ZtResult r = MIDICloseInputDevice();
        if (ZtFailed(r)) {
            return r;
        }
    }
    HMIDIIN handle = nullptr;
    const MMRESULT mm = midiInOpen(&handle, fDeviceIndex, reinterpret_cast<DWORD_PTR>(&MidiInProc),
                                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    ZtResult result = MapMMResult(mm);
    if (mm == MMSYSERR_NOERROR) {
        fHandle = handle;
        result = AllocInputBuffers();
    }
    // Input flows only after midiInStart, so the callback is in place before
    // the first delivery.
    fCallback = callback;
    return result;
}

ZtResult ZtMIDIDevInMME::MIDICloseInputDevice()
{
    // First, so that buffers returned during the close are not queued again.
    SetStarted(false);
    if (!IsOpen()) {
        return kZtOK;
    }
    MMRESULT mm = midiInClose(fHandle);
    if (mm == MIDIERR_STILLPLAYING) {
        // Buffers are queued: the reset hands them back, then the close can go.
        if (midiInReset(fHandle) != MMSYSERR_NOERROR) {
            return kZtErrMIDIDeviceBusy;
        }
        mm = midiInClose(fHandle);
    }
    if (mm != MMSYSERR_NOERROR) {
        return kZtErrMIDICloseFailed;  // the port stays open
    }
    fHandle = nullptr;
    fCallback = nullptr;
    FreeInputBuffers();
    return kZtOK;
}

ZtResult ZtMIDIDevInMME::MIDIStartInput()
{
    if (!IsOpen()) {
        return kZtErrMIDINotOpen;
    }
    SetStarted(true);
    return MapMMResult(midiInStart(fHandle));
}

ZtResult ZtMIDIDevInMME::MIDIStopInput()
{
    if (!IsOpen()) {
        return kZtErrMIDINotOpen;
    }
    SetStarted(false);
    return MapMMResult(midiInStop(fHandle));
}

ZtResult ZtMIDIDevInMME::AllocInputBuffers()
{
    if (!IsOpen()) {
        return kZtErrMIDINotOpen;
    }
    FreeInputBuffers();
    for (ZtUINT32 i = 0; i < kBufferCount; ++i) {
        fBuffers[i] = static_cast<ZtUINT8*>(malloc(kBufferBytes));
        if (!fBuffers[i]) {
            FreeInputBuffers();
            return kZtErrMIDINoMemory;
        }
    }
    for (ZtUINT32 i = 0; i < kBufferCount; ++i) {
        MIDIHDR& header = fHeaders[i];
        memset(&header, 0, sizeof(header));
        header.lpData = reinterpret_cast<LPSTR>(fBuffers[i]);
        header.dwBufferLength = kBufferBytes;
        header.dwUser = reinterpret_cast<DWORD_PTR>(this);
        MMRESULT mm = midiInPrepareHeader(fHandle, &header, sizeof(header));
        if (mm == MMSYSERR_NOERROR) {
            mm = midiInAddBuffer(fHandle, &header, sizeof(header));
        }
        if (mm != MMSYSERR_NOERROR) {
            return MapMMResult(mm);  // the buffers queued so far stay queued
        }
        ++fQueuedCount;
    }
    return kZtOK;
}

ZtResult ZtMIDIDevInMME::FreeInputBuffers()
{
    fQueuedCount = 0;
    for (ZtUINT32 i = 0; i < kBufferCount; ++i) {
        free(fBuffers[i]);
        fBuffers[i] = nullptr;
    }
    return kZtOK;
}

void ZtMIDIDevInMME::SetStarted(bool started)
{
    ZtCriticalSectionLock hold(fRequeueLock);
    fStarted = started;
}

void ZtMIDIDevInMME::Requeue(HMIDIIN handle, MIDIHDR* header)
{
    ZtCriticalSectionLock hold(fRequeueLock);
    if (!(header->dwFlags & MHDR_DONE) || !fStarted) {
        return;
    }
    header->dwBytesRecorded = 0;
    if (midiInAddBuffer(handle, header, sizeof(*header)) != MMSYSERR_NOERROR) {
#ifdef _DEBUG
        Trace("ERROR RE-QUEUING MIDI INPUT BUFFEE!\n", kZtTraceError);
#endif
    }
}

void ZtMIDIDevInMME::HandleMIMMessage(HMIDIIN handle, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR)
{
    switch (message) {
    case MIM_DATA:
        if (fCallback) {
            const ZtUINT8 bytes[3] = {ZtUINT8(param1), ZtUINT8(param1 >> 8), ZtUINT8(param1 >> 16)};
            fCallback->OnEventRx(this, bytes);
        }
        break;
    case MIM_LONGDATA:
        if (param1) {
            MIDIHDR* header = reinterpret_cast<MIDIHDR*>(param1);
            if (fCallback) {
                DWORD length = header->dwBytesRecorded;
                if (length > header->dwBufferLength) {
                    length = header->dwBufferLength;  // never read past the buffer
                }
                fCallback->OnSysexRx(this, reinterpret_cast<const ZtUINT8*>(header->lpData), length);
            }
            Requeue(handle, header);
        }
        break;
    case MIM_LONGERROR:
        // A message cut short: its bytes are not handed on (the device I/O
        // drops the unfinished message when the next one starts), but the
        // buffer must go back, or input would run dry after 16 errors.
        if (param1) {
            Requeue(handle, reinterpret_cast<MIDIHDR*>(param1));
        }
        break;
    default:
        break;  // open, close, error, more data
    }
}

ZtResult ZtMIDIDevInMME::MapMMResult(MMRESULT result)
{
    switch (result) {
    case MMSYSERR_NOERROR:
        return kZtOK;
    case MMSYSERR_BADDEVICEID:
    case MMSYSERR_INVALHANDLE:
    case MMSYSERR_NODRIVER:
    case MIDIERR_NODEVICE:
        return kZtErrMIDINoDevice;
    case MMSYSERR_ALLOCATED:
    case MIDIERR_STILLPLAYING:
    case MIDIERR_NOTREADY:
        return kZtErrMIDIDeviceBusy;
    case MMSYSERR_NOMEM:
        return kZtErrMIDINoMemory;
    case MMSYSERR_INVALFLAG:
    case MMSYSERR_INVALPARAM:
    case MIDIERR_UNPREPARED:
        return kZtErrMIDIInvalidParam;
    default:
        return kZtErrMIDIFailed;
    }
}

void CALLBACK ZtMIDIDevInMME::MidiInProc(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                         DWORD_PTR param2)
{
    if (instance) {
        reinterpret_cast<ZtMIDIDevInMME*>(instance)->HandleMIMMessage(handle, message, instance, param1, param2);
    }
}
