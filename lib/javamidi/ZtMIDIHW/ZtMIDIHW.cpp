// ZtMIDIHW: direct USB MIDI ports over the device manager's direct-MIDI
// service, and their process-wide list (user mode, both builds).

#include "ZtMIDIHW/ZtMIDIHW.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ztassert.h"
#include "ztdevicedescription.h"
#include "ztdeviceservices.h"
#include "zttrace.h"

// The process-wide list of direct ports; the static list members below only forward to it, and an
// entry's position in it is the hardware index the editor sees.
ZtMIDIHW::ZtMIDIHWList gZtMIDIHWList;

namespace {

// Products whose direct MIDI is offered by a second description of the
// same device (model family 7); their first description is not listed.
bool ListedOnlyForFamily7(ZtUINT16 productId)
{
    // Used only by the arrival filter in OnDeviceChange; any product id other than these four
    // passes that filter's second test without a model check.
    return productId == 0x414B || productId == 0x414C || productId == 0x414D || productId == 0x4157;
}

}  // namespace

// --- The list -----------------------------------------------------------------

ZtUINT32 ZtMIDIHW::GetCount()
{
    return gZtMIDIHWList.GetCount();
}

ZtMIDIHW* ZtMIDIHW::GetAt(ZtUINT32 index)
{
    return gZtMIDIHWList.GetAt(index);
}

void ZtMIDIHW::DeleteAll()
{
    gZtMIDIHWList.DeleteAll();
}

ZtMIDIHW* ZtMIDIHW::FindByIn(IZtMIDIDevIn* port)
{
    // The port test inside the lambda makes a null port match no entry, so a null argument never
    // picks out an entry. The first entry whose input face is this pointer is the one returned.
    return gZtMIDIHWList.FindFirst([port](ZtMIDIHW* entry) { return port && entry->InFace() == port; });
}

ZtMIDIHW* ZtMIDIHW::FindByOut(IZtMIDIDevOut* port)
{
    return gZtMIDIHWList.FindFirst([port](ZtMIDIHW* entry) { return port && entry->OutFace() == port; });
}

void ZtMIDIHW::OnDeviceChange(ZtDeviceDescription* desc, bool connected, void* context)
{
    (void)context;
    gZtMIDIHWList.OnDeviceChange(
        desc, connected,
        [](ZtDeviceDescription* arriving) {
            // Arrival filter: the list acts on an arriving description only when this returns
            // true. Product 0x414A is refused even though it offers direct MIDI. For the four
            // products in ListedOnlyForFamily7, bits 16 to 22 of the model id must be 7: model id
            // 0x00070012 gives (0x00070012 >> 16) & 0x7F = 7 and is listed, while 0x00080012 gives
            // 8 and is not.
            if (!arriving->IsServiceSupported(kZtServiceDirectMidi) || arriving->fProductId == 0x414A)
                return false;
            return !ListedOnlyForFamily7(arriving->fProductId) || ((arriving->fModelId >> 16) & 0x7F) == 7;
        },
        [](ZtMIDIHW* removed) {
#ifdef _DEBUG
            Trace(kZtTraceError, "!!! Closing ZtMIDIHW on unplug !!!\n");
#endif
            // Removal hook: closing both directions gives back the service and the cross-process
            // semaphore, so another process can take direct MIDI for this product while the entry
            // stays in the list.
            removed->MIDICloseInputDevice();
            removed->MIDICloseOutputDevice();
        });
}

void ZtMIDIHW::DetachAll()
{
    // Both directions are closed first, so the closes release the service while the description
    // still exists. The later release returns at once if they already did, and drops a service
    // still held otherwise.
    gZtMIDIHWList.ForEach([](ZtMIDIHW* entry) {
        entry->MIDICloseInputDevice();
        entry->MIDICloseOutputDevice();
        ZtCriticalSectionLock entryHold(entry->fLock);
        entry->ReleaseDirectMidiService();
        // With the description gone, AcquireDirectMidiService fails with kZtErrNoController until
        // an arrival of the same device rebinds this entry through Bind.
        entry->fDescription = nullptr;
    });
}

// --- One port -------------------------------------------------------------------

ZtMIDIHW::ZtMIDIHW(ZtDeviceDescription* desc)
    : fDescription(nullptr),
      fService(nullptr),
      fInputOpen(false),
      fOutputOpen(false),
      fInputStarted(false),
      fInCallback(nullptr),
      fHaveServiceLock(false),
      fVendorId(0),
      fProductId(0),
      fModelId(0)
{
    // Bind runs before the semaphore is created because the semaphore's name is built from
    // fProductId. Product 0x414B gives "SEM_ZtMIDIHW_414B"; a null desc leaves the id 0 and gives
    // "SEM_ZtMIDIHW_0000".
    Bind(desc);
    char name[32];
    snprintf(name, sizeof(name), "SEM_ZtMIDIHW_%04X", unsigned(fProductId));
    // Initial count 1: one holder per product id across processes. If creation fails,
    // fHaveServiceLock stays false and every later acquire returns kZtErrMIDIDirectInUse.
    fHaveServiceLock = fServiceLock.Create(1, name);
    if (!fHaveServiceLock)
        ZT_REPORT("fServiceLock.Create", "Failed to initialize Service Lock in ZtMIDIHW");
}

