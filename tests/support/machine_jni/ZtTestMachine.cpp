// ZtTestMachine.cpp (host only, tests and the demo): the natives of the
// Java class zttest.Machine, which sets the simulated machine up from a
// JVM: the ztoc driver registered for the guitar's USB interface, the
// interface plugged in with the simulated guitar behind it, MIDI port
// pairs with a device of the maker behind them. Never part of the product.
#include <jni.h>

#include <memory>
#include <mutex>
#include <string>

#include "ZtOCDriver.h"
#include "ztmachine/midi/MidiPortInfo.h"
#include "ztmachine/midi/MidiIdentity.h"
#include "ztmachine/midi/MidiPorts.h"
#include "ztmachine/peers/IdentityDevice.h"
#include "ztmachine/peers/GuitarUsbInterface.h"
#include "ztmachine/peers/SimulatedGuitar.h"
#include "ztmachine/peers/GuitarLink.h"
#include "ztmachine/Kernel.h"

namespace {

// What the library plugged in; kept for the life of the process.
struct Plugged {
    std::mutex lock;
    std::shared_ptr<ztm::GuitarUsbInterface> usb;  // Guarded by lock.
    std::unique_ptr<ztm::GuitarLink> link;         // Guarded by lock.
    std::shared_ptr<ztm::SimulatedGuitar> guitar;  // Guarded by lock.
};

Plugged& State()
{
    static Plugged* state = new Plugged;  // Never freed: device threads may outlive unload.
    return *state;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_zttest_Machine_plugGuitarInterface(JNIEnv*, jclass)
{
    Plugged& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    ztm::Kernel& kernel = ztm::Kernel::Get();
    kernel.RegisterUsbDriver(0x0E41, 0x534D, &DriverEntry, "ztoc");
    auto usb = std::make_shared<ztm::GuitarUsbInterface>();
    usb->SetRegisters(0xFF00, {0x40, 0x10});  // Firmware 1.04.
    if (kernel.Plug(usb) != ztm::PnpState::Started)
        return JNI_FALSE;
    s.usb = usb;
    s.link = std::make_unique<ztm::GuitarLink>(usb);
    s.guitar = std::make_shared<ztm::SimulatedGuitar>();
    s.link->Plug(s.guitar);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_zttest_Machine_setGuitarPlugged(JNIEnv*, jclass, jboolean plugged)
{
    Plugged& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.link)
        return;
    if (plugged)
        s.link->Plug(s.guitar);
    else
        s.link->Unplug();
}

JNIEXPORT void JNICALL Java_zttest_Machine_addMidiPortPair(JNIEnv* env, jclass, jstring name)
{
    if (!name)
        return;
    const char* utf = env->GetStringUTFChars(name, nullptr);
    if (!utf)
        return;
    ztm::MidiPortInfo info;
    info.name = utf;
    env->ReleaseStringUTFChars(name, utf);
    auto device = std::make_shared<ztm::IdentityDevice>(ztm::MidiIdentity::Maker(0x03, 0x08, 0x20, '2', '1', '0'));
    ztm::MidiPorts::Get().AddPortPair(info, device);
}

}  // extern "C"
