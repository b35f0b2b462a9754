// ZtRavoMIDISvcImpl and ZtRavoHarlixMIDISvcImpl (user mode, both builds):
// direct MIDI over the maker's kernel-streaming driver link.

#include "ztravomidisvcimpl.h"

#include <windows.h>

#include <cstring>

#include "ztdmresults.h"
#include "ztdmwire.h"
#include "ztdmthread.h"
#include "ztdrvmsgservicewin.h"

namespace {

using ztdmwire::Get32;

}  // namespace

ZtRavoMIDISvcImpl::ZtRavoMIDISvcImpl(const char* name, const GUID& propertySet, uint32_t appId)
    : fShortFn(nullptr),
      fShortContext(nullptr),
      fSysexFn(nullptr),
      fSysexContext(nullptr),
      fPropertySet(propertySet),
      fFound(false),
      fLinkOpen(false),
      fEnabled(false),
      fMidiInOpen(false),
      fMidiOutOpen(false),
      fSharedBuffer(0),
      fSharedBufferSize(kSharedBufferSize),
      fDrvMsgService(nullptr),
      fListening(false),
      fAppId(appId),
      fDelivering(false)
{
    // Room for the calls of a few threads at once, so that a delivery
    // never allocates.
    fCallThreads.reserve(4);
    fCallEnded.Create(false, 0, false);
    size_t n = 0;
    if (name)
        for (; n < sizeof(fDeviceName) - 1 && name[n]; ++n)
            fDeviceName[n] = name[n];
    fDeviceName[n] = 0;
    fFound = SetLinkName(fDeviceName, fPropertySet);
}

ZtRavoMIDISvcImpl::~ZtRavoMIDISvcImpl()
{
    Shutdown();
}

void ZtRavoMIDISvcImpl::Shutdown()
{
    CloseMidiIn();
    CloseMidiOut();
    // The driver message service outlives this one, but its link thread
    // calls this service's listener: the listener goes first, then closing
    // the service stops that thread, so no call is still under way.
    RemoveDrvMsgListener();
    if (fDrvMsgService && fDrvMsgService->IsOpen())
        fDrvMsgService->Close();
    // A half-done open (enable failed) leaves the link and its thread,
    // which calls into this object.
    if (HasLinkThread() && CloseDrvLink())
        fLinkOpen = false;
    SetDrvMsgService(nullptr);
    {
        ZtDMLock hold(fDeliveryLock);
        fShortFn = nullptr;
        fSysexFn = nullptr;
    }
    fSharedBuffer = 0;
}

void ZtRavoMIDISvcImpl::SetDrvMsgService(ZtDrvMsgService_Win* service)
{
    if (fDrvMsgService)
        fDrvMsgService->SetLinkSharer(nullptr, nullptr);
    fDrvMsgService = service;
    if (service)
        service->SetLinkSharer(&ZtRavoMIDISvcImpl::OnDriverMessage, this);
}

void ZtRavoMIDISvcImpl::TellLinkUse()
{
    if (fDrvMsgService)
        fDrvMsgService->SetSharerUsesLink(fMidiInOpen || fMidiOutOpen);
}

void ZtRavoMIDISvcImpl::StartDelivery()
{
    ZtDMLock hold(fDeliveryLock);
    fDelivering = true;
}

bool ZtRavoMIDISvcImpl::EnterCall(Callbacks* callbacks)
{
    ZtDMLock hold(fDeliveryLock);
    if (!fDelivering)
        return false;
    *callbacks = Callbacks{fShortFn, fShortContext, fSysexFn, fSysexContext};
    fCallThreads.push_back(GetCurrentThreadId());
    return true;
}

void ZtRavoMIDISvcImpl::LeaveCall()
{
    const uint32_t self = GetCurrentThreadId();
    ZtDMLock hold(fDeliveryLock);
    for (size_t i = fCallThreads.size(); i-- > 0;)
        if (fCallThreads[i] == self) {
            fCallThreads.erase(fCallThreads.begin() + long(i));
            break;
        }
    fCallEnded.Set();
}

