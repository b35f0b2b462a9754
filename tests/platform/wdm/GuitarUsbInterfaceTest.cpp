// GuitarUsbInterfaceTest.cpp (host only): the simulated guitar USB
// interface on its own (no driver): vendor request 0x67 with the
// status-poll protocol over the register file, injected busy, failure and
// stuck status, the data endpoints and the wire log.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ztmachine/usb/UsbDevice.h"
#include "ztmachine/peers/GuitarUsbInterface.h"

namespace {

// Outcome and byte count from the device's completion callback, copied out so Control can return
// them after its wait ends.
struct Result {
    ztm::UsbOutcome outcome;
    uint32_t length;
};

// Submits one control transfer and waits for its completion.
Result Control(ztm::UsbDevice& device, uint8_t type, uint16_t value, uint16_t index, std::vector<uint8_t>* data)
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    Result result{};
    ztm::UsbSetup setup;
    setup.bmRequestType = type;
    setup.bRequest = 0x67;
    setup.wValue = value;
    setup.wIndex = index;
    setup.wLength = uint16_t(data->size());
    // The callback may run on another thread, so the result and the flag are written under the
    // lock. The stack locals it captures stay valid only because Control blocks until finished is
    // set.
    device.SubmitControl(setup, data->data(), [&](ztm::UsbOutcome outcome, uint32_t length) {
        std::lock_guard<std::mutex> hold(lock);
        result = Result{outcome, length};
        finished = true;
        done.notify_all();
    });
    std::unique_lock<std::mutex> hold(lock);
    // The predicate handles spurious wakeups and a callback that finishes before the wait starts.
    done.wait(hold, [&] { return finished; });
    return result;
}

// Sends an IN vendor request 0x67 with wValue 0x12 and a one-byte data stage, and returns that
// byte. The tests below read 0xFF as busy.
uint8_t PollStatus(ztm::UsbDevice& device)
{
    std::vector<uint8_t> status(1);
    // EXPECT is used here rather than ASSERT, because gtest's ASSERT macros can only be used in
    // functions returning void.
    EXPECT_EQ(ztm::UsbOutcome::Ack, Control(device, 0xC0, 0x12, 0, &status).outcome);
    return status[0];
}

TEST(GuitarUsbInterfaceTest, ReadCommand_BusyPollsThenResult)
{
    ztm::GuitarUsbInterface guitar;
    guitar.SetRegisters(0xFF00, {0x34, 0x12, 0x5A});
    // The first two polls after a command report busy, and the third gives the command's status,
    // as the polls below check.
    guitar.SetBusyPolls(2);
    std::vector<uint8_t> none;
    // 3 goes in the high byte and 0x21 in the low byte, giving the 0x0321 wValue that the wire log
    // shows. This command has no data stage.
    ASSERT_EQ(ztm::UsbOutcome::Ack, Control(guitar, 0x40, (3 << 8) | 0x21, 0xFF00, &none).outcome);
    EXPECT_EQ(0xFF, PollStatus(guitar));
    EXPECT_EQ(0xFF, PollStatus(guitar));
    EXPECT_NE(0xFF, PollStatus(guitar));
    std::vector<uint8_t> result(3);
    const Result r = Control(guitar, 0xC0, 0x13, 0, &result);
    EXPECT_EQ(3u, r.length);
    EXPECT_EQ((std::vector<uint8_t>{0x34, 0x12, 0x5A}), result);

    const auto wire = guitar.WireLog();
    // One command, three status polls and one result read make five logged transfers. The last one
    // carries the IN data.
    ASSERT_EQ(5u, wire.size());
    EXPECT_EQ(0x40, wire[0].setup.bmRequestType);
    EXPECT_EQ(0x0321, wire[0].setup.wValue);
    EXPECT_EQ(0xFF00, wire[0].setup.wIndex);
    EXPECT_EQ((std::vector<uint8_t>{0x34, 0x12, 0x5A}), wire[4].data);
}

