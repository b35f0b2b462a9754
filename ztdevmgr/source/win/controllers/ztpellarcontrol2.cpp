// ZtPellarControl2 (user mode, both builds): the guitar-interface
// controller on the kernel-streaming audio driver.

#include "ztpellarcontrol2.h"

#include <cstdio>
#include <new>

#include "ztdmtrace.h"
#include "ztkmsgclient.h"
#include "ztmodels.h"
#include "ztravomidisvcimpl.h"

namespace {

// BuildLinkName leaves out the "Zantro " prefix for this product id, and IsServiceSupported gives
// it the short fixed service list.
const uint16_t kPidPellarin = 0x4750;

}  // namespace

ZtPellarControl2::ZtPellarControl2(uint16_t productId, uint32_t appId) : ZtPellarControlBase(productId)
{
    // fName must be filled first, because every service built below takes it as its link name and
    // OpenLink later opens fLink on the same name.
    BuildLinkName(productId, fName);
    AddDriverMessages(appId);
    AddDebug();
    // Products 0x414B, 0x414C, 0x414D and 0x4157 get the Harlix implementation, added with false;
    // every other product gets the direct-MIDI implementation on the property set chosen by appId,
    // added with true. A failed nothrow allocation hands null to AddDirectMidi.
    if (UsesHarlixMidi(productId))
        AddDirectMidi(new (std::nothrow) ZtRavoHarlixMIDISvcImpl(fName, KSPROPSETID_ZtHarlixMidi), false);
    else
        AddDirectMidi(new (std::nothrow) ZtRavoMIDISvcImpl(fName, DirectMidiSet(appId), appId), true);
    AddMeter();
    AddASIO();
    AddFactory();
}

ZtPellarControl2::~ZtPellarControl2()
{
    {
        // fLink is closed while fLinkLock is held, so a locked Selvo or config request on another
        // thread is not cut off in the middle; the inner scope releases the lock before the
        // services are deleted.
        ZtDMLock hold(fLinkLock);
        fLink.Close();
    }
    DeleteKsServices();
    ZTDM_TRACE("Destroying ZtPellarControl2.\n", kZtDMTraceNote);
}

void ZtPellarControl2::BuildLinkName(uint16_t productId, char* name)
{
    const char* model = ModelNameFromId(ModelIdFromPID(productId));
    // For 0x4750 the name is the model name alone; for any other id "Zantro " comes before it. A
    // null model name leaves only the prefix, or an empty name for 0x4750. snprintf cuts the
    // result to kNameSize - 1 characters and always terminates it.
    std::snprintf(name, kNameSize, "%s%s", productId == kPidPellarin ? "" : "Zantro ", model ? model : "");
}

const GUID& ZtPellarControl2::DirectMidiSet(uint32_t appId)
{
    // Only these two application ids select the alternate property set; every other appId gets the
    // default one.
    return appId == 0x7D010008u || appId == 0x7D01000Fu ? KSPROPSETID_ZtDirectMidiAlt : KSPROPSETID_ZtDirectMidi;
}

bool ZtPellarControl2::UsesHarlixMidi(uint16_t productId)
{
    // These four ids are all among the ids that IsServiceSupported refuses service 1 for.
    return productId == 0x414B || productId == 0x414C || productId == 0x414D || productId == 0x4157;
}

bool ZtPellarControl2::IsServiceSupported(uint32_t serviceId)
{
    // The five ids in this test take a fixed list that has neither 4 nor 6, and the switch is
    // never reached for them. For example, 0x4144 asking for service 4 gets false, while 0x4141
    // asking for service 4 gets true through the default case.
    const uint16_t p = fProductId;
    if (p == kPidPellarin || p == 0x4144 || p == 0x4145 || p == 0x4147 || p == 0x4153)
        return serviceId == kZtServiceSelvo || serviceId == kZtServiceDirectMidi || serviceId == kZtServicePLAudio ||
               serviceId == kZtServiceSP || serviceId == kZtServiceMeterSystem || serviceId == kZtServiceSPFactory ||
               serviceId == kZtServiceASIO || serviceId == kZtServiceDebug || serviceId == kZtServiceDriverMessage;
    switch (serviceId) {
    case kZtServiceDirectMidi:
        return p != 0x414A && p != 0x414B && p != 0x414C && p != 0x414D && p != 0x4156 && p != 0x4157;
    case kZtServiceKEv:
        return p != 0x4141 && p != 0x4150;
    default:
        // Services 0 through debug, plus driver messages; 10 and every id above 11 are refused.
        return serviceId <= kZtServiceDebug || serviceId == kZtServiceDriverMessage;
    }
}

uint32_t ZtPellarControl2::OpenLink()
{
    return fLink.Open(fName);
}

void ZtPellarControl2::CloseLink()
{
    fLink.Close();
}

// --- ZtSelvoService ---------------------------------------------------------------

uint32_t ZtPellarControl2::GetInfoWord24(uint16_t* value)
{
    // fLinkLock keeps this request from interleaving with other locked commands on fLink;
    // OperationResult turns the layer's code into the manager's code.
    ZtDMLock hold(fLinkLock);
    return OperationResult(fLink.GetInfoWord24(value));
}

uint32_t ZtPellarControl2::GetInfoWord25(uint16_t* value)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(fLink.GetInfoWord25(value));
}

// --- ZtStudioVelkConfigService ------------------------------------------------------

uint32_t ZtPellarControl2::GetConfigC3(uint8_t* value)
{
    // These three replace the base's kZtDMErrNotImplemented stubs, because this command layer
    // provides C3, 3F and C4.
    ZtDMLock hold(fLinkLock);
    return OperationResult(fLink.GetConfigC3(value));
}

uint32_t ZtPellarControl2::SetConfig3F(uint8_t value)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(fLink.SetConfig3F(value));
}

uint32_t ZtPellarControl2::GetConfigC4(uint8_t* record)
{
    ZtDMLock hold(fLinkLock);
    return OperationResult(fLink.GetConfigC4(record));
}

// --- ZtKEvService -------------------------------------------------------------------

uint32_t ZtPellarControl2::SetEventBlock22(uint32_t a, uint32_t* block)
{
    // Unlike the calls above, the event-block calls run without fLinkLock; the word block is
    // handed to the layer as raw bytes, const for the two set calls.
    return OperationResult(fLink.SetEventBlock22(a, reinterpret_cast<const uint8_t*>(block)));
}

uint32_t ZtPellarControl2::GetEventBlock20(uint32_t a, uint32_t* block)
{
    return OperationResult(fLink.GetEventBlock20(a, reinterpret_cast<uint8_t*>(block)));
}

uint32_t ZtPellarControl2::SetEventBlock23(uint32_t a, uint32_t* block)
{
    return OperationResult(fLink.SetEventBlock23(a, reinterpret_cast<const uint8_t*>(block)));
}

uint32_t ZtPellarControl2::GetEventBlock21(uint32_t a, uint32_t* block)
{
    return OperationResult(fLink.GetEventBlock21(a, reinterpret_cast<uint8_t*>(block)));
}
