// MIDIEngineBase: event ring, sysex store, sending with chunks and pacing,
// and the dispatch thread (user mode, both builds).
#include "MIDIEngineBase.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "ZtMIDIDeviceIO.h"
#include "mme/ZtMIDISys_MME.h"
#include "ztsystemutils.h"
#include "ztthread.h"

namespace {

const ZtUINT32 kSendTimeoutMs = ZtMIDIDeviceIO::kSendTimeoutMs;
const ZtUINT32 kDispatchPollMs = 100;
const ZtUINT32 kSuspendPollMs = 50;
const ZtUINT32 kThreadStopMs = 30000;

const ZtResult kZtErrEngineNotReady = kZtErrMIDIFailed;         // not initialised, no port
const ZtResult kZtErrEngineNoDeviceIO = kZtErrMIDIPortNotOpen;  // nothing to send through
const ZtResult kZtErrDispatchThread = 0x80000003;

// One byte on a MIDI cable in milliseconds, as the single-precision 0.32
// widened to double: 100 bytes at factor 1 give 31 ms, not 32.
const double kByteMs = double(0.32f);

static_assert(MIDIEngineBase::kSysexStoreBytes >= 2 * ZtMIDIDeviceIO::kEngineRingBytes,
              "the store holds two of the longest messages");

ZtUINT32 NextSlot(ZtUINT32 index)
{
    return (index + 1 == MIDIEngineBase::kEventSlots) ? 0 : index + 1;
}

}  // namespace

MIDIEngineBase::MIDIEngineBase(ZtUINT32 storeBytes)
    : fDeviceIO(nullptr),
      fSysexChunkSize(0),
      fWriteIndex(0),
      fReadIndex(0),
      fNextSerial(1),
      fStore(nullptr),
      fStoreSize(0),
      fStoreHead(0),
      fStoreUsed(0),
      fHeldSerial(0),
      fHeldBytes(0),
      fThread(nullptr),
      fSuspendCount(0),
      fAbandoned(false),
      fStarted(false),
      fInitialized(false),
      fOpenOnZtHW(false),
      fZtHW(nullptr),
      fPacking(false),
      fChannel(0)
{
    memset(fEvents, 0, sizeof(fEvents));
    fDataEvent.Create(false, 0, false);
    fStopEvent.Create(false, 0, false);
    fSuspendedEvent.Create(false, 0, false);
    fAbandonEvent.Create(false, 0, false);
    // Without a store, sysex input is dropped; short messages still queue.
    fStore = static_cast<ZtUINT8*>(malloc(storeBytes));
    fStoreSize = fStore ? storeBytes : 0;
    Init();
}

MIDIEngineBase::~MIDIEngineBase()
{
    Shutdown();
    free(fStore);
}

ZtResult MIDIEngineBase::Init()
{
    if (fInitialized) {
        return kZtOK;
    }
    Shutdown();
    {
        ZtCriticalSectionLock hold(fQueueLock);
        fWriteIndex = fReadIndex = 0;
        fStoreHead = fStoreUsed = 0;
        fHeldSerial = fHeldBytes = 0;
    }
    fDataEvent.Reset();
    fSuspendCount = 0;
    fDeviceIO = new ZtMIDIDeviceIO(ZtMIDIDeviceIO::kEngineRingBytes);
    fDeviceIO->AddEventClient(&OnEventClient, this);
    fDeviceIO->AddSysexClient(ZtMIDIDeviceIO::kAny, ZtMIDIDeviceIO::kAny, &OnSysexClient, this);
    fInitialized = true;
    return kZtOK;
}

bool MIDIEngineBase::IsInitialized()
{
    return fInitialized && fDeviceIO;
}

void MIDIEngineBase::Shutdown()
{
    fInitialized = false;
    Stop();
    Close();
    fStopEvent.Set();
    fDataEvent.Set();  // a waiting reader or dispatch loop wakes
    if (fThread) {
        fThread->Stop(kThreadStopMs);
        delete fThread;
        fThread = nullptr;
    }
    if (fDeviceIO) {
        // The ports are closed: no delivery thread is inside a client now.
        fDeviceIO->RemoveEventClient(&OnEventClient);
        fDeviceIO->RemoveSysexClient(&OnSysexClient, ZtMIDIDeviceIO::kAny, 0);
        delete fDeviceIO;
        fDeviceIO = nullptr;
    }
}

// --- Ports -----------------------------------------------------------------