ZtMIDIHW::~ZtMIDIHW()
{
    ZtCriticalSectionLock hold(fLock);
    // The directions are not closed here, so the service's input is not closed before fInCallback
    // is cleared.
    ReleaseDirectMidiService();
    fInCallback = nullptr;
}

void ZtMIDIHW::Bind(ZtDeviceDescription* desc)
{
    // Bind is also the rebind path for a detached entry. Holding fLock keeps the getters from
    // seeing ids from two different descriptions.
    ZtCriticalSectionLock hold(fLock);
    fDescription = desc;
    if (!desc)
        return;
    fVendorId = desc->fVendorId;
    fProductId = desc->fProductId;
    fModelId = desc->fModelId;
    // Name and path are copied so that the getters and SameDevice still work after DetachAll has
    // cleared fDescription.
    fName = desc->fName;
    fPath = desc->fDevicePath;
}

bool ZtMIDIHW::SameDevice(ZtDeviceDescription* desc)
{
    ZtCriticalSectionLock hold(fLock);
    // Name and model id are not compared, so a rebind still matches after the model id changes,
    // and Bind then refreshes fModelId.
    return desc->fVendorId == fVendorId && desc->fProductId == fProductId &&
           ZtHWSamePath(desc->fDevicePath, fPath.GetUTF8());
}

ZtDeviceDescription* ZtMIDIHW::GetDeviceDescription()
{
    ZtCriticalSectionLock hold(fLock);
    return fDescription;
}

ZtUINT16 ZtMIDIHW::GetProductId()
{
    ZtCriticalSectionLock hold(fLock);
    return fProductId;
}

ZtUINT32 ZtMIDIHW::GetModelId()
{
    ZtCriticalSectionLock hold(fLock);
    return fModelId;
}

ZtStringEx ZtMIDIHW::GetDeviceName()
{
    ZtCriticalSectionLock hold(fLock);
    return fName;
}

ZtStringEx ZtMIDIHW::GetName()
{
    return GetDeviceName();
}

ZtResult ZtMIDIHW::AcquireDirectMidiService()
{
    ZtCriticalSectionLock hold(fLock);
    // Wait(1) gives up after 1 ms, so a second holder in any process gets kZtErrMIDIDirectInUse
    // without blocking. On that path no semaphore is held and nothing needs to be given back.
    if (!fHaveServiceLock || !fServiceLock.Wait(1)) {
        Trace(kZtTraceError, "Driect MIDI in use by another process.\n");
        return kZtErrMIDIDirectInUse;
    }
    ZtResult result = kZtOK;
    if (!fService) {
        ZtBaseService* service = nullptr;
        if (fDescription) {
            service = fDescription->AcquireService(kZtServiceDirectMidi, &result);
        } else {
            result = kZtErrNoController;  // Detached: the device manager is shut down.
        }
        // A successful result with no service object becomes a failure, so fService is never left
        // null after a success.
        if (!ZtFailed(result) && !service)
            result = kZtErrServiceUnavailable;
        if (service && !ZtFailed(result))
            fService = static_cast<ZtDirectMidiService*>(service);
    }
    // Any failure gives back the semaphore taken above, keeping the rule that the semaphore is
    // held exactly while fService is.
    if (ZtFailed(result)) {
        Trace(kZtTraceError, "Failed to open direct midi service - %d\n", int(result));
        fServiceLock.Release();
    }
    return result;
}

void ZtMIDIHW::ReleaseDirectMidiService()
{
    ZtCriticalSectionLock hold(fLock);
    if (!fService)
        return;
    // While the entry is detached there is no description to call, but the semaphore and the
    // pointer are still dropped below.
    const ZtResult released = fDescription ? fDescription->ReleaseService(kZtServiceDirectMidi) : kZtOK;
#ifdef _DEBUG
    if (ZtFailed(released))
        Trace(kZtTraceError, "Failed to release midi service");
#else
    (void)released;
#endif
    fServiceLock.Release();
    fService = nullptr;
}

// --- Input face -----------------------------------------------------------------

ZtResult ZtMIDIHW::MIDIOpenInputDevice(IZtMIDIInputCallback* callback)
{
    // A second open returns success without installing the new callback.
    if (fInputOpen)
        return kZtOK;
    ZtCriticalSectionLock hold(fLock);
    if (!fService) {
        const ZtResult acquired = AcquireDirectMidiService();
        if (ZtFailed(acquired))
            return acquired;
    }
    const ZtResult result =
        fService.load()->OpenMidiIn(&ZtMIDIHW::OnDirectMidiEvent, &ZtMIDIHW::OnDirectMidiSysex, this);
    fInputOpen = !ZtFailed(result);
    // The service is given back only when neither direction uses it, so an open output keeps it
    // through a failed input open.
    if (!fInputOpen && !fOutputOpen)
        ReleaseDirectMidiService();
    // The callback is stored only after the service's input opened. Until MIDIStartInput sets
    // fInputStarted, the service callbacks drop every event.
    if (fInputOpen)
        fInCallback = callback;
    return result;
}

