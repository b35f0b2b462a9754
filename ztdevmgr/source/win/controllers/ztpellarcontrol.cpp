// ZtPellarControl (user mode, both builds): the guitar-interface controller
// on the older audio driver.

#include "ztpellarcontrol.h"

#include <cstdio>
#include <new>

#include "ztdmtrace.h"
#include "ztkmsgclient.h"
#include "ztmodels.h"
#include "ztravomidisvcimpl.h"

ZtPellarControl::ZtPellarControl(uint16_t productId) : ZtPellarControlBase(productId)
{
    // The name must exist before the services are added, since each of them looks its device up by
    // fName as it is built.
    BuildLinkName(productId, fName);
    // false: this controller builds no service 11 to carry direct MIDI's output.
    AddDirectMidi(new (std::nothrow) ZtRavoMIDISvcImpl(fName, KSPROPSETID_ZtDirectMidi, 0), false);
    AddMeter();
}

ZtPellarControl::~ZtPellarControl()
{
    {
        // Closing under the link lock waits for any locked command in flight, and it happens
        // before the services are deleted.
        ZtDMLock hold(fLinkLock);
        fLink.Close();
    }
    DeleteKsServices();
    ZTDM_TRACE("Destroying ZtPellarControl.\n", kZtDMTraceNote);
}

void ZtPellarControl::BuildLinkName(uint16_t productId, char* name)
{
    // Cleared first so that a product outside the switch leaves an empty, terminated name.
    name[0] = 0;
    switch (productId) {
    case 0x4750:
        std::snprintf(name, kNameSize, "Pellarin");
        break;
    case 0x4141:
    case 0x4142:
    case 0x4150:
    case 0x4151:
        // snprintf keeps the text within kNameSize bytes; for example 0x4141 gives "Zantro "
        // followed by the model name of that product's model id.
        std::snprintf(name, kNameSize, "Zantro %s", ModelNameFromId(ModelIdFromPID(productId)));
        break;
    default:
        break;
    }
}

bool ZtPellarControl::IsServiceSupported(uint32_t serviceId)
{
    // fProductId is the id handed to the base constructor.
    if (fProductId == 0x4750)
        return serviceId == kZtServiceSelvo || serviceId == kZtServiceDirectMidi || serviceId == kZtServicePLAudio ||
               serviceId == kZtServiceSP || serviceId == kZtServiceMeterSystem;
    return serviceId <= kZtServiceKEv;
}

uint32_t ZtPellarControl::OpenLink()
{
    // The layer result, 0 on success; the base acquisition treats any other value as a failed
    // open.
    return fLink.OpenForProduct(fProductId);
}

void ZtPellarControl::CloseLink()
{
    fLink.Close();
}

uint32_t ZtPellarControl::ReservedTriple1(uint32_t, uint32_t, uint32_t)
{
    return kZtDMErrNotImplemented;
}

uint32_t ZtPellarControl::IgnoredPair1(uint32_t a, uint32_t b)
{
    ZtDMLock hold(fLinkLock);
    // Any layer result other than kZtCmdOK becomes kZtDMErrOperationFailed.
    return fLink.IgnorePairA(a, b) != kZtCmdOK ? kZtDMErrOperationFailed : kZtDMOK;
}

uint32_t ZtPellarControl::ReservedTriple2(uint32_t, uint32_t, uint32_t)
{
    return kZtDMErrNotImplemented;
}

uint32_t ZtPellarControl::IgnoredPair2(uint32_t a, uint32_t b)
{
    // Held like every other command over fLink, so this step never overlaps a locked command.
    ZtDMLock hold(fLinkLock);
    return fLink.IgnorePairB(a, b) != kZtCmdOK ? kZtDMErrOperationFailed : kZtDMOK;
}