TEST(GuitarUsbInterfaceTest, WriteCommand_StoresBytesAndFailureAndStuckStatus)
{
    ztm::GuitarUsbInterface guitar;
    std::vector<uint8_t> data = {1, 2, 3, 4};
    ASSERT_EQ(ztm::UsbOutcome::Ack, Control(guitar, 0x40, 0x0022, 0x1000, &data).outcome);
    EXPECT_EQ(data, guitar.Registers(0x1000, 4));
    EXPECT_EQ(data, guitar.WireLog().at(0).data);  // The OUT data stage is logged.
    EXPECT_EQ(0x00, PollStatus(guitar));

    // Affects only the next command: its poll reads 0xAA, where the first command gave 0x00.
    guitar.FailNextCommand();
    ASSERT_EQ(ztm::UsbOutcome::Ack, Control(guitar, 0x40, 0x0022, 0x1000, &data).outcome);
    EXPECT_EQ(0xAA, PollStatus(guitar));

    guitar.SetStatusStuck(true);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0xFF, PollStatus(guitar));
    // One poll after each of the two commands, plus three stuck polls, makes five. Polls made
    // while stuck are counted too.
    EXPECT_EQ(5u, guitar.StatusPolls());
}

TEST(GuitarUsbInterfaceTest, InformationRequestsAndUnknownRequestStalls)
{
    ztm::GuitarUsbInterface guitar;
    guitar.SetInfoHead({7, 8, 9});
    std::vector<uint8_t> head(3);
    EXPECT_EQ(3u, Control(guitar, 0xC0, 0x11, 0, &head).length);
    EXPECT_EQ((std::vector<uint8_t>{7, 8, 9}), head);
    std::vector<uint8_t> id(8);
    EXPECT_EQ(8u, Control(guitar, 0xC0, 0x14, 0, &id).length);
    std::vector<uint8_t> none;
    // A request 0x67 whose wValue the interface does not recognise ends in a stall, not in a
    // status byte.
    EXPECT_EQ(ztm::UsbOutcome::Stall, Control(guitar, 0x40, 0x0099, 0, &none).outcome);
}

TEST(GuitarUsbInterfaceTest, DescriptorsNameTheInterface)
{
    ztm::GuitarUsbInterface guitar;
    const auto device = guitar.DeviceDescriptor();
    // Descriptor fields are little-endian: the vendor ID is at bytes 8–9 and the product ID at
    // bytes 10–11.
    EXPECT_EQ(0x0E41, device[8] | device[9] << 8);
    EXPECT_EQ(0x534D, device[10] | device[11] << 8);
    EXPECT_EQ(32, guitar.MaxPacketSize(0x01));
    EXPECT_EQ(32, guitar.MaxPacketSize(0x82));
    const auto config = guitar.ConfigurationDescriptor();
    EXPECT_EQ(1, config[5]);  // bConfigurationValue
    // Bytes 2–3 hold the configuration's total length, which must equal the size of the whole
    // returned descriptor set.
    EXPECT_EQ(config.size(), size_t(config[2] | config[3] << 8));
}

TEST(GuitarUsbInterfaceTest, InTransfer_EndsAtShortPacket)
{
    ztm::GuitarUsbInterface guitar;
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    // With 32-byte packets, the 40 bytes go out as one full 32-byte packet followed by an 8-byte
    // short packet.
    guitar.PushIn(0x82, bytes);
    // A 64-byte IN transfer ends at the 8-byte short packet.
    std::vector<uint8_t> buffer(64);
    std::mutex lock;
    std::condition_variable done;
    uint32_t got = 0;
    bool finished = false;
    // Endpoint 0x82 has the direction bit set, so this is an IN transfer that writes into buffer.
    guitar.SubmitTransfer(0x82, buffer.data(), 64, [&](ztm::UsbOutcome, uint32_t length) {
        std::lock_guard<std::mutex> hold(lock);
        got = length;
        finished = true;
        done.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        done.wait(hold, [&] { return finished; });
    }
    EXPECT_EQ(40u, got);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));
}

}  // namespace
