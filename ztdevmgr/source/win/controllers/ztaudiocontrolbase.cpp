// ZtAudioControlBase (user mode, both builds): the audio-control service
// and the kernel-streaming services of the controllers of the maker's
// audio drivers.

#include "ztaudiocontrolbase.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <new>

#include "ztasiosvcimpl.h"
#include "ztdebugsvcimpl.h"
#include "ztdminterlocked.h"
#include "ztdmtrace.h"
#include "ztdrvmsgservicewin.h"
#include "ztkmsgclient.h"
#include "ztksdevicecommands.h"
#include "ztmeterio.h"
#include "ztravomidisvcimpl.h"
#include "ztspfactoryserviceimpl.h"

namespace {

// The factor that turns a level into the driver's word: -1.0 gives -65535 and 0.0 gives 0, with
// levels between them spread over that range.
const double kLevelScale = 65535.0;

// level x 65535, truncated to the signed 32-bit word the driver takes, into
// *word. The product is taken in double, where it is exact: in float it
// rounds, and truncating the rounded value is one step off for about half
// the levels between -1.0 and 0.0. False for a level above 0.0, which the
// driver does not take, and for NaN and levels whose word would not hold
// the scaled value (below -32768.5), whose conversion is undefined.
bool LevelWord(float level, int32_t* word)
{
    const double scaled = double(level) * kLevelScale;
    // Both tests are written as negated comparisons so that a NaN, for which every comparison is
    // false, fails the first one. Example: 0.25 is refused; -0.5 gives scaled -32767.5, which the
    // cast below truncates toward zero to -32767.
    if (!(level <= 0.0f) || !(scaled > double(INT32_MIN) - 1.0))
        return false;
    *word = int32_t(scaled);
    return true;
}

}  // namespace

// Every service pointer stays null and the link count stays 0 until the Add calls and acquisitions
// that follow; only the audio-control slot is filled here.
ZtAudioControlBase::ZtAudioControlBase()
    : fLinkOpenCount(0),
      fDownloadRunning(0),
      fDirectMidi(nullptr),
      fMeter(nullptr),
      fDrvMsg(nullptr),
      fDebug(nullptr),
      fASIO(nullptr),
      fFactory(nullptr)
{
    // An empty text until it is set; each Add call below hands fName to the service it builds.
    fName[0] = 0;
    // The controller is its own audio-control service. Because slot 2 is not one of the named
    // cases of ReleaseService, its release goes through the default case and, when UsesLink holds,
    // lowers the shared link count.
    fServices[kZtServicePLAudio] = static_cast<ZtPLAudioService*>(this);
}

ZtAudioControlBase::~ZtAudioControlBase() {}

void ZtAudioControlBase::AddDirectMidi(ZtRavoMIDISvcImpl* directMidi, bool sendsDriverMessages)
{
    fDirectMidi = directMidi;
    // The slot is written even for a null pointer, which leaves the service unoffered. The hook-up
    // below needs fDrvMsg, so AddDriverMessages must run before this call for direct MIDI to send
    // through driver messages.
    fServices[kZtServiceDirectMidi] = static_cast<ZtDirectMidiService*>(fDirectMidi);
    // Its output goes out as driver messages.
    if (fDirectMidi && fDrvMsg && sendsDriverMessages)
        fDirectMidi->SetDrvMsgService(fDrvMsg);
}

void ZtAudioControlBase::AddMeter()
{
    // With std::nothrow a failed allocation leaves fMeter and the slot null; AcquireService then
    // answers kZtDMErrServiceUnavailable for the meters.
    fMeter = new (std::nothrow) ZtMeterIO(fName, KSPROPSETID_ZtMeter);
    fServices[kZtServiceMeterSystem] = static_cast<ZtMeterSystemService*>(fMeter);
}

void ZtAudioControlBase::AddDriverMessages(uint32_t appId)
{
    // appId goes to the driver message service as it is built; like the other Add calls, a failed
    // allocation leaves the slot null.
    fDrvMsg = new (std::nothrow) ZtDrvMsgService_Win(fName, KSPROPSETID_ZtDriverMessage, appId);
    fServices[kZtServiceDriverMessage] = static_cast<ZtDriverMessageService*>(fDrvMsg);
}