ZtResult ZtMIDIHW::MIDICloseInputDevice()
{
    ZtCriticalSectionLock hold(fLock);
    // The service's close returns once its reader has ended, so no callback
    // runs after this.
    const ZtResult result = fService ? fService.load()->CloseMidiIn() : kZtOK;
    // The flags are cleared even when the service's close fails, and that failure is still
    // returned.
    fInputOpen = false;
    fInputStarted = false;
    fInCallback = nullptr;
    if (!fOutputOpen)
        ReleaseDirectMidiService();
    return result;
}

ZtResult ZtMIDIHW::MIDIStartInput()
{
    // Starting only sets the flag that the reader-thread callbacks test; nothing is sent to the
    // service.
    if (!fInputOpen)
        return kZtErrMIDIPortNotOpen;
    fInputStarted = true;
    return kZtOK;
}

ZtResult ZtMIDIHW::MIDIStopInput()
{
    // Stopping works on a closed port too and always returns kZtOK.
    fInputStarted = false;
    return kZtOK;
}

// --- Output face ----------------------------------------------------------------

ZtResult ZtMIDIHW::MIDIOpenOutputDevice()
{
    if (fOutputOpen)
        return kZtOK;
    ZtCriticalSectionLock hold(fLock);
    if (!fService) {
        const ZtResult acquired = AcquireDirectMidiService();
        if (ZtFailed(acquired))
            return acquired;
    }
    const ZtResult result = fService.load()->OpenMidiOut();
    fOutputOpen = !ZtFailed(result);
    // As with input: the service is dropped only if neither direction is open after this attempt.
    if (!fInputOpen && !fOutputOpen)
        ReleaseDirectMidiService();
    return result;
}

ZtResult ZtMIDIHW::MIDICloseOutputDevice()
{
    ZtCriticalSectionLock hold(fLock);
    const ZtResult result = fService ? fService.load()->CloseMidiOut() : kZtOK;
    fOutputOpen = false;
    if (!fInputOpen)
        ReleaseDirectMidiService();
    return result;
}

ZtResult ZtMIDIHW::SendLongMsg(const ZtUINT8* data, ZtUINT32 length)
{
    if (!fOutputOpen)
        return kZtErrMIDIPortNotOpen;
    ZtCriticalSectionLock hold(fLock);
    // The pointer is read under fLock, so a close on another thread cannot release the service
    // during SendMidi.
    ZtDirectMidiService* service = fService;
    return service ? service->SendMidi(data, length) : kZtErrServiceUnavailable;
}

ZtResult ZtMIDIHW::SendShortMsg(const ZtUINT8* bytes)
{
    if (!fOutputOpen)
        return kZtErrMIDIPortNotOpen;
    if (!bytes)
        return kZtErrMIDIInvalidParam;
    // A length of 0 means the status byte has no short-message length, and the message is refused.
    const ZtUINT32 n = GetShortMsgLength(bytes[0]);
    if (n == 0)
        return kZtErrMIDIInvalidParam;
    // The caller must supply three readable bytes, since all three are copied; only the first n
    // are sent.
    const ZtUINT8 message[3] = {bytes[0], bytes[1], bytes[2]};
    ZtCriticalSectionLock hold(fLock);
    ZtDirectMidiService* service = fService;
    return service ? service->SendMidi(message, n) : kZtErrServiceUnavailable;
}

// --- Service callbacks (reader thread) -------------------------------------------

void ZtMIDIHW::OnDirectMidiEvent(ZtUINT32 packed, void* context)
{
    ZtMIDIHW* self = static_cast<ZtMIDIHW*>(context);
    // The callback is read once into a local, so the test and the call use the same pointer even
    // if a close clears the field meanwhile.
    IZtMIDIInputCallback* callback = self->fInCallback;
    if (!self->fInputStarted || !callback)
        return;
    // The top three bytes of the packed word are the message and the low byte is dropped. For
    // example, 0x90403C00 gives {0x90, 0x40, 0x3C}.
    const ZtUINT8 bytes[3] = {ZtUINT8(packed >> 24), ZtUINT8(packed >> 16), ZtUINT8(packed >> 8)};
    callback->OnEventRx(self->InFace(), bytes);
}

void ZtMIDIHW::OnDirectMidiSysex(const ZtUINT8* data, ZtUINT32 length, void* context)
{
    ZtMIDIHW* self = static_cast<ZtMIDIHW*>(context);
    IZtMIDIInputCallback* callback = self->fInCallback;
    if (!self->fInputStarted || !callback)
        return;
    callback->OnSysexRx(self->InFace(), data, length);
}
