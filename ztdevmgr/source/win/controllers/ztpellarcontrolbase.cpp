// ZtPellarControlBase (user mode, both builds): the guitar-interface
// controllers' own services over their command layer.

#include "ztpellarcontrolbase.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ztdmassert.h"
#include "ztdminterlocked.h"
#include "ztdmtrace.h"
#include "ztmeterio.h"
#include "ztravomidisvcimpl.h"

namespace {

const uint8_t kFirmwareClass = 0xA1;
const uint8_t kFirmwareCommand = 0x80;
const uint32_t kFirmwareRequestSize = 32;
const uint32_t kFirmwareAnswerSize = 3;
const float kLevelScale = 65535.0f;

// A level the driver takes: -1.0 (full cut) to 0.0; NaN is none.
bool LevelInRange(float level)
{
    return level >= -1.0f && level <= 0.0f;
}

}  // namespace

ZtPellarControlBase::ZtPellarControlBase(uint16_t productId)
    : fLinkOpenCount(0), fDownloadRunning(0), fProductId(productId), fDirectMidi(nullptr), fMeter(nullptr)
{
    fName[0] = 0;
    fServices[kZtServiceSelvo] = static_cast<ZtSelvoService*>(this);
    fServices[kZtServicePLAudio] = static_cast<ZtPLAudioService*>(this);
    fServices[kZtServiceSP] = static_cast<ZtSPService*>(this);
    fServices[kZtServiceStudioVelkConfig] = static_cast<ZtStudioVelkConfigService*>(this);
    fServices[kZtServiceKEv] = static_cast<ZtKEvService*>(this);
}

ZtPellarControlBase::~ZtPellarControlBase() {}

bool ZtPellarControlBase::UsesLink(uint32_t serviceId)
{
    return serviceId == kZtServiceSelvo || serviceId == kZtServicePLAudio || serviceId == kZtServiceSP ||
           serviceId == kZtServiceStudioVelkConfig || serviceId == kZtServiceKEv;
}

void ZtPellarControlBase::DeleteKsServices()
{
    // Each service stops its own link thread (which calls into it) before
    // its fields go.
    DeleteService(fDirectMidi, kZtServiceDirectMidi);
    DeleteService(fMeter, kZtServiceMeterSystem);
}

uint32_t ZtPellarControlBase::OperationResult(uint32_t layerResult)
{
    return layerResult != kZtCmdOK ? kZtDMErrOperationFailed : kZtDMOK;
}

bool ZtPellarControlBase::DownloadRunning()
{
    return ZtDMInterlockedRead(&fDownloadRunning) != 0;
}

int32_t ZtPellarControlBase::GetLinkOpenCount()
{
    ZtDMLock hold(fLinkLock);
    return fLinkOpenCount;
}