void ZtAudioControlBase::AddDebug()
{
    fDebug = new (std::nothrow) ZtDebugSvcImpl(fName, KSPROPSETID_ZtDebug);
    fServices[kZtServiceDebug] = static_cast<ZtDebugService*>(fDebug);
}

void ZtAudioControlBase::AddASIO()
{
    fASIO = new (std::nothrow) ZtASIOSvcImpl(fName, KSPROPSETID_ZtASIO);
    fServices[kZtServiceASIO] = static_cast<ZtASIOService*>(fASIO);
}

void ZtAudioControlBase::AddFactory()
{
    fFactory = new (std::nothrow) ZtSPFactoryServiceImpl(fName, KSPROPSETID_ZtSPFactory);
    fServices[kZtServiceSPFactory] = static_cast<ZtSPFactoryService*>(fFactory);
}

void ZtAudioControlBase::DeleteKsServices()
{
    // The driver message service's link thread calls direct MIDI's
    // listener: withdrawn from direct MIDI first, closing the service
    // removes every listener and stops that thread, so no call is under way
    // when direct MIDI goes. Each other service stops its own link thread
    // (which calls into it) before its fields go.
    if (fDirectMidi)
        fDirectMidi->SetDrvMsgService(nullptr);
    if (fDrvMsg)
        fDrvMsg->Close();
    DeleteService(fDirectMidi, kZtServiceDirectMidi);
    DeleteService(fMeter, kZtServiceMeterSystem);
    DeleteService(fASIO, kZtServiceASIO);
    DeleteService(fDebug, kZtServiceDebug);
    DeleteService(fDrvMsg, kZtServiceDriverMessage);
    DeleteService(fFactory, kZtServiceSPFactory);
}

uint32_t ZtAudioControlBase::OperationResult(uint32_t layerResult)
{
    // Every layer code other than kZtCmdOK collapses into the one failure, so callers cannot tell
    // layer failures apart.
    return layerResult != kZtCmdOK ? kZtDMErrOperationFailed : kZtDMOK;
}

bool ZtAudioControlBase::DownloadRunning()
{
    // DownloadData sets this flag without the link lock, so it is read with a barrier and can be
    // polled from any thread while a download runs.
    return ZtDMInterlockedRead(&fDownloadRunning) != 0;
}

int32_t ZtAudioControlBase::GetLinkOpenCount()
{
    ZtDMLock hold(fLinkLock);
    return fLinkOpenCount;
}

ZtBaseService* ZtAudioControlBase::AcquireService(uint32_t serviceId, uint32_t* result)
{
    uint32_t code = kZtDMOK;
    // The base acquisition decides first whether the service is offered; only then do the meter
    // open and the shared link open follow. result may be null.
    ZtBaseService* service = ZtDeviceControlBase::AcquireService(serviceId, &code);
    if (!ZtDMFailed(code)) {
        if (serviceId == kZtServiceMeterSystem) {
            if (!fMeter || !fMeter->Open()) {
                // The base release is called directly rather than this class's, so Close is not
                // called on a meter that never opened or does not exist.
                ZtDeviceControlBase::ReleaseService(serviceId);
                code = kZtDMErrServiceUnavailable;
                service = nullptr;
            }
        } else if (UsesLink(serviceId)) {
            service = AcquireLinkService(serviceId, service, &code);
        }
    }
    if (result)
        *result = code;
    return service;
}

ZtBaseService* ZtAudioControlBase::AcquireLinkService(uint32_t serviceId, ZtBaseService* service, uint32_t* code)
{
    ZtDMLock hold(fLinkLock);
    // Every acquisition counts, but only the one that moves the count from 0 to 1 opens the link.
    // A second acquirer moves it from 1 to 2 and gets the service at once.
    if (fLinkOpenCount++ != 0)
        return service;
    if (OpenLink() != kZtCmdOK) {
        DMLog(kZtDMTraceError, "ZtPLControl open failed when acquiring service.\n");
        *code = kZtDMErrLinkOpenFailed;
        // This goes through the class's own ReleaseService, whose default case lowers the count
        // just raised (1 to 0) and closes the link. Re-entering fLinkLock there is allowed because
        // the section is re-entrant.
        ReleaseService(serviceId);
        return nullptr;
    }
    // A driver that answers no ping within the tries does not fail the acquisition; the service is
    // returned all the same.
    for (uint32_t i = 0; i < kPingTries; ++i) {
        if (Link().Ping())
            break;
        ZTDM_TRACE("Driver Ping FAILED...waiting...\n", kZtDMTraceError);
        Sleep(kPingPauseMs);
    }
    return service;
}

