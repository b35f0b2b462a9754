// ztmachine/peers/DeviceCommandScript.h (host only): the device command set
// of the maker's audio drivers as the simulated drivers answer it. The
// older driver's device "\\.\PCI860" (Pci860Driver) takes it as I/O
// controls and the kernel-streaming drivers (KsAudioDriver) as property
// requests of the device-command set; both hand each request here, so a
// test scripts one answer and either transport carries it.
//
// A request is its I/O-control code and its bytes (the kernel-streaming
// payload). The answer starts as the request itself in a buffer of the
// larger of the request and output sizes (as METHOD_BUFFERED's system
// buffer does); a scripted answer writes its bytes over it and sets the
// returned count (by default the request's size, or the output size for a
// separate output). Without a script:
//   0x222010 register requests {0xA1, 0x81 read / 0x04 write, address
//            high, low, length (at most 8) at 4, data from 8} act on a
//            64 KiB register file; other commands echo the request;
//   0x22200C parameter and data requests answer status 0 (4 bytes);
//   0x222020 build information: the build number and 64 bytes of text;
//   0x222040 keeps the five event handles {stop, 1, 2, 3, 4} (an invalid
//            one fails with ERROR_INVALID_HANDLE); 0x222044 drops them;
//   0x22204C stores the proxy code (u32 at 0);
//   any other code fails with ERROR_INVALID_FUNCTION.
//
// Threads: every member may be called from any thread (one lock).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ztm {

namespace devcmd {

constexpr uint32_t kIoctlParameter = 0x22200C;
constexpr uint32_t kIoctlCommand = 0x222010;
constexpr uint32_t kIoctlBuildInfo = 0x222020;
constexpr uint32_t kIoctlRegisterEvents = 0x222040;
constexpr uint32_t kIoctlUnregisterEvents = 0x222044;
constexpr uint32_t kIoctlProxyDevice = 0x22204C;

constexpr uint32_t kBuildInfoBytes = 68;
constexpr uint32_t kEventCount = 5;  // Stop, events 1 to 4.

}  // namespace devcmd

// A scripted answer.
struct DeviceCommandAnswer {
    // A u32 (little-endian) / bytes written at offset over the request.
    DeviceCommandAnswer& Word(uint32_t at, uint32_t value);
    DeviceCommandAnswer& Bytes(uint32_t at, const std::vector<uint8_t>& bytes);
    // The returned count the driver reports (may exceed the buffer).
    DeviceCommandAnswer& Returned(uint32_t count);
    // The request fails with this Win32 error; nothing is returned.
    DeviceCommandAnswer& Fail(uint32_t win32Error);

    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
    bool hasReturned = false;
    uint32_t returned = 0;
    uint32_t error = 0;
};

// One request as the driver received it.
struct DeviceCommandRecord {
    uint32_t code = 0;
    std::vector<uint8_t> input;
    uint32_t outputLength = 0;
    uint32_t error = 0;
    uint32_t returned = 0;
};

// The driver's answer to one request.
struct DeviceCommandResult {
    uint32_t error = 0;           // Win32 error; 0 success.
    std::vector<uint8_t> buffer;  // The answer (the system buffer).
    uint32_t returned = 0;        // The driver's returned count.
};

class DeviceCommandScript {
public:
    DeviceCommandScript();

    // Answers requests of code whose bytes 0 and 1 are cls and cmd (-1:
    // any) with answer, the next times ones (0: until cleared). Later rules
    // are tried first.
    void SetAnswer(uint32_t code, int cls, int cmd, const DeviceCommandAnswer& answer, uint32_t times = 0);
    void ClearAnswers();

    void SetBuildInfo(uint32_t number, const std::string& text);
    void SetRegisters(uint16_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Registers(uint16_t address, size_t count) const;

    // Sets event index (0 stop, 1 to 4) that the notifier registered;
    // false when none is registered.
    bool SignalEvent(uint32_t index);
    bool EventsRegistered() const;
    // Waits until events are registered (or, with false, none are).
    bool WaitForEventsRegistered(bool registered, uint32_t timeoutMs) const;
    // Waits until the registered event index is clear again (the notifier
    // has taken the signal); false on time-out or when none is registered.
    bool WaitForEventCleared(uint32_t index, uint32_t timeoutMs) const;
    // Waits until count requests have been recorded in all.
    bool WaitForRequests(size_t count, uint32_t timeoutMs) const;

    // Holds requests of code whose bytes 0 and 1 are cls and cmd (-1: any)
    // in the driver before it reads them, so that a test can act while one
    // is under way; they go on, answered as scripted, at ReleaseHeld (or
    // Reset). A held kernel-streaming request keeps that driver's other
    // requests waiting too: it holds the driver's lock.
    void HoldRequests(uint32_t code, int cls, int cmd);
    // Waits until count requests are held at once.
    bool WaitForHeld(size_t count, uint32_t timeoutMs) const;
    // Lets every held request go on; holds no more.
    void ReleaseHeld();
    uint32_t ProxyCode() const;

    std::vector<DeviceCommandRecord> Requests() const;
    void ClearRecords();
    // Forgets answers, records, events, registers, proxy code; lets held
    // requests go on.
    void Reset();

    // The driver side: answers one request of inLength bytes whose output
    // has outLength bytes.
    DeviceCommandResult Handle(uint32_t code, const uint8_t* in, uint32_t inLength, uint32_t outLength);

    struct State;

private:
    std::shared_ptr<State> fState;
};

}  // namespace ztm