ZtResult MIDIEngineBase::OpenByName(const ZtStringEx& outName, const ZtStringEx& inName)
{
    fOpenOnZtHW = false;
    fZtHW = nullptr;
    if (!IsInitialized()) {
        return kZtErrEngineNotReady;
    }
    return fDeviceIO->OpenDevices(outName, inName);
}

ZtResult MIDIEngineBase::OpenZtHW(ZtMIDIHW* port, IZtMIDIDevOut* outFace, IZtMIDIDevIn* inFace)
{
    fOpenOnZtHW = true;
    fZtHW = port;
    if (!IsInitialized() || !port) {
        return kZtErrEngineNotReady;
    }
    return fDeviceIO->SetDevices(outFace, inFace);
}

ZtResult MIDIEngineBase::Start()
{
    const ZtResult r = IsInitialized() ? fDeviceIO->Start() : kZtErrEngineNotReady;
    fStarted = !ZtFailed(r);
    return r;
}

void MIDIEngineBase::Stop()
{
    fStarted = false;
    if (fDeviceIO) {
        fDeviceIO->Stop();
    }
}

void MIDIEngineBase::Close()
{
    fOpenOnZtHW = false;
    fStarted = false;
    fZtHW = nullptr;
    if (fDeviceIO) {
        fDeviceIO->CloseDevices();
    }
}

IZtMIDIDevOut* MIDIEngineBase::GetOutDevice()
{
    return fDeviceIO ? fDeviceIO->GetOutDevice() : nullptr;
}

IZtMIDIDevIn* MIDIEngineBase::GetInDevice()
{
    return fDeviceIO ? fDeviceIO->GetInDevice() : nullptr;
}

bool MIDIEngineBase::HasEvents()
{
    ZtCriticalSectionLock hold(fQueueLock);
    return fReadIndex != fWriteIndex;
}

void MIDIEngineBase::SetMIDIChannel(int channel)
{
    fChannel = (channel == -1) ? 0 : ZtUINT32(channel) & 15;
}

// --- Sending ---------------------------------------------------------------

ZtUINT32 MIDIEngineBase::PacingBudgetMs(ZtUINT32 length, ZtUINT32 waitMode)
{
    double factor = 1.0;
    switch (waitMode) {
    case 2:
        factor = 2.0;
        break;
    case 3:
        factor = 4.0;
        break;
    case 4:
        factor = 8.0;
        break;
    default:
        break;
    }
    const double budget = double(length) * kByteMs * factor;
    return budget >= 4294967295.0 ? 0xFFFFFFFFu : ZtUINT32(budget);
}

ZtResult MIDIEngineBase::SendSysex(const ZtUINT8* data, ZtUINT32 length, ZtUINT32 waitMode)
{
    ZtCriticalSectionLock hold(fSendLock);
    const ZtUINT32 chunk = fSysexChunkSize;
    if (chunk == 0) {
        return SendSysexChunk(data, length, waitMode);
    }
    ZtResult result = kZtOK;
    for (ZtUINT32 sent = 0; sent < length; sent += chunk) {
        if (fAbandoned) {
            break;  // the engine is being destroyed: the rest is dropped
        }
        const ZtUINT32 left = length - sent;
        // Every piece, the last one of 1-3 bytes included, is a long message.
        result = SendSysexChunk(data + sent, left < chunk ? left : chunk, waitMode);
        if (ZtFailed(result)) {
            return result;
        }
    }
    return result;
}

ZtResult MIDIEngineBase::SendSysexChunk(const ZtUINT8* data, ZtUINT32 length, ZtUINT32 waitMode)
{
    ZtCriticalSectionLock hold(fSendLock);
    if (!fDeviceIO) {
        return kZtErrEngineNoDeviceIO;
    }
    if (waitMode == 0) {
        return fDeviceIO->SendSysex(data, length, kSendTimeoutMs);
    }
    const ZtUINT32 budget = PacingBudgetMs(length, waitMode);
    const ZtUINT32 t0 = GetTimeMs();
    const ZtResult r = fDeviceIO->SendSysex(data, length, kSendTimeoutMs);
    if (!ZtFailed(r)) {
        const ZtUINT32 elapsed = GetTimeMs() - t0;
        if (elapsed < budget) {
            // Sleeps only for what the send did not use; Abandon ends it.
            fAbandonEvent.Wait(budget - elapsed);
        }
    }
    return r;
}