uint32_t ZtAudioControlBase::ReleaseService(uint32_t serviceId)
{
    switch (serviceId) {
    case kZtServiceDirectMidi:
        if (fDirectMidi)
            fDirectMidi->CloseLinkOnRelease();
        break;
    case kZtServiceMeterSystem:
        if (fMeter)
            fMeter->Close();
        break;
    case kZtServiceSPFactory:
        if (fFactory)
            fFactory->Release();
        break;
    case kZtServiceASIO:
        if (fASIO)
            fASIO->Release();
        break;
    case kZtServiceDebug:
        if (fDebug)
            fDebug->CloseLink();
        break;
    case kZtServiceDriverMessage:
        // The driver message link is closed only when the controller offers that service.
        if (fDrvMsg && IsServiceSupported(serviceId))
            fDrvMsg->CloseLinkOnRelease();
        break;
    default:
        if (UsesLink(serviceId))
            ReleaseLinkService();
        break;
    }
    return ZtDeviceControlBase::ReleaseService(serviceId);
}

void ZtAudioControlBase::ReleaseLinkService()
{
    ZtDMLock hold(fLinkLock);
    // The count never goes below 0. Releases from 2 to 1 keep the link open; the release that
    // reaches 0 closes it, and so does a release with the count already at 0.
    if (fLinkOpenCount > 0)
        --fLinkOpenCount;
    if (fLinkOpenCount < 1)
        CloseLink();
}

uint32_t ZtAudioControlBase::ReadSerialNumberText(ZtSelvoService& selvo, char* text)
{
    uint8_t bytes[4] = {0};
    uint32_t length = sizeof(bytes);
    // length is in and out. The buffer starts zeroed, so a shorter answer leaves the high bytes 0.
    const uint32_t result = selvo.Read(kSerialRegister, bytes, &length);
    if (!ZtDMFailed(result)) {
        // The bytes are little-endian: 0x78 0x56 0x34 0x12 give 0x12345678, written as "12345678".
        // text needs 9 bytes and is left untouched when the read fails.
        const uint32_t serial =
            uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        std::snprintf(text, 9, "%08X", serial);
    }
    return result;
}

// --- ZtPLAudioService -----------------------------------------------------------

uint32_t ZtAudioControlBase::SendCommand8(uint8_t value, uint32_t argument)
{
    ZtDMLock hold(fLinkLock);
    // Command failures get their own code, distinct from OperationResult's.
    return Link().SendCommand8(value, argument) != kZtCmdOK ? kZtDMErrCommandFailed : kZtDMOK;
}

uint32_t ZtAudioControlBase::SendCommand9()
{
    ZtDMLock hold(fLinkLock);
    return Link().SendCommand9() != kZtCmdOK ? kZtDMErrCommandFailed : kZtDMOK;
}

uint32_t ZtAudioControlBase::GetStreamFormat(ZtStreamFormat* format)
{
    if (!format)
        return kZtDMErrBadArgument;
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().GetStreamFormat(format));
}

uint32_t ZtAudioControlBase::DownloadData(uint8_t* buffer, uint32_t length)
{
    if (!buffer || length == 0)
        return kZtDMErrBadArgument;
    // The transfer runs without fLinkLock, so locked commands may run alongside it. The flag marks
    // the time the transfer is under way.
    ZtDMInterlockedExchange(&fDownloadRunning, 1);
    const uint32_t result = Link().DownloadData(buffer, length);
    ZtDMInterlockedExchange(&fDownloadRunning, 0);
    return OperationResult(result);
}

uint32_t ZtAudioControlBase::GetBufferSetting(uint32_t* setting)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().GetBufferSetting(setting));
}

uint32_t ZtAudioControlBase::SetBufferSetting(uint32_t setting)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().SetBufferSetting(setting));
}

uint32_t ZtAudioControlBase::GetTimeForSetting(uint32_t setting, float* time)
{
    if (!time)
        return kZtDMErrBadArgument;
    ZtDMLock hold(fLinkLock);
    *time = Link().GetTimeForSetting(setting);
    return kZtDMOK;
}

