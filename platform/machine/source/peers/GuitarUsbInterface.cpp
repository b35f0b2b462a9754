// GuitarUsbInterface.cpp (host only): the guitar's USB interface.
#include "ztmachine/peers/GuitarUsbInterface.h"

#include <algorithm>
#include <cstring>

namespace ztm {

GuitarUsbInterface::GuitarUsbInterface() : UsbDevice(0x0E41, 0x534D), fRegisters(0x10000, 0)
{
    // There is one alternate setting, with OUT endpoint 0x01 and IN endpoint 0x82; GuitarLink
    // reads from the first and pushes to the second.
    AddAlternateSetting(0);
    AddEndpoint(0x01, 2, 32, 1);
    AddEndpoint(0x82, 2, 32, 1);
    SetString(2, u"Guitar USB interface");
    fRegisters[0xFF00] = 0x10;
    fRegisters[0xFF01] = 0x01;
    fRegisters[0xFF02] = 0x00;
    fInfoHead = {0x01, 0x00, 0x01};
    fInfoId = {'Z', 'T', 'O', 'R', 'C', 'A', 'D', 'N'};
}

void GuitarUsbInterface::SetRegisters(uint16_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> hold(fRegLock);
    // Writes wrap at 0xFFFF, as they do in the vendor write command.
    for (size_t i = 0; i < bytes.size(); ++i)
        fRegisters[(address + i) & 0xFFFF] = bytes[i];
}

std::vector<uint8_t> GuitarUsbInterface::Registers(uint16_t address, size_t count) const
{
    std::lock_guard<std::mutex> hold(fRegLock);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(fRegisters[(address + i) & 0xFFFF]);
    return out;
}

void GuitarUsbInterface::SetInfoHead(const std::vector<uint8_t>& threeBytes)
{
    std::lock_guard<std::mutex> hold(fRegLock);
    fInfoHead = threeBytes;
    // The value is padded or cut to exactly 3 bytes: {7} becomes {7, 0, 0}.
    fInfoHead.resize(3, 0);
}

void GuitarUsbInterface::SetInfoId(const std::vector<uint8_t>& eightBytes)
{
    std::lock_guard<std::mutex> hold(fRegLock);
    fInfoId = eightBytes;
    fInfoId.resize(8, 0);
}

void GuitarUsbInterface::SetBusyPolls(uint32_t polls)
{
    std::lock_guard<std::mutex> hold(fRegLock);
    // The count is only armed here; the next command moves it into fBusyLeft, so it affects the
    // status polls that follow that command.
    fBusyPollsArmed = polls;
}

void GuitarUsbInterface::FailNextCommand()
{
    std::lock_guard<std::mutex> hold(fRegLock);
    // This is one-shot: the next command's status reads 0xAA instead of 0x00, and then the flag is
    // cleared.
    fFailNext = true;
}

void GuitarUsbInterface::SetStatusStuck(bool stuck)
{
    std::lock_guard<std::mutex> hold(fRegLock);
    // While stuck, every status poll reads 0xFF, whatever the last command did.
    fStuck = stuck;
}

void GuitarUsbInterface::SetRegisterWriteHook(RegisterWriteHook hook)
{
    std::lock_guard<std::mutex> hold(fRegLock);
    fWriteHook = std::move(hook);
}

uint32_t GuitarUsbInterface::StatusPolls() const
{
    std::lock_guard<std::mutex> hold(fRegLock);
    return fPolls;
}

UsbOutcome GuitarUsbInterface::OnControl(const UsbSetup& setup, uint8_t* data, uint32_t* length)
{
    // Vendor request 0x67 to the device; everything else is the standard
    // device's.
    if ((setup.bmRequestType & 0x7F) != 0x40 || setup.bRequest != 0x67)
        return UsbDevice::OnControl(setup, data, length);
    // The lock covers the whole request, including the write hook, so the hook must not call the
    // locked methods of this object.
    std::lock_guard<std::mutex> hold(fRegLock);
    const bool in = (setup.bmRequestType & 0x80) != 0;
    auto reply = [&](const std::vector<uint8_t>& bytes) {
        // The reply is cut to the caller's length: a 2-byte read of fInfoId gets its first two
        // bytes.
        const uint32_t n = std::min<uint32_t>(*length, uint32_t(bytes.size()));
        if (n)
            memcpy(data, bytes.data(), n);
        *length = n;
        return UsbOutcome::Ack;
    };
    auto command = [&](uint8_t status) {
        fStatus = fFailNext ? 0xAA : status;
        fFailNext = false;
        // Each command consumes the fail flag and any armed busy polls.
        fBusyLeft = fBusyPollsArmed;
        fBusyPollsArmed = 0;
    };
    if (in) {
        switch (setup.wValue) {
        case 0x11:
            return reply(fInfoHead);
        case 0x12: {
            // Every poll is counted. After SetBusyPolls(2) and one command, polls read 0xFF, 0xFF
            // and then the command's status.
            ++fPolls;
            uint8_t status = fStatus;
            if (fStuck) {
                status = 0xFF;
            } else if (fBusyLeft) {
                --fBusyLeft;
                status = 0xFF;
            }
            return reply({status});
        }
        case 0x13:
            // This returns the bytes captured by the last register read command.
            return reply(fResult);
        case 0x14:
            return reply(fInfoId);
        default:
            return UsbOutcome::Stall;
        }
    }
    if ((setup.wValue & 0xFF) == 0x21) {
        // The low byte is 0x21, the high byte is the count and wIndex is the start address: wValue
        // 0x0421 with wIndex 0xFF00 captures 4 bytes from 0xFF00 for the next 0x13 read.
        const uint16_t n = setup.wValue >> 8;
        fResult.clear();
        for (uint16_t i = 0; i < n; ++i)
            fResult.push_back(fRegisters[(setup.wIndex + i) & 0xFFFF]);
        command(0x00);
        *length = 0;
        return UsbOutcome::Ack;
    }
    if (setup.wValue == 0x0022) {
        for (uint32_t i = 0; i < *length; ++i)
            fRegisters[(setup.wIndex + i) & 0xFFFF] = data[i];
        // The hook receives the start address, the bytes written and the whole register array,
        // which it may change before the command completes.
        if (fWriteHook)
            fWriteHook(setup.wIndex, std::vector<uint8_t>(data, data + *length), fRegisters);
        command(0x00);
        *length = 0;
        return UsbOutcome::Ack;
    }
    return UsbOutcome::Stall;
}

}  // namespace ztm