ZtResult MIDIEngineBase::SendCC(ZtUINT8 controller, ZtUINT8 value)
{
    ZtCriticalSectionLock hold(fSendLock);
    if (!fDeviceIO) {
        return kZtErrEngineNoDeviceIO;
    }
    const ZtUINT8 bytes[3] = {ZtUINT8(0xB0 | (fChannel & 15)), controller, value};
    return fDeviceIO->SendEvent(bytes);
}

ZtResult MIDIEngineBase::SendPC(ZtUINT8 program)
{
    ZtCriticalSectionLock hold(fSendLock);
    if (!fDeviceIO) {
        return kZtErrEngineNoDeviceIO;
    }
    const ZtUINT8 bytes[3] = {ZtUINT8(0xC0 | (fChannel & 15)), program, 0};
    return fDeviceIO->SendEvent(bytes);
}

ZtResult MIDIEngineBase::DetectDevices(ZtUINT32 timeoutMs)
{
    ZtCriticalSectionLock hold(fSendLock);
    if (!fDeviceIO) {
        return kZtErrEngineNoDeviceIO;
    }
    return fDeviceIO->DetectDevices(timeoutMs, 0xFFFFFFFFu, false);
}

// --- Queuing (input delivery thread) -----------------------------------------

void MIDIEngineBase::PrintOverflow()
{
    printf("*** ERROR: MIDI event buffer overflow! ***\n");
    fflush(stdout);
}

void MIDIEngineBase::ReleaseHeld()
{
    if (fHeldSerial != 0) {
        fStoreUsed -= fHeldBytes;
        fHeldSerial = 0;
        fHeldBytes = 0;
    }
}

void MIDIEngineBase::DropOldest()
{
    // Store bytes go oldest first: the held event's before any queued one's.
    ReleaseHeld();
    const MIDIEngineEvent& oldest = fEvents[fReadIndex];
    if (IsSysexEvent(oldest)) {
        fStoreUsed -= oldest.storeBytes;
    }
    fReadIndex = NextSlot(fReadIndex);
    if (fStoreUsed == 0) {
        fStoreHead = 0;
    }
}

bool MIDIEngineBase::CommitSlot()
{
    MIDIEngineEvent& slot = fEvents[fWriteIndex];
    slot.time = GetTimeMs();
    slot.serial = fNextSerial;
    fNextSerial = (fNextSerial == 0xFFFFFFFFu) ? 1 : fNextSerial + 1;
    fWriteIndex = NextSlot(fWriteIndex);
    if (fWriteIndex == fReadIndex) {
        // The last free slot was used: the oldest event makes room. fWriteIndex
        // stepped onto it, so it must go before the ring looks empty.
        DropOldest();
        return true;
    }
    return false;
}

bool MIDIEngineBase::ReserveStore(ZtUINT32 length, ZtUINT32* offset, ZtUINT32* cost, bool* dropped)
{
    if (!fStore || length == 0 || length > fStoreSize) {
        return false;
    }
    for (;;) {
        if (fStoreUsed == 0) {
            fStoreHead = 0;
        }
        // A message is kept in one piece: when it does not fit before the
        // end, it starts at 0 and the tail it skips counts as held.
        const bool fitsAtHead = fStoreHead + length <= fStoreSize;
        const ZtUINT32 need = fitsAtHead ? length : (fStoreSize - fStoreHead) + length;
        if (fStoreUsed + need <= fStoreSize) {
            *offset = fitsAtHead ? fStoreHead : 0;
            *cost = need;
            return true;
        }
        if (fHeldSerial != 0) {
            ReleaseHeld();
        } else if (fReadIndex != fWriteIndex) {
            DropOldest();
            *dropped = true;
        } else {
            fStoreUsed = 0;  // nothing is held: the whole store is free
        }
    }
}

bool MIDIEngineBase::OnEventClient(void* context, const ZtUINT8 bytes[3])
{
    MIDIEngineBase* self = static_cast<MIDIEngineBase*>(context);
    if (!self || !bytes) {
        return false;
    }
    bool dropped = false;
    {
        ZtCriticalSectionLock hold(self->fQueueLock);
        if (self->fPacking && self->fReadIndex != self->fWriteIndex) {
            const ZtUINT32 newest = (self->fWriteIndex == 0) ? kEventSlots - 1 : self->fWriteIndex - 1;
            printf("*** PACKING SHORT MSG %d %d ***\n", int(newest), int(bytes[0]));
            const MIDIEngineEvent& last = self->fEvents[newest];
            const bool sameStatus = last.status == bytes[0];
            const bool program = (bytes[0] & 0xF0) == 0xC0 && last.data1 == bytes[1];
            const bool control = (bytes[0] & 0xF0) == 0xB0;
            if (sameStatus && (program || control)) {
                self->fWriteIndex = newest;  // the new message replaces it
            }
        }
        MIDIEngineEvent& slot = self->fEvents[self->fWriteIndex];
        slot.status = bytes[0];
        slot.data1 = bytes[1];
        slot.data2 = bytes[2];
        slot.storeBytes = 0;
        dropped = self->CommitSlot();
    }
    if (dropped) {
        self->PrintOverflow();
    }
    self->fDataEvent.Set();
    return true;
}

