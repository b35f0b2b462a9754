// ZtPellarControlBase (user mode, both builds): the guitar-interface
// controllers' own services over their command layer.

#include "ztpellarcontrolbase.h"

#include "ztdmassert.h"
#include "ztdmtrace.h"
#include "ztfirmwarequery.h"

ZtPellarControlBase::ZtPellarControlBase(uint16_t productId) : fProductId(productId)
{
    // static_cast moves the pointer to each interface's own base subobject, so under multiple
    // inheritance every service id gets the right address for its interface.
    fServices[kZtServiceSelvo] = static_cast<ZtSelvoService*>(this);
    fServices[kZtServiceSP] = static_cast<ZtSPService*>(this);
    fServices[kZtServiceStudioVelkConfig] = static_cast<ZtStudioVelkConfigService*>(this);
    fServices[kZtServiceKEv] = static_cast<ZtKEvService*>(this);
}

ZtPellarControlBase::~ZtPellarControlBase() {}

bool ZtPellarControlBase::UsesLink(uint32_t serviceId)
{
    // The four services registered by the constructor, plus audio control (2).
    return serviceId == kZtServiceSelvo || serviceId == kZtServicePLAudio || serviceId == kZtServiceSP ||
           serviceId == kZtServiceStudioVelkConfig || serviceId == kZtServiceKEv;
}

uint32_t ZtPellarControlBase::GetSerialNumberText(char* text)
{
    if (!text)
        return kZtDMErrBadArgument;
    // text is cleared before anything can fail, so every path that follows leaves at least an
    // empty string.
    text[0] = 0;
    uint32_t code = kZtDMOK;
    ZtBaseService* service = AcquireService(kZtServiceSelvo, &code);
    if (ZtDMFailed(code) || !service)
        return code;
    const uint32_t result = ReadSerialNumberText(*static_cast<ZtSelvoService*>(service), text);
    // The release runs only after a successful acquisition and after the read; the read's result
    // is returned, not the release's.
    ReleaseService(kZtServiceSelvo);
    return result;
}

// --- ZtSelvoService ---------------------------------------------------------------

uint32_t ZtPellarControlBase::Read(uint16_t address, uint8_t* buffer, uint32_t* length)
{
    // The checks run before the lock is taken. In release builds ZTDM_REPORT expands to nothing,
    // so for example *length 9 only returns kZtDMErrBadArgument, with no request sent.
    if (!length || *length > 8) {
        ZTDM_REPORT("length <= 8", "Read length must be 8 or below here");
        return kZtDMErrBadArgument;
    }
    if (!buffer)
        return kZtDMErrBadArgument;
    ZtDMLock hold(fLinkLock);
    // Any layer code other than kZtCmdOK becomes kZtDMErrDeviceRead; the layer's own code is not
    // passed on.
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

uint32_t ZtPellarControlBase::GetFirmwareStatus(uint8_t* status)
{
    ZtDMLock hold(fLinkLock);
    // The text is the failure line handed to the shared query helper.
    return ZtQueryFirmwareStatus(Link(), status, "Error reading Pellarin firmware status.\n");
}

uint32_t ZtPellarControlBase::GetFirmwareVersion(uint16_t* version)
{
    ZtDMLock hold(fLinkLock);
    return ZtQueryFirmwareVersion(Link(), version, "Error reading Pellarin firmware version.\n");
}

// --- ZtSPService ------------------------------------------------------------------

ZtVersion ZtPellarControlBase::GetSPVersion()
{
    // word starts at 0 and is set back to 0 on failure, so a failed request yields the version
    // 0.0.0.0. For example, 0x01020304 is below the threshold and becomes Set(1, 2, 3, 4, 0),
    // while 0x03000000 goes to ZtVersion(word). The lock is released before the version is built.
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
    // While a download runs, the parameter is dropped and kZtDMOK is returned without any request.
    if (DownloadRunning())
        return kZtDMOK;
    ZtDMLock hold(fLinkLock);
    return Link().SendParameter(id, value);
}

uint32_t ZtPellarControlBase::WriteSPData(const uint8_t* data, uint32_t length)
{
    // The arguments are checked before the download test, so bad input fails even while a download
    // runs.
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
    // A9, B2 and B3 go through Link(), so each derived controller's own command layer serves them.
    return OperationResult(Link().SetConfigA9(value));
}

uint32_t ZtPellarControlBase::GetConfigC3(uint8_t*)
{
    // The argument is unused and no request is sent.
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
