// ZtOCDirectMidiServiceWin: direct MIDI through the ztoc driver, its reader
// thread and its teardown (user mode, both builds).

#include "ztocdirectmidiserviceimpl.h"

#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <new>

#include "ZtOCPublic.h"
#include "ztdevicecontrol.h"
#include "ztdmassert.h"
#include "ztdmresults.h"
#include "ztdmthread.h"
#include "ztdmtrace.h"

// A ztoc handle that can also cancel the requests pending on it, from any
// thread, without closing it: the way to wake a blocked read when the
// abort request itself fails.
class ZtOCHandle : public ZtDeviceControl {
public:
    explicit ZtOCHandle(const char* devicePath) : ZtDeviceControl(GUID_DEVINTERFACE_ZTOC, devicePath) {}
    // false when nothing was pending (or the handle is closed).
    bool CancelPending() { return IsOpen() && CancelIoEx(fHandle, nullptr) != FALSE; }
};

namespace {

// Slice of the wait for the reader's end after a failed abort: each slice
// cancels again, in case the reader issued its read after the last cancel.
const uint32_t kCancelSliceMs = 20;

}  // namespace

ZtOCDirectMidiServiceWin::ZtOCDirectMidiServiceWin(const char* devicePath)
    : fDevicePath(devicePath ? devicePath : ""),
      fAbort(false),
      fReaderRunning(false),
      fpInDev(nullptr),
      fpAbortInDev(nullptr),
      fpOutDev(nullptr),
      fThread(nullptr),
      fShortFn(nullptr),
      fSysexFn(nullptr),
      fContext(nullptr)
{
    fStartEvent.Create(false, 0, false);
    fEndEvent.Create(false, 0, false);
    fParser.Init(&fMessage);
    fParser.SetSplitLongSysex(true);
}

ZtOCDirectMidiServiceWin::~ZtOCDirectMidiServiceWin()
{
    if (fpInDev)
        CloseMidiIn();
    if (fpOutDev)
        CloseMidiOut();
}

void ZtOCDirectMidiServiceWin::DeleteInputHandles()
{
    delete fpInDev;  // The destructor closes an open handle.
    fpInDev = nullptr;
    delete fpAbortInDev;
    fpAbortInDev = nullptr;
}

uint32_t ZtOCDirectMidiServiceWin::OpenMidiIn(ZtMidiShortMsgCallback shortFn, ZtMidiSysexCallback sysexFn,
                                              void* context)
{
    if (fpInDev) {
        if (shortFn == fShortFn && sysexFn == fSysexFn && context == fContext) {
            ZTDM_TRACE("ZtOCDirectMidi OpenMidiIn called more than once successfuly\n", kZtDMTraceNote);
            return kZtDMOK;
        }
        ZTDM_TRACE("ZtOCDirectMidi - MIDI IN can not be opend more than once with unlike context\n", 3);
        return kZtDMErrOpenFailed;
    }
    fpInDev = new (std::nothrow) ZtOCHandle(fDevicePath.c_str());
    fpAbortInDev = new (std::nothrow) ZtOCHandle(fDevicePath.c_str());
    if (!fpInDev || !fpAbortInDev) {
        DeleteInputHandles();
        return kZtDMErrCreateFailed;
    }
    if (!fpInDev->Open() || !fpAbortInDev->Open()) {
        DeleteInputHandles();
        return kZtDMErrOpenFailed;
    }
    fShortFn = shortFn;
    fSysexFn = sysexFn;
    fContext = context;

    ZtORCADINDEV_PARAMETER blocking = {ZtORCADINDEV_PARAM_BLOCKING_READ, 1};
    fpInDev->IoctlWrite(ZtORCADINDEV_IOCTL_SET_PARAMETER, &blocking, sizeof(blocking));

    // A new session starts with an empty parser: bytes of a message left
    // unfinished when input was last closed must not join the first new one.
    fParser.Reset();
    fMessage.Clear();

    fThread = new (std::nothrow) ZtDMThread(&ZtOCDirectMidiServiceWin::OnDataRx, this);
    if (!fThread) {
        DeleteInputHandles();
        fShortFn = nullptr;
        fSysexFn = nullptr;
        fContext = nullptr;
        return kZtDMErrCreateFailed;
    }
    fAbort = false;
    fStartEvent.Reset();
    fEndEvent.Reset();
    if (fThread->Start() != 0) {
        ZTDM_TRACE("Midi In thread startup failure!\n", kZtDMTraceError);
        delete fThread;
        fThread = nullptr;
        DeleteInputHandles();
        fShortFn = nullptr;
        fSysexFn = nullptr;
        fContext = nullptr;
        return kZtDMErrOpenFailed;
    }
    if (!fStartEvent.Wait(kStartWaitMs))
        ZTDM_REPORT("fStartEvent.Wait(3000)", "Timeout wating for the MIDI IN thread proc to run\n");
    return kZtDMOK;
}

uint32_t ZtOCDirectMidiServiceWin::OnDataRx(void* service)
{
    static_cast<ZtOCDirectMidiServiceWin*>(service)->ReadLoop();
    return 0;
}