void ZtRavoMIDISvcImpl::StopDelivery()
{
    const uint32_t self = GetCurrentThreadId();
    for (;;) {
        {
            ZtDMLock hold(fDeliveryLock);
            fDelivering = false;
            bool others = false;
            for (uint32_t thread : fCallThreads)
                others = others || thread != self;
            if (!others)
                return;
            // Reset under the lock: a call that ends after this sets it.
            fCallEnded.Reset();
        }
        // Without a limit: returning while a call runs would let the
        // caller free what it uses. The callbacks wait for nothing the
        // closers hold.
        fCallEnded.Wait(INFINITE);
    }
}

bool ZtRavoMIDISvcImpl::OpenLink(bool* opened)
{
    *opened = false;
    if (!fFound)
        fFound = Reinit();
    if (!fFound)
        return false;
    if (!fLinkOpen) {
        fLinkOpen = InitDrvLink(&fSharedBuffer, fSharedBufferSize);
        *opened = fLinkOpen;
    }
    // Only a link can be enabled: a driver that answers an enable without
    // one as done would leave fEnabled set, and the next open would then
    // skip enabling the link it sets up.
    if (!fEnabled && fLinkOpen)
        fEnabled = EnableLink();
    return true;
}

uint32_t ZtRavoMIDISvcImpl::OpenDrvMsgService(bool* opened)
{
    *opened = false;
    if (!fDrvMsgService)
        return kZtDMOK;
    // A failed Open undoes what it set up itself (a link set up but not
    // enabled stays, as the service keeps it until its close).
    return ZtDMFailed(fDrvMsgService->OpenForSharer(opened)) ? kZtDMErrOpenFailed : kZtDMOK;
}

uint32_t ZtRavoMIDISvcImpl::AttachDrvMsgService()
{
    if (!fDrvMsgService)
        return kZtDMOK;
    bool opened = false;
    if (ZtDMFailed(OpenDrvMsgService(&opened)))
        return kZtDMErrOpenFailed;
    // Asked each time: the service posts a listener it does not hold, and
    // only that one.
    if (ZtDMFailed(fDrvMsgService->AddListener(&ZtRavoMIDISvcImpl::OnDriverMessage, this, 1)))
        return kZtDMErrOpenFailed;
    fListening = true;
    return kZtDMOK;
}

void ZtRavoMIDISvcImpl::RemoveDrvMsgListener()
{
    if (fDrvMsgService && fListening)
        fDrvMsgService->RemoveListener(&ZtRavoMIDISvcImpl::OnDriverMessage, this, 1);
    fListening = false;
}

uint32_t ZtRavoMIDISvcImpl::OpenMidiIn(ZtMidiShortMsgCallback shortFn, ZtMidiSysexCallback sysexFn, void* context)
{
    const uint32_t result = OpenInput(shortFn, sysexFn, context);
    TellLinkUse();
    return result;
}

uint32_t ZtRavoMIDISvcImpl::OpenInput(ZtMidiShortMsgCallback shortFn, ZtMidiSysexCallback sysexFn, void* context)
{
    bool opened = false;
    if (!OpenLink(&opened))
        return kZtDMErrLinkNotFound;
    fMidiInOpen = fLinkOpen && fEnabled;
    if (!fMidiInOpen)
        return kZtDMErrOpenFailed;
    {
        ZtDMLock hold(fDeliveryLock);
        fShortFn = shortFn;
        fShortContext = context;
        fSysexFn = sysexFn;
        fSysexContext = context;
    }
    // Input that never arrives is no open input: a driver message service
    // without a client id or without the listener fails the open.
    if (ZtDMFailed(AttachDrvMsgService())) {
        fMidiInOpen = false;
        return kZtDMErrOpenFailed;
    }
    StartDelivery();
    return kZtDMOK;
}

uint32_t ZtRavoMIDISvcImpl::OpenMidiOut()
{
    const uint32_t result = OpenOutput();
    TellLinkUse();
    return result;
}

