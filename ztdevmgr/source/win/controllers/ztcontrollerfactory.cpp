// CreateDeviceController: the controller factory (user mode, both builds).

#include "ztcontrollerfactory.h"

#include <new>

#include "ztdevicecontrolbase.h"
#include "ztdevicedescription.h"
#include "ztmodels.h"
#include "ztkmsgclient.h"
#include "ztorcadinecontrol.h"
#include "ztpellarcontrol.h"
#include "ztpellarcontrol2.h"
#include "ztravocontrol.h"
#include "ztravolivehrcontrol.h"
#include "ztravomidisvcimpl.h"

namespace {

// Model families (bits 16-22 of a model id).
const uint32_t kFamilyGuitar = 7;
const uint32_t kFamilyPellar2 = 12;

// A controller of the kind; null for no kind or a failed allocation.
// Caller owns the result.
ZtDeviceControlBase* NewController(ZtControllerKind kind, const ZtDeviceDescription& description, uint32_t appId)
{
    switch (kind) {
    case kZtControllerRavo:
        // Every service goes to the modeller's kernel-streaming driver,
        // found by the description's name.
        return new (std::nothrow) ZtRavoControl(description.fName, appId);
    case kZtControllerPellar2:
        // Every service goes to the kernel-streaming driver by the
        // product's link name; direct MIDI's property set follows appId.
        return new (std::nothrow) ZtPellarControl2(description.fProductId, appId);
    case kZtControllerPellar:
        // Its own services go to the older driver; direct MIDI and meters
        // to the kernel-streaming driver by the product's link name.
        return new (std::nothrow) ZtPellarControl(description.fProductId);
    case kZtControllerRavoLiveHr:
        // Direct MIDI to the guitar over the link to the modeller's driver,
        // found by the description's name.
        return new (std::nothrow) ZtRavoLiveHrControl(
            new (std::nothrow) ZtRavoHarlixMIDISvcImpl(description.fName, KSPROPSETID_ZtHarlixMidi));
    case kZtControllerOrcadine:
        // Its services open the ztoc interface of this description's device.
        return new (std::nothrow) ZtOrcadineControl(description.fDevicePath);
    }
    return nullptr;
}

}  // namespace

ZtControllerKind ChooseDeviceController(uint16_t productId, uint32_t modelId, ZtVersion driverVersion)
{
    switch (productId) {
    case 0x4250:
    case 0x4252:
    case 0x5044:
    case 0x5050:
    case 0x5057:
    case 0x5058:
        return kZtControllerRavo;
    case 0x4141:
    case 0x4142:
    case 0x4750:
        return driverVersion < ZtVersion(kZtPellar2MinDriverVersion) ? kZtControllerPellar : kZtControllerPellar2;
    case 0x4642:
    case 0x4650:
    case 0x414B:
    case 0x414C:
    case 0x414D:
    case 0x4156:
    case 0x4157: {
        const uint32_t family = ZtModelFamily(modelId);
        if (family == kFamilyPellar2 || modelId == 0x140002 || modelId == 0x140003 || modelId == 0x140004)
            return kZtControllerPellar2;
        if (family == kFamilyGuitar)
            return kZtControllerRavoLiveHr;
        return kZtControllerRavo;
    }
    case kZtPidHarlixInterface:
        return kZtControllerOrcadine;
    default:
        return kZtControllerPellar2;
    }
}

bool CreateDeviceController(ZtDeviceDescription* description, uint32_t appId)
{
    if (!description)
        return false;
    description->SetController(nullptr);
    const ZtControllerKind kind =
        ChooseDeviceController(description->fProductId, description->fModelId, description->fDriverVersion);
    description->SetController(NewController(kind, *description, appId));
    return true;
}