uint32_t ZtAudioControlBase::GetDriverLoad(float* load)
{
    if (!load)
        return kZtDMErrBadArgument;
    // The driver load is read without the link lock.
    return OperationResult(Link().GetDriverLoad(load));
}

uint32_t ZtAudioControlBase::SetSwitch(uint8_t on, int32_t which)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().SetSwitch(on, which));
}

uint32_t ZtAudioControlBase::SetLevels(float first, float second, uint32_t which, bool secondSet)
{
    // Refused before any request.
    int32_t firstValue = 0;
    int32_t secondValue = 0;
    // Both levels are checked before the lock, so when either one is refused no request is sent.
    // Example: left -0.5 and right 0.0 give the words -32767 (sent as 0xFFFF8001) and 0.
    if (!LevelWord(first, &firstValue) || !LevelWord(second, &secondValue))
        return kZtDMErrNotImplemented;
    ZtDMLock hold(fLinkLock);
    ZtDeviceCommandSet& link = Link();
    const int32_t w = int32_t(which);
    uint32_t a = secondSet ? link.SetLevel2(0, uint32_t(firstValue), w) : link.SetLevel(0, uint32_t(firstValue), w);
    // Channel 1 is set even when channel 0 failed, and either failure fails the whole call.
    uint32_t b = secondSet ? link.SetLevel2(1, uint32_t(secondValue), w) : link.SetLevel(1, uint32_t(secondValue), w);
    return a != kZtCmdOK || b != kZtCmdOK ? kZtDMErrOperationFailed : kZtDMOK;
}

uint32_t ZtAudioControlBase::SetLevelPair(float left, float right, uint32_t which)
{
    return SetLevels(left, right, which, false);
}

uint32_t ZtAudioControlBase::SetLevelPair2(float left, float right, uint32_t which)
{
    return SetLevels(left, right, which, true);
}

uint32_t ZtAudioControlBase::SetValue(uint8_t value, int32_t which)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().SetValue(value, which));
}

uint32_t ZtAudioControlBase::GetValue(uint8_t* value, int32_t which)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().GetValue(value, which));
}

uint32_t ZtAudioControlBase::SetValue2(uint8_t value, uint32_t which)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().SetValue2(value, which));
}

template <class Operation>
uint32_t ZtAudioControlBase::NewerDriverCommand(Operation operation)
{
    // Without the newer kernel-streaming command set the operation is not offered; this is checked
    // before the lock is taken.
    ZtKSDeviceCommands* link = KsLink();
    if (!link)
        return kZtDMErrNotImplemented;
    ZtDMLock hold(fLinkLock);
    return OperationResult(operation(*link));
}

uint32_t ZtAudioControlBase::SetStreamFormat(const ZtStreamFormat* format)
{
    // A null format counts as a bad argument only where the newer command set exists; without it
    // the answer is the same as for any non-null format.
    if (!format)
        return KsLink() ? kZtDMErrBadArgument : kZtDMErrNotImplemented;
    return NewerDriverCommand([format](ZtKSDeviceCommands& link) { return link.SetStreamFormat(format); });
}

uint32_t ZtAudioControlBase::GetStreamFormat2(ZtStreamFormat* format)
{
    if (!format)
        return KsLink() ? kZtDMErrBadArgument : kZtDMErrNotImplemented;
    return NewerDriverCommand([format](ZtKSDeviceCommands& link) { return link.GetStreamFormat2(format); });
}

uint32_t ZtAudioControlBase::SetFlag(uint8_t flag)
{
    return NewerDriverCommand([flag](ZtKSDeviceCommands& link) { return link.SetFlag(flag); });
}

uint32_t ZtAudioControlBase::GetFlagBD(uint8_t* flag)
{
    return NewerDriverCommand([flag](ZtKSDeviceCommands& link) { return link.GetFlagBD(flag); });
}

uint32_t ZtAudioControlBase::GetFlagC0(uint8_t* flag)
{
    return NewerDriverCommand([flag](ZtKSDeviceCommands& link) { return link.GetFlagC0(flag); });
}

uint32_t ZtAudioControlBase::GetFlagC1(uint8_t* flag)
{
    return NewerDriverCommand([flag](ZtKSDeviceCommands& link) { return link.GetFlagC1(flag); });
}
