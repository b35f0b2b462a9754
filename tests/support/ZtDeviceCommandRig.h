// ZtDeviceCommandRig.h (host only): the two transports of the device
// command set, each over its simulated driver, behind one face: the older
// driver's "\\.\PCI860" with ZtPLControl, and a kernel-streaming driver
// with ZtKSDeviceCommands. Both drivers hand the command set to one
// DeviceCommandScript, so a test scripts answers once for either.
#pragma once

#include <ztmachine/peers/DeviceCommandScript.h>
#include <ztmachine/peers/KsAudioDriver.h>
#include <ztmachine/peers/Pci860Driver.h>

#include <memory>
#include <string>
#include <vector>

#include "ztksdevicecommands.h"
#include "ztplcontrol.h"

namespace zttest {

enum class CommandTransport { Pci860, KernelStreaming };

inline std::string TransportName(CommandTransport t)
{
    return t == CommandTransport::Pci860 ? "Pci860" : "KernelStreaming";
}

const char kCommandDeviceName[] = "Zantro Test Velk";

// Built inside a fresh machine (the fixture's ResetAll runs first).
class CommandRig {
public:
    explicit CommandRig(CommandTransport transport) : fTransport(transport)
    {
        if (transport == CommandTransport::Pci860) {
            fPci.reset(new ztm::Pci860Driver);
            fPl.reset(new ZtPLControl);
            fPl->OpenForProduct(0x4750);
        } else {
            fKs.reset(new ztm::KsAudioDriver);
            ztm::UsbNodeSpec spec;
            spec.productId = 0x4A10;
            spec.description = kCommandDeviceName;
            fKs->Plug(spec);
            fKsCommands.reset(new ZtKSDeviceCommands);
            fKsCommands->Open(kCommandDeviceName);
        }
        Script().ClearRecords();
        if (fKs)
            fKs->ClearRecords();
    }
    ~CommandRig()
    {
        fPl.reset();  // The layers before their drivers.
        fKsCommands.reset();
    }

    ZtDeviceCommandSet& Set()
    {
        return fPl ? static_cast<ZtDeviceCommandSet&>(*fPl) : static_cast<ZtDeviceCommandSet&>(*fKsCommands);
    }
    ztm::DeviceCommandScript& Script() { return fPci ? fPci->Commands() : fKs->Commands(); }
    CommandTransport Transport() const { return fTransport; }
    ZtPLControl* Pl() { return fPl.get(); }
    ZtKSDeviceCommands* Ks() { return fKsCommands.get(); }
    ztm::KsAudioDriver* KsDriver() { return fKs.get(); }
    ztm::Pci860Driver* PciDriver() { return fPci.get(); }

private:
    CommandTransport fTransport;
    std::unique_ptr<ztm::Pci860Driver> fPci;
    std::unique_ptr<ztm::KsAudioDriver> fKs;
    std::unique_ptr<ZtPLControl> fPl;
    std::unique_ptr<ZtKSDeviceCommands> fKsCommands;
};

// A request as the command set builds it: size bytes, the given leading
// bytes, then u32 words at their offsets.
inline std::vector<uint8_t> CommandBytes(size_t size, std::vector<uint8_t> head,
                                         std::vector<std::pair<size_t, uint32_t>> words = {})
{
    std::vector<uint8_t> bytes(size, 0);
    for (size_t i = 0; i < head.size() && i < size; ++i)
        bytes[i] = head[i];
    for (const auto& w : words)
        for (size_t i = 0; i < 4; ++i)
            bytes[w.first + i] = uint8_t(w.second >> (8 * i));
    return bytes;
}

}  // namespace zttest