uint32_t ZtRavoMIDISvcImpl::OpenOutput()
{
    bool opened = false;
    if (!OpenLink(&opened))
        return kZtDMErrLinkNotFound;
    // Output does not need the link enabled.
    fMidiOutOpen = fLinkOpen;
    if (!fMidiOutOpen)
        return kZtDMErrOpenFailed;
    // Output is sent through the driver message service: one that cannot
    // be opened (no client id) leaves no output to open.
    bool serviceOpened = false;
    if (ZtDMFailed(OpenDrvMsgService(&serviceOpened))) {
        fMidiOutOpen = false;
        return kZtDMErrOpenFailed;
    }
    // The listener serves input only; when the driver refuses it here,
    // OpenMidiIn asks again and fails then.
    if (serviceOpened)
        AttachDrvMsgService();
    return kZtDMOK;
}

bool ZtRavoMIDISvcImpl::CloseLinkNow()
{
    const bool accepted = DisableLink();
    if (HasLinkThread())
        CloseDrvLink();
    // The link is gone whatever the driver answered to its closing (its
    // thread stopped, its handle closed): the next open sets up a new one.
    fLinkOpen = HasLinkThread();
    fEnabled = false;
    return accepted;
}

uint32_t ZtRavoMIDISvcImpl::CloseMidiIn()
{
    // First: the caller may free the callbacks' context once this returns.
    StopDelivery();
    if (!fFound)
        return kZtDMErrLinkNotFound;
    fMidiInOpen = false;
    return CloseDirection();
}

uint32_t ZtRavoMIDISvcImpl::CloseMidiOut()
{
    if (!fFound)
        return kZtDMErrLinkNotFound;
    fMidiOutOpen = false;
    return CloseDirection();
}

uint32_t ZtRavoMIDISvcImpl::CloseDirection()
{
    if (fMidiInOpen || fMidiOutOpen)
        return kZtDMOK;
    RemoveDrvMsgListener();
    const bool accepted = !fEnabled || CloseLinkNow();
    // The last close ends this service's use of the driver message link.
    TellLinkUse();
    return accepted ? kZtDMOK : kZtDMErrCloseFailed;
}

void ZtRavoMIDISvcImpl::CloseLinkOnRelease()
{
    // The holder lets go: input that still arrives (through the driver
    // message service's link, which stays) reaches no callback of its.
    StopDelivery();
    // A link already stopping, or none, has nothing to close toward the
    // driver; the service's state is cleared all the same.
    if (!IsLinkStopping())
        CloseDrvLink();
    // Gone whatever the driver answered, and the driver's enabling with it.
    fLinkOpen = HasLinkThread();
    fEnabled = false;
    // The release ends both directions and, as a last close would, the use
    // of the driver message link: nothing stays there for a holder that
    // went.
    fMidiInOpen = false;
    fMidiOutOpen = false;
    RemoveDrvMsgListener();
    TellLinkUse();
}

uint32_t ZtRavoMIDISvcImpl::SendMidi(const uint8_t* data, uint32_t length)
{
    if (!fFound || !fDrvMsgService)
        return kZtDMErrLinkNotFound;
    if (!fMidiOutOpen)
        return kZtDMErrNotOpen;
    if (!data || length == 0)
        return kZtDMErrBadArgument;
    const uint8_t* params[1] = {data};
    const uint32_t sizes[1] = {length};
    return fDrvMsgService->PostDriverMessage(kZtDrvMsgMidiBytes, 1, params, sizes);
}

void ZtRavoMIDISvcImpl::OnDriverMessage(uint32_t code, void* context, uint32_t count, uint8_t** params, uint32_t* sizes)
{
    (void)code;
    if (context && count == 1 && params && sizes)
        static_cast<ZtRavoMIDISvcImpl*>(context)->OnMidiData(params[0], sizes[0]);
}

