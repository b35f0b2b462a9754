// UsbDeviceTest.cpp (host only): the simulated USB device's wire log keeps
// the most recent entries within its bound, oldest first.
#include <gtest/gtest.h>

#include "ztmachine/usb/UsbDevice.h"

namespace {

TEST(UsbDeviceTest, WireLog_KeepsTheMostRecentEntries)
{
    ztm::UsbDevice device(0x0E41, 0x0001);
    const size_t logged = 3 * ztm::UsbDevice::kWireLogLimit;
    for (size_t i = 0; i < logged; ++i)
        device.SetConfigurationValue(uint8_t(i));  // One SetConfiguration entry each.
    const std::vector<ztm::UsbWireEntry> log = device.WireLog();
    ASSERT_EQ(ztm::UsbDevice::kWireLogLimit, log.size());
    EXPECT_EQ(uint16_t(uint8_t(logged - ztm::UsbDevice::kWireLogLimit)), log.front().setup.wValue);
    EXPECT_EQ(uint16_t(uint8_t(logged - 1)), log.back().setup.wValue);
    device.ClearWireLog();
    EXPECT_TRUE(device.WireLog().empty());
}

}  // namespace