ZtBaseService* ZtPellarControlBase::AcquireService(uint32_t serviceId, uint32_t* result)
{
    uint32_t code = kZtDMOK;
    ZtBaseService* service = ZtDeviceControlBase::AcquireService(serviceId, &code);
    if (!ZtDMFailed(code)) {
        if (serviceId == kZtServiceMeterSystem) {
            if (!fMeter || !fMeter->Open()) {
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

ZtBaseService* ZtPellarControlBase::AcquireLinkService(uint32_t serviceId, ZtBaseService* service, uint32_t* code)
{
    ZtDMLock hold(fLinkLock);
    if (fLinkOpenCount++ != 0)
        return service;
    if (OpenLink() != kZtCmdOK) {
        DMLog(kZtDMTraceError, "ZtPLControl open failed when acquiring service.\n");
        *code = kZtDMErrLinkOpenFailed;
        ReleaseService(serviceId);
        return nullptr;
    }
    for (uint32_t i = 0; i < kPingTries; ++i) {
        if (Link().Ping())
            break;
        ZTDM_TRACE("Driver Ping FAILED...waiting...\n", kZtDMTraceError);
        Sleep(kPingPauseMs);
    }
    return service;
}

uint32_t ZtPellarControlBase::ReleaseService(uint32_t serviceId)
{
    if (serviceId == kZtServiceDirectMidi) {
        if (fDirectMidi)
            fDirectMidi->CloseLinkOnRelease();
    } else if (serviceId == kZtServiceMeterSystem) {
        if (fMeter)
            fMeter->Close();
    } else if (UsesLink(serviceId)) {
        ReleaseLinkService();
    }
    return ZtDeviceControlBase::ReleaseService(serviceId);
}

void ZtPellarControlBase::ReleaseLinkService()
{
    ZtDMLock hold(fLinkLock);
    if (fLinkOpenCount > 0)
        --fLinkOpenCount;
    if (fLinkOpenCount < 1)
        CloseLink();
}

uint32_t ZtPellarControlBase::GetSerialNumberText(char* text)
{
    if (!text)
        return kZtDMErrBadArgument;
    text[0] = 0;
    uint32_t code = kZtDMOK;
    ZtBaseService* service = AcquireService(kZtServiceSelvo, &code);
    if (ZtDMFailed(code) || !service)
        return code;
    uint8_t bytes[4] = {0};
    uint32_t length = sizeof(bytes);
    const uint32_t result = static_cast<ZtSelvoService*>(service)->Read(kSerialRegister, bytes, &length);
    if (!ZtDMFailed(result)) {
        const uint32_t serial =
            uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        std::snprintf(text, 9, "%08X", serial);
    }
    ReleaseService(kZtServiceSelvo);
    return result;
}

// --- ZtSelvoService ---------------------------------------------------------------

uint32_t ZtPellarControlBase::Read(uint16_t address, uint8_t* buffer, uint32_t* length)
{
    if (!length || *length > 8) {
        ZTDM_REPORT("length <= 8", "Read length must be 8 or below here");
        return kZtDMErrBadArgument;
    }
    if (!buffer)
        return kZtDMErrBadArgument;
    ZtDMLock hold(fLinkLock);
    return Link().ReadRegisters(address, buffer, length) != kZtCmdOK ? kZtDMErrDeviceRead : kZtDMOK;
}

uint32_t ZtPellarControlBase::Write(uint16_t address, const uint8_t* buffer, uint32_t* length)
{
    if (!length || *length > 8) {
        ZTDM_REPORT("length <= 8", "Write length must be 8 or below here");
        return kZtDMErrBadArgument;
    }
    if (!buffer)
        return kZtDMErrBadArgument;
    ZtDMLock hold(fLinkLock);
    return Link().WriteRegisters(address, buffer, length) != kZtCmdOK ? kZtDMErrDeviceWrite : kZtDMOK;
}

uint32_t ZtPellarControlBase::FirmwareQuery(uint8_t answer[3], const char* failureText)
{
    uint8_t request[kFirmwareRequestSize];
    std::memset(request, 0, sizeof(request));
    request[0] = kFirmwareClass;
    request[1] = kFirmwareCommand;
    uint32_t length = kFirmwareAnswerSize;
    bool ok = false;
    {
        ZtDMLock hold(fLinkLock);
        ok = FirmwareExchange(request, &length) && length >= kFirmwareAnswerSize;
    }
    if (!ok) {
        DMLog(kZtDMTraceError, "%s", failureText);
        return kZtDMErrDeviceRead;
    }
    std::memcpy(answer, request, kFirmwareAnswerSize);
    return kZtDMOK;
}

uint32_t ZtPellarControlBase::GetFirmwareStatus(uint8_t* status)
{
    if (!status)
        return kZtDMErrBadArgument;
    uint8_t answer[kFirmwareAnswerSize] = {0};
    const uint32_t result = FirmwareQuery(answer, "Error reading Pellarin firmware status.\n");
    *status = answer[2];
    return result;
}

uint32_t ZtPellarControlBase::GetFirmwareVersion(uint16_t* version)
{
    if (!version)
        return kZtDMErrBadArgument;
    uint8_t answer[kFirmwareAnswerSize] = {0};
    const uint32_t result = FirmwareQuery(answer, "Error reading Pellarin firmware version.\n");
    *version = uint16_t(answer[0] | answer[1] << 8);
    return result;
}

// --- ZtPLAudioService -----------------------------------------------------------

uint32_t ZtPellarControlBase::SendCommand8(uint8_t value, uint32_t argument)
{
    ZtDMLock hold(fLinkLock);
    return Link().SendCommand8(value, argument) != kZtCmdOK ? kZtDMErrCommandFailed : kZtDMOK;
}

uint32_t ZtPellarControlBase::SendCommand9()
{
    ZtDMLock hold(fLinkLock);
    return Link().SendCommand9() != kZtCmdOK ? kZtDMErrCommandFailed : kZtDMOK;
}

uint32_t ZtPellarControlBase::GetStreamFormat(ZtStreamFormat* format)
{
    if (!format)
        return kZtDMErrBadArgument;
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().GetStreamFormat(format));
}

uint32_t ZtPellarControlBase::DownloadData(uint8_t* buffer, uint32_t length)
{
    if (!buffer || length == 0)
        return kZtDMErrBadArgument;
    ZtDMInterlockedExchange(&fDownloadRunning, 1);
    const uint32_t result = Link().DownloadData(buffer, length);
    ZtDMInterlockedExchange(&fDownloadRunning, 0);
    return OperationResult(result);
}

uint32_t ZtPellarControlBase::GetBufferSetting(uint32_t* setting)
{
    if (!setting)
        return kZtDMErrBadArgument;
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().GetBufferSetting(setting));
}

uint32_t ZtPellarControlBase::SetBufferSetting(uint32_t setting)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().SetBufferSetting(setting));
}

uint32_t ZtPellarControlBase::GetTimeForSetting(uint32_t setting, float* time)
{
    if (!time)
        return kZtDMErrBadArgument;
    ZtDMLock hold(fLinkLock);
    *time = Link().GetTimeForSetting(setting);
    return kZtDMOK;
}