bool MIDIEngineBase::OnSysexClient(ZtMIDIDeviceIO* deviceIO, void* context, ZtUINT32, ZtUINT32, ZtUINT32 start,
                                   ZtUINT32 length)
{
    MIDIEngineBase* self = static_cast<MIDIEngineBase*>(context);
    if (!self || !deviceIO) {
        return false;
    }
    bool dropped = false;
    bool queued = false;
    {
        ZtCriticalSectionLock hold(self->fQueueLock);
        ZtUINT32 offset = 0;
        ZtUINT32 cost = 0;
        if (self->ReserveStore(length, &offset, &cost, &dropped)) {
            // The ring span is stable only during this call: copy it now.
            const ZtUINT32 copied = deviceIO->ReadSysex(start, self->fStore + offset, length);
            if (copied > 0) {
                self->fStoreHead = offset + copied;
                self->fStoreUsed += cost - (length - copied);
                MIDIEngineEvent& slot = self->fEvents[self->fWriteIndex];
                slot.status = 0xF0;
                slot.start = offset;
                slot.length = copied;
                slot.storeBytes = cost - (length - copied);
                dropped = self->CommitSlot() || dropped;
                queued = true;
            }
        } else {
            dropped = true;  // no store, or longer than the store
        }
    }
    if (dropped) {
        self->PrintOverflow();
    }
    if (queued) {
        self->fDataEvent.Set();
    }
    return queued;
}

// --- Reading (Java threads) ------------------------------------------------

bool MIDIEngineBase::IsQueued(ZtUINT32 serial) const
{
    if (serial == 0 || fReadIndex == fWriteIndex) {
        return false;
    }
    const ZtUINT32 oldest = fEvents[fReadIndex].serial;
    const ZtUINT32 newest = fEvents[(fWriteIndex == 0) ? kEventSlots - 1 : fWriteIndex - 1].serial;
    // Serials rise by one per event (skipping 0), so the queued ones form a
    // run; unsigned differences keep it right across the wrap.
    return serial - oldest <= newest - oldest;
}

bool MIDIEngineBase::ReadEvent(MIDIEngineEvent& out, ZtUINT32 timeoutMs, bool remove)
{
    const ZtUINT32 t0 = GetTimeMs();
    ZtUINT32 wait = timeoutMs;
    for (;;) {
        fDataEvent.Reset();
        if (fAbandoned) {
            fDataEvent.Set();  // the reset above must not hide it from other readers
            return false;
        }
        {
            ZtCriticalSectionLock hold(fQueueLock);
            if (fReadIndex != fWriteIndex) {
                out = fEvents[fReadIndex];
                if (remove) {
                    // Its bytes stay for ReadSysexData until the next read.
                    ReleaseHeld();
                    if (IsSysexEvent(out)) {
                        fHeldSerial = out.serial;
                        fHeldBytes = out.storeBytes;
                    }
                    fReadIndex = NextSlot(fReadIndex);
                    if (fStoreUsed == 0) {
                        fStoreHead = 0;
                    }
                }
                // Another reader may wait for what is left.
                if (fReadIndex != fWriteIndex) {
                    fDataEvent.Set();
                } else {
                    fDataEvent.Reset();
                }
                return true;
            }
        }
        // Empty: a queued event or Abandon sets the event after the reset
        // above, so the wait cannot miss it.
        if (wait == 0 || !fDataEvent.Wait(wait)) {
            return false;
        }
        // Woken, yet the ring may be empty again: another reader took the
        // event, or the signal came late, for an event read already (the
        // producer signals after queuing). The wait goes on for the rest of
        // the time.
        if (timeoutMs != kNoWait) {
            const ZtUINT32 elapsed = GetTimeMs() - t0;
            wait = (elapsed < timeoutMs) ? timeoutMs - elapsed : 0;
        }
    }
}

