// ztmachine/usb/UsbDevice.h (host only): simulated USB devices — the hardware side
// of the machine's USB bus. The kernel's bus driver (platform_wdm) turns
// URBs into the transfers below; tests build devices, plug them in
// through ztm::Kernel, inject faults and read the wire log.
//
// UsbDevice is a generic device: descriptors, a standard endpoint 0,
// IN/OUT endpoints with queued IN data, loopback, fault injection.
//
// Threads: tests and kernel threads call in; every device has its own
// thread that runs the device side and delivers completions, never inside
// a Submit call and never with the device's lock held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ztm {

// The SETUP stage of a control transfer.
struct UsbSetup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

// How a transfer ended on the wire.
enum class UsbOutcome {
    Ack,        // Done; the length says how many bytes moved.
    Stall,      // The endpoint answered STALL (a bulk endpoint halts).
    Error,      // Transaction error: no answer, CRC or toggle failure.
    Cancelled,  // Cancelled or aborted by the host.
    Gone,       // The device was unplugged.
};

// Faults a test arms on one endpoint; each applies to the next `count`
// transfers there (control: endpoint 0).
enum class UsbFault {
    Stall,
    Error,
    NeverComplete,      // Pending until cancelled, aborted or unplugged.
    ShortIn,            // An IN transfer ends with a short packet of shortLength bytes.
    UnplugMidTransfer,  // The device is pulled while the transfer is pending.
};

// One event on the wire, in order.
struct UsbWireEntry {
    enum class Kind { Control, Out, In, Abort, ResetPipe, SetConfiguration, SetInterface, PortReset };
    Kind kind = Kind::Control;
    uint8_t endpoint = 0;
    UsbSetup setup;             // Control only.
    std::vector<uint8_t> data;  // Bytes moved (OUT data, IN data, control data stage).
    UsbOutcome outcome = UsbOutcome::Ack;
};

// Called once per transfer with its outcome and the bytes moved.
using UsbCompletion = std::function<void(UsbOutcome outcome, uint32_t length)>;

class UsbDevice : public std::enable_shared_from_this<UsbDevice> {
public:
    // A device with a device descriptor for vendorId/productId, one
    // configuration (value 1) of one interface (0, alternate 0, vendor
    // class) and no endpoints; AddEndpoint adds to it.
    UsbDevice(uint16_t vendorId, uint16_t productId);
    virtual ~UsbDevice();
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    uint16_t VendorId() const { return fVendorId; }
    uint16_t ProductId() const { return fProductId; }
    // The instance part of the device instance path (default: a serial
    // number unique in the process).
    std::string InstanceId() const;
    void SetInstanceId(const std::string& id);