void ZtOCDirectMidiServiceWin::ReadLoop()
{
    fReaderRunning = true;
    ZTDM_TRACE("OnDataRx - IN\n", kZtDMTraceNote);
    fStartEvent.Set();
    while (!fAbort) {
        if (ZtDMFailed(DataIOCTL())) {
            if (!fAbort)
                ZTDM_TRACE("fpInDev->DataIOCTL - Error\n", kZtDMTraceError);
            // The driver fails a read only for a lasting cause (removed,
            // stopped, given up, cancelled): retrying would spin.
            break;
        }
    }
    ZTDM_TRACE("OnDataRx - Complete\n", kZtDMTraceNote);
    fReaderRunning = false;
    fEndEvent.Set();
}

uint32_t ZtOCDirectMidiServiceWin::DataIOCTL()
{
    if (!fpInDev)
        return kZtDMErrNotOpen;
    uint32_t length = kReadBufferBytes;
    if (!fpInDev->IoctlInPlaceLen(ZtORCADINDEV_IOCTL_READ_DATA, fReadBuffer, &length))
        return kZtDMErrDeviceRead;
    for (uint32_t i = 0; i < length; ++i) {
        if (!fParser.Feed(fReadBuffer[i]))
            continue;
        if (fShortFn && !fMessage.IsSysex())
            fShortFn(fMessage.GetPacked(), fContext);
        else if (fSysexFn)
            fSysexFn(fMessage.GetData(), fMessage.GetLength(), fContext);
        fMessage.Reset();
    }
    return kZtDMOK;
}

uint32_t ZtOCDirectMidiServiceWin::CloseMidiIn()
{
    if (!fpInDev)
        return kZtDMOK;
    if (!fpAbortInDev)
        ZTDM_REPORT("fpAbortInDev", "The abort device must be valid\n");
    fAbort = true;
    // The abort wakes a blocked read and turns blocking off, so a read the
    // reader issues after it returns at once, empty.
    const bool aborted = fpAbortInDev && fpAbortInDev->IoctlCommand(ZtORCADINDEV_IOCTL_ABORT_READ);
    if (!aborted) {
        // Typically the device is gone. Cancel the pending read instead of
        // closing fpInDev under the reader, which is still inside a request
        // on it; repeat each slice in case the read started after a cancel.
        ZTDM_TRACE("ZtOCDirectMidiServiceWin::CloseMidiIn - Abort Falied\n", kZtDMTraceError);
        for (uint32_t waited = 0; waited < kStopWaitMs; waited += kCancelSliceMs) {
            fpInDev->CancelPending();
            if (fEndEvent.Wait(kCancelSliceMs))
                break;
        }
    }
    if (!fThread)
        ZTDM_REPORT("fThread", "Tread object null in MIDI input\n");
    bool ended = true;
    if (fThread) {
        const uint32_t stop = fThread->Stop(kStopWaitMs);
        ended = stop != ZtDMThreadManager::kErrTimeout;
        if (!ended)
            ZTDM_TRACE("ZtOCDirectmidiServiceWin -- error terminating input thread\n", kZtDMTraceError);
        delete fThread;
        fThread = nullptr;
    }
    if (ended) {
        DeleteInputHandles();
    } else {
        // The reader was killed while it may still be inside a request on
        // fpInDev: leave both handles open rather than close one in use.
        fpInDev = nullptr;
        fpAbortInDev = nullptr;
    }
    fShortFn = nullptr;
    fSysexFn = nullptr;
    fContext = nullptr;
    return kZtDMOK;
}

uint32_t ZtOCDirectMidiServiceWin::OpenMidiOut()
{
    if (fpOutDev) {
        ZTDM_TRACE("ZtOCDirectMidi - OpenMidiOut called more than once successfuly\n", kZtDMTraceNote);
        return kZtDMOK;
    }
    fpOutDev = new (std::nothrow) ZtOCHandle(fDevicePath.c_str());
    if (!fpOutDev)
        return kZtDMErrCreateFailed;
    if (!fpOutDev->Open()) {
        delete fpOutDev;
        fpOutDev = nullptr;
        return kZtDMErrOpenFailed;
    }
    return kZtDMOK;
}

uint32_t ZtOCDirectMidiServiceWin::CloseMidiOut()
{
    if (fpOutDev) {
        delete fpOutDev;
        fpOutDev = nullptr;
    } else {
        ZTDM_TRACE("ZtOCDirectMidiServiceWin::CloseMidiOut - called more than once successfuly\n",
                   kZtDMTraceNote);
    }
    return kZtDMOK;
}

uint32_t ZtOCDirectMidiServiceWin::SendMidi(const uint8_t* data, uint32_t length)
{
    if (!data)
        return kZtDMErrNoData;
    if (!fpOutDev)
        return kZtDMErrNotOpen;
    if (length == 0)
        return kZtDMOK;
    if (!fpOutDev->IoctlWrite(ZtORCADINDEV_IOCTL_WRITE_DATA, data, length)) {
        ZTDM_TRACE("ZtORCADINDEV_IOCTL_WRITE_DATA returned false\n", kZtDMTraceError);
        return kZtDMErrWriteFailed;
    }
    return kZtDMOK;
}
