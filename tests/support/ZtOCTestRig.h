// ZtOCTestRig.h (host only, tests): the smallest world the ztoc driver runs
// in: the simulated kernel with ztoc registered for the guitar's USB
// interface, one simulated interface plugged in, and open files on the
// driver's device interface.
//
// Threads: a rig belongs to its test's thread; Ioctl may be called from
// any thread (each DeviceFile call is independent).
#pragma once

#include <wdm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZtOCPublic.h"
#include "ZtOCUserRig.h"

namespace ztoctest {

// One DeviceIoControl as user mode sees it.
struct IoResult {
    uint32_t error = 0;     // Win32 error, 0 on success.
    uint32_t returned = 0;  // Bytes the driver reported.
};

// The Win32 error user mode gets for a driver status.
uint32_t Win32Error(NTSTATUS status);

// The tag the driver's pool blocks carry.
uint32_t DriverPoolTag();

// Vendor request 0x67 traffic on endpoint 0, in order.
std::vector<ztm::UsbWireEntry> VendorTraffic(const std::vector<ztm::UsbWireEntry>& wire);
// Transfers of one kind on one endpoint, in order.
std::vector<ztm::UsbWireEntry> Entries(const std::vector<ztm::UsbWireEntry>& wire, ztm::UsbWireEntry::Kind kind,
                                       uint8_t endpoint);

// Polls pred until it holds or 10 s pass; false on time-out. Used to wait
// for device-side state that has no event (the bus's queue draining).
bool WaitUntil(const std::function<bool()>& pred);

class Rig;
// Waits until a thread is blocked in a kernel wait (a driver's reader).
bool WaitForBlockedReader(Rig& rig);

class Rig {
public:
    // Resets the kernel and registers ztoc for vendor 0x0E41, product 0x534D.
    Rig();
    // Resets the kernel again (removes every device).
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    ztm::Kernel& Kernel() { return *fKernel; }

    // A new guitar interface (not plugged).
    std::shared_ptr<ztm::GuitarUsbInterface> NewGuitar();
    // Plugs a new guitar interface in; it becomes Guitar().
    ztm::PnpState PlugGuitar();
    ztm::PnpState Plug(const std::shared_ptr<ztm::GuitarUsbInterface>& device);
    const std::shared_ptr<ztm::GuitarUsbInterface>& Guitar() const { return fGuitar; }

    // The user-mode path of the ztoc interface of device (the first one
    // registered when null); empty when there is none.
    std::string InterfacePath(const std::shared_ptr<ztm::UsbDevice>& device = nullptr) const;
    // Opens the first ztoc interface; null with *error on failure.
    std::shared_ptr<ztm::DeviceFile> Open(uint32_t* error = nullptr);

    static IoResult Ioctl(ztm::DeviceFile& file, uint32_t code, const void* in, uint32_t inLength, void* out,
                          uint32_t outLength);
    // SET_PARAMETER {id, value}.
    static IoResult SetParameter(ztm::DeviceFile& file, uint32_t id, uint32_t value);
    // READ/WRITE_MEMORY with a 16-byte record in and out.
    static IoResult Memory(ztm::DeviceFile& file, bool write, uint16_t address, uint8_t length,
                           ZtORCADINDEV_MEMORY_REQUEST* reply, const uint8_t* data = nullptr);

private:
    ztm::Kernel* fKernel;  // Borrowed; the process's kernel.
    std::shared_ptr<ztm::GuitarUsbInterface> fGuitar;
};

}  // namespace ztoctest
