// ZtRavoControl (user mode, both builds): the amp-modeller controller.

#include "ztravocontrol.h"

#include <new>

#include "ztkmsgclient.h"
#include "ztravomidisvcimpl.h"
#include "ztravoselvosvcimpl.h"

namespace {

// The only application id that selects the alternate direct-MIDI property set in this controller.
const uint32_t kAltMidiAppId = 0x7D010008;

}  // namespace

ZtRavoControl::ZtRavoControl(const char* name, uint32_t appId) : fSelvo(nullptr)
{
    // At most kNameSize - 1 characters are copied and the name is always terminated; a null name
    // leaves it empty.
    size_t n = 0;
    if (name)
        for (; n < kNameSize - 1 && name[n]; ++n)
            fName[n] = name[n];
    fName[n] = 0;
    // Built on the finished fName. If the allocation fails, fServices[0] stays null and
    // GetSerialNumberText returns kZtDMErrFailed.
    fSelvo = new (std::nothrow) ZtRavoSelvoSvcImpl(fName);
    fServices[kZtServiceSelvo] = static_cast<ZtSelvoService*>(fSelvo);
    AddDriverMessages(appId);
    AddDirectMidi(new (std::nothrow) ZtRavoMIDISvcImpl(fName, DirectMidiSet(appId), appId), true);
    AddDebug();
    AddMeter();
    AddASIO();
    AddFactory();
}

ZtRavoControl::~ZtRavoControl()
{
    {
        ZtDMLock hold(fLinkLock);
        fLink.Close();
    }
    // The register service, which fServices owns, is deleted after fLink is closed and before the
    // kernel-streaming services.
    DeleteService(fSelvo, kZtServiceSelvo);
    DeleteKsServices();
}

const GUID& ZtRavoControl::DirectMidiSet(uint32_t appId)
{
    return appId == kAltMidiAppId ? KSPROPSETID_ZtDirectMidiAlt : KSPROPSETID_ZtDirectMidi;
}

bool ZtRavoControl::IsServiceSupported(uint32_t serviceId)
{
    switch (serviceId) {
    case kZtServiceSelvo:
    case kZtServiceDirectMidi:
    case kZtServicePLAudio:
    case kZtServiceMeterSystem:
    case kZtServiceSPFactory:
    case kZtServiceASIO:
    case kZtServiceDebug:
        return true;
    default:
        return false;
    }
}

uint32_t ZtRavoControl::GetSerialNumberText(char* text)
{
    if (!text)
        return kZtDMErrBadArgument;
    text[0] = 0;
    if (!fSelvo)
        return kZtDMErrFailed;
    // The read goes straight to fSelvo, with no acquire or release around it.
    return ReadSerialNumberText(*fSelvo, text);
}

uint32_t ZtRavoControl::OpenLink()
{
    return fLink.Open(fName);
}

void ZtRavoControl::CloseLink()
{
    fLink.Close();
}

bool ZtRavoControl::UsesLink(uint32_t serviceId)
{
    // Service 0 has its own implementation on the name, so only audio control needs fLink.
    return serviceId == kZtServicePLAudio;
}