bool MIDIEngineBase::TakeEvent(const MIDIEngineEvent& event, ZtUINT8* dst, ZtUINT32 max)
{
    ZtCriticalSectionLock hold(fQueueLock);
    if (fReadIndex == fWriteIndex || fEvents[fReadIndex].serial != event.serial) {
        return false;
    }
    const MIDIEngineEvent& oldest = fEvents[fReadIndex];
    if (IsSysexEvent(oldest) && dst) {
        if (max < oldest.length) {
            return false;
        }
        memcpy(dst, fStore + oldest.start, oldest.length);
    }
    DropOldest();  // copied out: its bytes are free at once
    return true;
}

bool MIDIEngineBase::ReadSysexData(const MIDIEngineEvent& event, ZtUINT8* dst, ZtUINT32 max)
{
    if (!IsSysexEvent(event) || !dst || event.length > max) {
        return false;
    }
    ZtCriticalSectionLock hold(fQueueLock);
    if (event.serial != fHeldSerial && !IsQueued(event.serial)) {
        return false;  // its bytes were given up: never hand out newer ones
    }
    memcpy(dst, fStore + event.start, event.length);
    return true;
}

void MIDIEngineBase::Abandon()
{
    fAbandoned = true;
    fAbandonEvent.Set();
    fDataEvent.Set();
    // A detection waits on the device I/O's own event; it would otherwise
    // keep the engine, and with it the ports, for its whole time-out.
    if (fDeviceIO) {
        fDeviceIO->AbandonDetection();
    }
}

// --- Not used by the bridge --------------------------------------------------

ZtResult MIDIEngineBase::GetPortNames(ZtArray<ZtStringEx>& inNames, ZtArray<ZtStringEx>& outNames)
{
    inNames.Clear();
    outNames.Clear();
    IZtMIDISys* sys = GetMIDISys();
    if (!sys) {
        return kZtErrMIDIFailed;
    }
    sys->GetInNames(inNames);
    sys->GetOutNames(outNames);
    ReleaseMIDISys(sys);
    return (inNames.GetCount() > 0 && outNames.GetCount() > 0) ? kZtOK : kZtErrMIDINotOpen;
}

ZtResult MIDIEngineBase::StartDispatchThread()
{
    if (!IsInitialized()) {
        const ZtResult r = Init();
        if (ZtFailed(r)) {
            return r;
        }
    }
    fStopEvent.Reset();
    if (fThread) {
        if (fThread->IsRunning()) {
            return kZtErrDispatchThread;
        }
        fThread->Stop(kThreadStopMs);
        delete fThread;
        fThread = nullptr;
    }
    fThread = new (std::nothrow) ZtThread(&DispatchProc, this);
    if (!fThread) {
        return kZtErrDispatchThread;
    }
    return fThread->Start();
}

ZtUINT32 MIDIEngineBase::DispatchProc(void* context)
{
    if (!context) {
        return 0x80000002;
    }
    static_cast<MIDIEngineBase*>(context)->DispatchLoop();
    return 0;
}

void MIDIEngineBase::DispatchLoop()
{
    while (!fStopEvent.Wait(0)) {
        fSuspendedEvent.Reset();
        MIDIEngineEvent event;
        while (fSuspendCount == 0 && ReadEvent(event, kDispatchPollMs, true)) {
            int idle = 0;
            if (fSuspendCount.compare_exchange_strong(idle, 1)) {
                if (IsSysexEvent(event)) {
                    HandleSysex(event);
                } else {
                    HandleEvent(event);  // 0xF1-0xFF are short messages
                }
                --fSuspendCount;
            }  // read while suspended: dropped
        }
        if (fSuspendCount > 0 && !fStopEvent.Wait(0)) {
            fSuspendedEvent.Set();
            while (fSuspendCount > 0 && !fStopEvent.Wait(0)) {
                ZtSleep(kSuspendPollMs);
            }
        }
        if (fAbandoned) {
            break;
        }
    }
}

ZtUINT32 MIDIEngineBase::SuspendDispatch()
{
    const bool running = fThread && fThread->IsRunning() && !fStopEvent.Wait(0);
    const int count = ++fSuspendCount;
    if (count == 1 && running) {
        fSuspendedEvent.Wait(kNoWait);
    }
    return ZtUINT32(count);
}

void MIDIEngineBase::ResumeDispatch()
{
    int count = fSuspendCount;
    while (count > 0 && !fSuspendCount.compare_exchange_weak(count, count - 1)) {
    }
}

void MIDIEngineBase::FlushEvents()
{
    MIDIEngineEvent event;
    while (ReadEvent(event, kDispatchPollMs, true)) {
    }
}