void ZtRavoMIDISvcImpl::OnMidiData(const uint8_t* data, uint32_t length)
{
    if (!data || length < 2)
        return;
    uint32_t packed = 0;
    if (data[0] != 0xF0) {
        if (length == 2)
            packed = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16;
        else if (length == 3)
            packed = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8;
        if (!packed)
            return;
    }
    Callbacks callbacks;
    if (!EnterCall(&callbacks))
        return;
    if (data[0] == 0xF0) {
        if (callbacks.sysexFn)
            callbacks.sysexFn(data, length, callbacks.sysexContext);
    } else if (callbacks.shortFn) {
        callbacks.shortFn(packed, callbacks.shortContext);
    }
    LeaveCall();
}

ZtRavoHarlixMIDISvcImpl::ZtRavoHarlixMIDISvcImpl(const char* name, const GUID& propertySet)
    : ZtRavoMIDISvcImpl(name, propertySet, 0)
{
    fParser.Init(&fMessage);
}

ZtRavoHarlixMIDISvcImpl::~ZtRavoHarlixMIDISvcImpl()
{
    // The link thread feeds fParser and fMessage, which go before the base
    // destructor runs: stop it here.
    Shutdown();
}

uint32_t ZtRavoHarlixMIDISvcImpl::OpenMidiIn(ZtMidiShortMsgCallback shortFn, ZtMidiSysexCallback sysexFn, void* context)
{
    // The link thread uses the parser while the link is up; afresh only
    // when it is not.
    if (!HasLinkThread())
        fParser.Reset();
    const bool linked = fLinkOpen;
    const uint32_t result = ZtRavoMIDISvcImpl::OpenMidiIn(shortFn, sysexFn, context);
    if (!ZtDMFailed(result) && !linked && fLinkOpen)
        ZtDMSleep(kLinkSettleMs);
    return result;
}

uint32_t ZtRavoHarlixMIDISvcImpl::OpenMidiOut()
{
    const bool linked = fLinkOpen;
    const uint32_t result = ZtRavoMIDISvcImpl::OpenMidiOut();
    if (!ZtDMFailed(result) && !linked && fLinkOpen)
        ZtDMSleep(kLinkSettleMs);
    return result;
}

uint32_t ZtRavoHarlixMIDISvcImpl::SendMidi(const uint8_t* data, uint32_t length)
{
    if (!fFound)
        return kZtDMErrLinkNotFound;
    if (!fMidiOutOpen)
        return kZtDMErrNotOpen;
    if (!data || length == 0)
        return kZtDMErrBadArgument;
    return SendLinkData(data, length) ? kZtDMOK : kZtDMErrWriteFailed;
}

uint32_t ZtRavoHarlixMIDISvcImpl::ReadRawBytes(const uint8_t* buffer, uint32_t size, const uint8_t** bytes)
{
    if (bytes)
        *bytes = nullptr;
    if (!buffer || !bytes || size < 4)
        return 0;
    // The count comes from the driver: never read past what it may hold.
    uint32_t count = Get32(buffer);
    const uint32_t room = size - 4 < kMaxRawBytes ? size - 4 : kMaxRawBytes;
    if (count > room)
        count = room;
    *bytes = buffer + 4;
    return count;
}

void ZtRavoHarlixMIDISvcImpl::OnLinkEvent()
{
    const uint8_t* bytes = nullptr;
    const uint32_t count = ReadRawBytes(SharedBuffer(), SharedBufferSize(), &bytes);
    for (uint32_t i = 0; i < count; ++i) {
        if (!fParser.Feed(bytes[i]))
            continue;
        Callbacks callbacks;
        if (EnterCall(&callbacks)) {
            if (callbacks.shortFn && !fMessage.IsSysex())
                callbacks.shortFn(fMessage.GetPacked(), callbacks.shortContext);
            else if (callbacks.sysexFn)
                callbacks.sysexFn(fMessage.GetData(), fMessage.GetLength(), callbacks.sysexContext);
            LeaveCall();
        }
        fMessage.Reset();
    }
}