uint32_t ZtPellarControlBase::GetDriverLoad(float* load)
{
    if (!load)
        return kZtDMErrBadArgument;
    return OperationResult(Link().GetDriverLoad(load));
}

uint32_t ZtPellarControlBase::SetSwitch(uint8_t on, int32_t which)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().SetSwitch(on, which));
}

uint32_t ZtPellarControlBase::SetLevels(float first, float second, uint32_t which, bool secondSet)
{
    // A level outside the range (NaN included) would not fit the integer
    // it is scaled to: refused before any request.
    if (!LevelInRange(first) || !LevelInRange(second))
        return kZtDMErrNotImplemented;
    const int32_t firstValue = int32_t(first * kLevelScale);
    const int32_t secondValue = int32_t(second * kLevelScale);
    ZtDMLock hold(fLinkLock);
    ZtDeviceCommandSet& link = Link();
    const int32_t w = int32_t(which);
    uint32_t a = secondSet ? link.SetLevel2(0, uint32_t(firstValue), w) : link.SetLevel(0, uint32_t(firstValue), w);
    uint32_t b = secondSet ? link.SetLevel2(1, uint32_t(secondValue), w) : link.SetLevel(1, uint32_t(secondValue), w);
    return a != kZtCmdOK || b != kZtCmdOK ? kZtDMErrOperationFailed : kZtDMOK;
}

uint32_t ZtPellarControlBase::SetLevelPair(float left, float right, uint32_t which)
{
    return SetLevels(left, right, which, false);
}

uint32_t ZtPellarControlBase::SetLevelPair2(float left, float right, uint32_t which)
{
    return SetLevels(left, right, which, true);
}

uint32_t ZtPellarControlBase::SetValue(uint8_t value, int32_t which)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().SetValue(value, which));
}

uint32_t ZtPellarControlBase::GetValue(uint8_t* value, int32_t which)
{
    if (!value)
        return kZtDMErrBadArgument;
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().GetValue(value, which));
}

uint32_t ZtPellarControlBase::SetValue2(uint8_t value, uint32_t which)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().SetValue2(value, which));
}

uint32_t ZtPellarControlBase::SetStreamFormat(const ZtStreamFormat*)
{
    return kZtDMErrNotImplemented;
}

uint32_t ZtPellarControlBase::GetStreamFormat2(ZtStreamFormat*)
{
    return kZtDMErrNotImplemented;
}

uint32_t ZtPellarControlBase::SetFlag(uint8_t)
{
    return kZtDMErrNotImplemented;
}

uint32_t ZtPellarControlBase::GetFlagBD(uint8_t*)
{
    return kZtDMErrNotImplemented;
}

uint32_t ZtPellarControlBase::GetFlagC0(uint8_t*)
{
    return kZtDMErrNotImplemented;
}

uint32_t ZtPellarControlBase::GetFlagC1(uint8_t*)
{
    return kZtDMErrNotImplemented;
}

// --- ZtSPService ------------------------------------------------------------------

ZtVersion ZtPellarControlBase::GetSPVersion()
{
    uint32_t word = 0;
    {
        ZtDMLock hold(fLinkLock);
        if (Link().GetSPVersionWord(&word) != kZtCmdOK)
            word = 0;
    }
    if (word >= 0x2500000u)
        return ZtVersion(word);
    ZtVersion version;
    version.Set(uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), 0);
    return version;
}

uint32_t ZtPellarControlBase::WriteSPValues(uint32_t id, uint32_t value)
{
    if (DownloadRunning())
        return kZtDMOK;
    ZtDMLock hold(fLinkLock);
    return Link().SendParameter(id, value);
}

uint32_t ZtPellarControlBase::WriteSPData(const uint8_t* data, uint32_t length)
{
    if (!data || length == 0)
        return kZtDMErrBadArgument;
    if (DownloadRunning())
        return kZtDMOK;
    ZtDMLock hold(fLinkLock);
    return Link().SendData(data, length);
}

// --- ZtStudioVelkConfigService ------------------------------------------------------

uint32_t ZtPellarControlBase::SetConfigA9(uint8_t value)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().SetConfigA9(value));
}

uint32_t ZtPellarControlBase::GetConfigC3(uint8_t*)
{
    return kZtDMErrNotImplemented;
}

uint32_t ZtPellarControlBase::SetConfigB2(uint8_t value)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().SetConfigB2(value));
}

uint32_t ZtPellarControlBase::SetConfig3F(uint8_t)
{
    return kZtDMErrNotImplemented;
}

uint32_t ZtPellarControlBase::SetConfigB3(uint8_t a, uint8_t b)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(Link().SetConfigB3(a, b));
}

uint32_t ZtPellarControlBase::GetConfigC4(uint8_t*)
{
    return kZtDMErrNotImplemented;
}
