// ztcontrollerfactory.h: the controller factory (user mode, both builds):
// which controller class serves a description, chosen by product id,
// model id and driver version, and CreateDeviceController, which gives the
// description a new controller of that class.
//
// Threads: called by the device manager on the thread that enumerates and
// on its monitor thread; no state of its own.
#ifndef ZTCONTROLLERFACTORY_H
#define ZTCONTROLLERFACTORY_H

#include <cstdint>

#include "ztversion.h"

class ZtDeviceDescription;

// The controller classes.
enum ZtControllerKind {
    kZtControllerRavo,        // ZtRavoControl (name, appId): amp modellers
    kZtControllerPellar,      // ZtPellarControl (product id): older driver
    kZtControllerPellar2,     // ZtPellarControl2 (product id, appId)
    kZtControllerOrcadine,    // ZtOrcadineControl (): the guitar's USB interface
    kZtControllerRavoLiveHr,  // ZtRavoLiveHrControl (name): guitar behind a modeller
};

// The first driver version that ZtPellarControl2 serves for products
// 0x4141, 0x4142 and 0x4750: 2.08.9a.
const uint32_t kZtPellar2MinDriverVersion = 0x02080961u;

// The controller class for a description's product id, model id and
// driver version (an unknown version, 0xFFFFFFFF, counts as new).
ZtControllerKind ChooseDeviceController(uint16_t productId, uint32_t modelId, ZtVersion driverVersion);

// false only for a null description. Otherwise first drops the
// description's controller (so the old one is released before the new one
// is built), then sets a new controller of the chosen class and returns
// true. A failed allocation leaves the description without a controller.
// appId is the manager's application id.
bool CreateDeviceController(ZtDeviceDescription* description, uint32_t appId);

#endif  // ZTCONTROLLERFACTORY_H