    // --- Descriptors (before plugging in) -----------------------------
    // type 1 interrupt... as bmAttributes; maxPacket bytes per packet.
    void AddEndpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t alternateSetting = 0);
    // Adds an alternate setting of interface 0 with no endpoints yet.
    void AddAlternateSetting(uint8_t alternateSetting);
    void SetDeviceDescriptor(const std::vector<uint8_t>& bytes);
    // Replaces the built configuration descriptor with raw bytes.
    void SetConfigurationDescriptor(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> DeviceDescriptor() const;
    std::vector<uint8_t> ConfigurationDescriptor() const;
    // String descriptor index (UTF-16 text), for langId (0: any language).
    void SetString(uint8_t index, const std::u16string& text, uint16_t langId = 0);
    uint16_t MaxPacketSize(uint8_t endpoint) const;  // 0 for an unknown endpoint.

    // --- Host side: called by the bus driver ---------------------------
    // data holds setup.wLength bytes (OUT: sent, IN: filled). Returns a
    // transfer id for Cancel.
    uint64_t SubmitControl(const UsbSetup& setup, uint8_t* data, UsbCompletion done);
    // A bulk or interrupt transfer. IN ends when length bytes arrived or a
    // short (or zero-length) packet came.
    uint64_t SubmitTransfer(uint8_t endpoint, uint8_t* data, uint32_t length, UsbCompletion done);
    // Completes the transfer with Cancelled unless it already completed.
    // True when it was pending.
    bool Cancel(uint64_t id);
    void AbortEndpoint(uint8_t endpoint);  // Cancels every pending transfer there.
    void ResetEndpoint(uint8_t endpoint);  // Clears a halt.
    bool IsHalted(uint8_t endpoint) const;
    void ResetPort();
    uint8_t Configuration() const;  // 0 when not configured.
    void SetConfigurationValue(uint8_t value);
    uint8_t AlternateSetting() const;
    void SetAlternateSetting(uint8_t alternateSetting);
    bool IsAttached() const;
    // Unplugged: every pending and later transfer ends with Gone.
    void Detach();
    // Called (on the device thread) when a fault unplugs the device; the
    // kernel sets it at plug-in to run the surprise removal.
    void SetUnplugHandler(std::function<void()> handler);

    // --- Test side ------------------------------------------------------
    void InjectFault(uint8_t endpoint, UsbFault fault, uint32_t count = 1, uint32_t shortLength = 0);
    void ClearFaults();
    // Queues bytes for an IN endpoint, cut into max-packet packets; a
    // length that is a multiple of the packet size ends with no short
    // packet (push an empty vector for a zero-length packet).
    void PushIn(uint8_t endpoint, const std::vector<uint8_t>& bytes);
    size_t QueuedInBytes(uint8_t endpoint) const;
    // OUT bytes go back out of the paired IN endpoint (OUT n -> IN n|0x80
    // unless set otherwise).
    void SetLoopback(bool on, uint8_t inEndpoint = 0);
    // Receives every OUT packet (endpoint, bytes) on the device thread.
    void SetOutConsumer(std::function<void(uint8_t, const std::vector<uint8_t>&)> consumer);
    // Answers vendor and class requests on endpoint 0 (standard requests
    // are the device's own). Return Stall to refuse.
    using ControlHandler = std::function<UsbOutcome(const UsbSetup&, uint8_t* data, uint32_t* length)>;
    void SetControlHandler(ControlHandler handler);

    // The most recent wire entries, oldest first: the log keeps the last
    // kWireLogLimit (older ones are dropped), so a device moving data for
    // ever uses bounded memory.
    static constexpr size_t kWireLogLimit = 4096;
    std::vector<UsbWireEntry> WireLog() const;
    void ClearWireLog();
    size_t PendingTransfers() const;

protected:
    // Device-side handling of a control request (device thread, no lock
    // held). *length is wLength in, bytes of the data stage out.
    virtual UsbOutcome OnControl(const UsbSetup& setup, uint8_t* data, uint32_t* length);
    // An OUT packet arrived (device thread, no lock held).
    virtual void OnOut(uint8_t endpoint, const std::vector<uint8_t>& bytes);
    void Log(const UsbWireEntry& entry);

private:
    struct Transfer;
    struct Endpoint;
    struct Fault {
        UsbFault fault;
        uint32_t count;
        uint32_t shortLength;
    };
    void Run();
    void Post(std::function<void()> work);
    void Complete(const std::shared_ptr<Transfer>& transfer, UsbOutcome outcome, uint32_t length);
    void MatchIn(uint8_t endpoint);                  // Device thread.
    bool TakeFault(uint8_t endpoint, Fault* fault);  // Caller holds fLock.
    void LogLocked(UsbWireEntry entry);              // Caller holds fLock.
    // Queues the unplug of an UnplugMidTransfer fault: Detach, then the
    // unplug handler, on the device thread. Caller holds fLock.
    void PostUnplug();
    std::vector<uint8_t> BuildConfiguration() const;  // Caller holds fLock.

    const uint16_t fVendorId;
    const uint16_t fProductId;
    mutable std::mutex fLock;  // Guards everything below but the thread.
    std::condition_variable fWake;
    std::deque<std::function<void()>> fWork;
    bool fStopping = false;
    std::string fInstanceId;
    std::vector<uint8_t> fDeviceDescriptor;
    std::vector<uint8_t> fRawConfiguration;  // Empty: built from fEndpoints.
    std::map<std::pair<uint8_t, uint16_t>, std::u16string> fStrings;
    std::map<uint8_t, std::shared_ptr<Endpoint>> fEndpoints;
    std::vector<uint8_t> fAlternates;
    std::map<uint64_t, std::shared_ptr<Transfer>> fPending;
    std::map<uint8_t, std::deque<Fault>> fFaults;
    std::deque<UsbWireEntry> fWire;  // At most kWireLogLimit entries.
    uint64_t fNextId = 1;
    uint8_t fConfiguration = 0;
    uint8_t fAlternate = 0;
    bool fAttached = true;
    bool fLoopback = false;
    uint8_t fLoopbackIn = 0;
    std::function<void()> fUnplugHandler;
    std::function<void(uint8_t, const std::vector<uint8_t>&)> fOutConsumer;
    ControlHandler fControlHandler;
    std::thread fThread;  // Started last, joined first.
};

}  // namespace ztm
