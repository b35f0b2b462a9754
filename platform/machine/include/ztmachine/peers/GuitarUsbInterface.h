// ztmachine/peers/GuitarUsbInterface.h (host only): the guitar's USB
// interface as a simulated USB device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ztmachine/usb/UsbDevice.h"

namespace ztm {

// The guitar's USB interface: vendor 0x0E41, product 0x534D; configuration
// 1, interface 0 with alternate settings 0 (no endpoints) and 1 (OUT 0x01
// and IN 0x82, bulk, 32-byte packets); vendor request 0x67 on endpoint 0:
//   IN  wValue 0x11: 3-byte information head; 0x12: 1-byte command status
//       (0xFF busy, 0xAA failed, other done); 0x13: the last read command's
//       result; 0x14: 8-byte information identifier.
//   OUT wValue (n << 8) | 0x21, wIndex address: read n bytes (result via 0x13);
//       wValue 0x22, wIndex address, data: write the bytes.
// The register file holds the firmware version at 0xFF00 (2 bytes) and
// the status at 0xFF02. String descriptor 3 is the serial text.
class GuitarUsbInterface : public UsbDevice {
public:
    GuitarUsbInterface();

    void SetRegisters(uint16_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Registers(uint16_t address, size_t count) const;
    void SetInfoHead(const std::vector<uint8_t>& threeBytes);
    void SetInfoId(const std::vector<uint8_t>& eightBytes);
    // The next command answers 0xFF for `polls` status requests first.
    void SetBusyPolls(uint32_t polls);
    // The next command reports failure (0xAA).
    void FailNextCommand();
    // Every status request answers 0xFF until cleared.
    void SetStatusStuck(bool stuck);
    uint32_t StatusPolls() const;  // Status requests since construction.
    // Called after each register write with the address, the bytes and
    // the whole register file (64 KiB, which it may change: the interface's
    // firmware reacting), on the device thread with the register lock held.
    // It must not call the other members. An empty function removes it.
    using RegisterWriteHook =
        std::function<void(uint16_t address, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& registers)>;
    void SetRegisterWriteHook(RegisterWriteHook hook);

protected:
    UsbOutcome OnControl(const UsbSetup& setup, uint8_t* data, uint32_t* length) override;

private:
    mutable std::mutex fRegLock;      // Guards the fields below.
    std::vector<uint8_t> fRegisters;  // 64 KiB.
    std::vector<uint8_t> fInfoHead;
    std::vector<uint8_t> fInfoId;
    std::vector<uint8_t> fResult;
    uint8_t fStatus = 0x00;
    uint32_t fBusyPollsArmed = 0;
    uint32_t fBusyLeft = 0;
    bool fFailNext = false;
    bool fStuck = false;
    uint32_t fPolls = 0;
    RegisterWriteHook fWriteHook;
};

}  // namespace ztm
