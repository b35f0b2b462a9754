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

// kernel32's CancelIoEx, as GetProcAddress finds it.
typedef BOOL(WINAPI* CancelIoExFn)(HANDLE file, LPOVERLAPPED overlapped);

// A ztoc handle that can also end the requests pending on it from another
// thread without the other thread's help: by cancelling them where kernel32
// has CancelIoEx (Windows Vista and later), else by closing the handle,
// whose cleanup ends the file's reads in the driver.
class ZtOCHandle : public ZtDeviceControl {
public:
    explicit ZtOCHandle(const char* devicePath)
        : ZtDeviceControl(GUID_DEVINTERFACE_ZTOC, devicePath), fClosedUnderReader(0)
    {}
    // fHandle was closed by CloseUnderReader: forget it rather than close
    // it again (its value may belong to another object by now).
    ~ZtOCHandle() override
    {
        if (InterlockedCompareExchange(&fClosedUnderReader, 0, 0))
            fHandle = INVALID_HANDLE_VALUE;
    }

    // CancelIoEx, looked up by name: a library that imported it would not
    // load on Windows XP. Null where kernel32 lacks it.
    static CancelIoExFn CancelIoExFunction()
    {
        const HMODULE kernel32 = GetModuleHandleA("kernel32");
        const FARPROC found = kernel32 ? GetProcAddress(kernel32, "CancelIoEx") : nullptr;
        // Through void (*)(void), which converts to any function type silently.
        return reinterpret_cast<CancelIoExFn>(reinterpret_cast<void (*)(void)>(found));
    }
    // false when nothing was pending (or the handle is closed).
    bool CancelPending(CancelIoExFn cancelIoEx)
    {
        return IsOpen() && !InterlockedCompareExchange(&fClosedUnderReader, 0, 0) &&
               cancelIoEx(fHandle, nullptr) != FALSE;
    }
    // Closes the handle while the reader may be inside a request on it or
    // about to issue one: the request in flight ends, a later one fails.
    // fHandle keeps its value (the reader reads it) until destruction.
    void CloseUnderReader()
    {
        if (IsOpen() && !InterlockedExchange(&fClosedUnderReader, 1))
            CloseHandle(fHandle);
    }

private:
    LONG fClosedUnderReader;  // Interlocked; 1 once CloseUnderReader closed fHandle.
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
    fAbortEvent.Create(false, 0, false);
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
    fAbortEvent.Reset();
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
        uint32_t error = ERROR_SUCCESS;
        if (!ZtDMFailed(DataIOCTL(&error)))
            continue;
        if (fAbort)
            break;
        ZTDM_TRACE("fpInDev->DataIOCTL - Error\n", kZtDMTraceError);
        // Unplugged: the driver fails every request on this handle from
        // now on. Any other failure may pass: a device powered down (system
        // sleep) fails reads until it is powered up again, with no notice
        // to user mode, and then reads on the same handle work again.
        if (error == ERROR_DEVICE_REMOVED || !fpInDev->IsInterfacePresent())
            break;
        fAbortEvent.Wait(kRetryPauseMs);  // Never a hot spin; CloseMidiIn cuts the pause short.
    }
    ZTDM_TRACE("OnDataRx - Complete\n", kZtDMTraceNote);
    fReaderRunning = false;
    fEndEvent.Set();
}

uint32_t ZtOCDirectMidiServiceWin::DataIOCTL(uint32_t* error)
{
    if (!fpInDev)
        return kZtDMErrNotOpen;
    uint32_t length = kReadBufferBytes;
    if (!fpInDev->IoctlInPlaceLen(ZtORCADINDEV_IOCTL_READ_DATA, fReadBuffer, &length)) {
        *error = uint32_t(GetLastError());
        return kZtDMErrDeviceRead;
    }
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
    fAbortEvent.Set();  // Ends a pause between failing reads.
    // The abort wakes a blocked read and turns blocking off, so a read the
    // reader issues after it returns at once, empty.
    const bool aborted = fpAbortInDev && fpAbortInDev->IoctlCommand(ZtORCADINDEV_IOCTL_ABORT_READ);
    if (!aborted) {
        // The device is gone or powered down. Where CancelIoEx exists,
        // cancel the pending read and leave fpInDev open under the reader,
        // which may still be inside a request on it; repeat each slice in
        // case the read started after a cancel. Elsewhere close fpInDev:
        // its cleanup ends the read, and a read after it fails.
        ZTDM_TRACE("ZtOCDirectMidiServiceWin::CloseMidiIn - Abort Falied\n", kZtDMTraceError);
        const CancelIoExFn cancelIoEx = ZtOCHandle::CancelIoExFunction();
        if (!cancelIoEx)
            fpInDev->CloseUnderReader();
        for (uint32_t waited = 0; cancelIoEx && waited < kStopWaitMs; waited += kCancelSliceMs) {
            fpInDev->CancelPending(cancelIoEx);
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
        ZTDM_TRACE("ZtOCDirectMidiServiceWin::CloseMidiOut - called more than once successfuly\n", kZtDMTraceNote);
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
