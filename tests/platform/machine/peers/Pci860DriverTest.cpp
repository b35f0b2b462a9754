// Pci860DriverTest.cpp (host only): the older audio driver's device
// "\\.\PCI860" as a peer, driven through CreateFile and DeviceIoControl:
// opening by path, METHOD_BUFFERED copying with scripted returned counts,
// failures, the register file, the proxy code, build information and the
// event handles the driver keeps and signals.
#include "PlatformTest.h"

#include <ztmachine/peers/Pci860Driver.h>

#include <cstring>
#include <vector>

namespace {

using ztm::DeviceCommandAnswer;
using zttest::kJunkError;
namespace devcmd = ztm::devcmd;
using Bytes = std::vector<uint8_t>;

// Each successful Open is remembered so that TearDown can close its handle before the base fixture
// tears down.
class Pci860DriverTest : public zttest::PlatformTest {
protected:
    void TearDown() override
    {
        for (HANDLE h : handles)
            CloseHandle(h);
        PlatformTest::TearDown();
    }
    HANDLE Open()
    {
        // The driver is not installed first, so constructing the member is enough to make the path
        // open.
        HANDLE h = CreateFileA(ztm::Pci860Driver::kPath, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            handles.push_back(h);
        return h;
    }
    ztm::Pci860Driver driver;
    std::vector<HANDLE> handles;
};

TEST_F(Pci860DriverTest, OpensByPathUntilRemoved)
{
    HANDLE h = Open();
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(1u, driver.OpenFiles());
    driver.Remove();
    // The junk value proves that the failing Open set the error itself.
    SetLastError(kJunkError);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open());
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
    uint8_t buffer[8] = {9};
    DWORD returned = 0xDEAD;
    // After Remove, a handle opened earlier still exists but its requests fail with
    // ERROR_DEVICE_NOT_CONNECTED.
    EXPECT_FALSE(DeviceIoControl(h, devcmd::kIoctlCommand, buffer, 8, buffer, 8, &returned, nullptr));
    EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), GetLastError());
    driver.Install();
    EXPECT_NE(INVALID_HANDLE_VALUE, Open());
    // The count is 2 because the refused open is not counted.
    EXPECT_EQ(2u, driver.Opens());
}

// In place: the caller's buffer receives min(returned, output) bytes; the
// returned count is the driver's.
TEST_F(Pci860DriverTest, BufferedAnswersCopyAsFarAsReturned)
{
    HANDLE h = Open();
    struct Case {
        const char* what;
        DeviceCommandAnswer answer;
        BOOL ok;
        DWORD error;
        DWORD returned;
        size_t written;  // Answer bytes that reached the buffer.
    };
    // In "over-long" the driver reports 40 but only 32 bytes fit the output, so 32 are written
    // while returned stays 40. In "failed" nothing is written and returned becomes 0.
    const Case cases[] = {
        {"exact", DeviceCommandAnswer().Bytes(0, Bytes(32, 0xAA)), TRUE, 0, 32, 32},
        {"short", DeviceCommandAnswer().Bytes(0, Bytes(32, 0xAA)).Returned(6), TRUE, 0, 6, 6},
        {"unanswered", DeviceCommandAnswer().Bytes(0, Bytes(32, 0xAA)).Returned(0), TRUE, 0, 0, 0},
        {"over-long", DeviceCommandAnswer().Bytes(0, Bytes(40, 0xAA)).Returned(40), TRUE, 0, 40, 32},
        {"failed", DeviceCommandAnswer().Fail(ERROR_GEN_FAILURE), FALSE, ERROR_GEN_FAILURE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing first makes only this case's answer apply.
        driver.Commands().ClearAnswers();
        driver.Commands().SetAnswer(devcmd::kIoctlCommand, -1, -1, c.answer);
        Bytes buffer(48, 0x11);  // 32 sent; the 16 behind are guards.
        DWORD returned = 0xDEAD;
        SetLastError(kJunkError);
        const BOOL ok =
            DeviceIoControl(h, devcmd::kIoctlCommand, buffer.data(), 32, buffer.data(), 32, &returned, nullptr);
        EXPECT_EQ(c.ok, ok);
        if (!ok) {
            EXPECT_EQ(c.error, GetLastError());
        }
        EXPECT_EQ(c.returned, returned);
        // Every byte up to written must be 0xAA, and all later bytes, guards included, must still
        // be 0x11.
        for (size_t i = 0; i < buffer.size(); ++i)
            ASSERT_EQ(i < c.written ? 0xAA : 0x11, buffer[i]) << i;
    }
    // All five calls are logged, including the failed one.
    EXPECT_EQ(5u, driver.Commands().Requests().size());
}

TEST_F(Pci860DriverTest, DefaultsRegistersProxyAndBuildInformation)
{
    HANDLE h = Open();
    DWORD returned = 0;
    // Register write: byte 1 is 0x04, the address 0x1234 sits high byte first in bytes 2–3, the
    // count 3 is at byte 4 and the data starts at byte 8.
    uint8_t write[32] = {0xA1, 0x04, 0x12, 0x34, 3, 0, 0, 0, 7, 8, 9};
    ASSERT_TRUE(DeviceIoControl(h, devcmd::kIoctlCommand, write, 32, write, 32, &returned, nullptr));
    EXPECT_EQ(32u, returned);
    EXPECT_EQ((Bytes{7, 8, 9}), driver.Commands().Registers(0x1234, 3));
    // The read (0x81) of two registers at 0x1235 returns the count at byte 4 and the values 8 and
    // 9 written above at bytes 8–9.
    uint8_t read[32] = {0xA1, 0x81, 0x12, 0x35, 2};
    ASSERT_TRUE(DeviceIoControl(h, devcmd::kIoctlCommand, read, 32, read, 32, &returned, nullptr));
    EXPECT_EQ(2, read[4]);
    EXPECT_EQ(8, read[8]);
    EXPECT_EQ(9, read[9]);

    // The four bytes are read little-endian, giving 0x00300000.
    uint8_t proxy[4] = {0, 0, 0x30, 0};
    ASSERT_TRUE(DeviceIoControl(h, devcmd::kIoctlProxyDevice, proxy, 4, proxy, 4, &returned, nullptr));
    EXPECT_EQ(0x300000u, driver.Commands().ProxyCode());

    // The build reply is 68 bytes: the number as a little-endian word, then the text from byte 4,
    // ending in a NUL.
    driver.Commands().SetBuildInfo(4711, "build text");
    uint8_t info[68] = {};
    ASSERT_TRUE(DeviceIoControl(h, devcmd::kIoctlBuildInfo, nullptr, 0, info, 68, &returned, nullptr));
    EXPECT_EQ(68u, returned);
    EXPECT_EQ(4711u, uint32_t(info[0] | info[1] << 8 | info[2] << 16 | info[3] << 24));
    EXPECT_STREQ("build text", reinterpret_cast<const char*>(info + 4));

    uint8_t parameter[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    uint8_t status[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The two parameter words get back a four-byte status whose first byte, 0, replaces the 0xEE
    // fill.
    ASSERT_TRUE(DeviceIoControl(h, devcmd::kIoctlParameter, parameter, 8, status, 4, &returned, nullptr));
    EXPECT_EQ(4u, returned);
    EXPECT_EQ(0, status[0]);

    SetLastError(kJunkError);
    // A code the driver does not handle fails with ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(DeviceIoControl(h, 0x222048, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), GetLastError());
}

TEST_F(Pci860DriverTest, KeepsTheRegisteredEventsAndSignalsThem)
{
    HANDLE h = Open();
    HANDLE events[5];
    uint8_t request[20];
    // Five manual-reset events start unsignaled, and each handle's low 32 bits go into the 20-byte
    // request, four bytes apiece.
    for (int i = 0; i < 5; ++i) {
        events[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const uint32_t word = uint32_t(reinterpret_cast<uintptr_t>(events[i]));
        std::memcpy(request + 4 * i, &word, 4);
    }
    // Signalling fails while no events are registered.
    EXPECT_FALSE(driver.Commands().SignalEvent(1));
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, devcmd::kIoctlRegisterEvents, request, 20, request, 20, &returned, nullptr));
    EXPECT_TRUE(driver.Commands().EventsRegistered());
    // Because the events are manual-reset, each stays signaled after SignalEvent(i), so the
    // zero-time wait sees it.
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(events[i], 0));
        EXPECT_TRUE(driver.Commands().SignalEvent(i));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events[i], 0));
    }
    // WaitForEventCleared returns true once event 2 is reset, with 1000 as its wait limit.
    ResetEvent(events[2]);
    EXPECT_TRUE(driver.Commands().WaitForEventCleared(2, 1000));
    // Unregistering clears the set, so signalling fails again.
    ASSERT_TRUE(DeviceIoControl(h, devcmd::kIoctlUnregisterEvents, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_FALSE(driver.Commands().EventsRegistered());
    EXPECT_FALSE(driver.Commands().SignalEvent(1));

    // A handle that is not an event is refused.
    std::memset(request, 0, 4);
    // Zeroing the first word makes the first handle 0, and that handle is refused.
    SetLastError(kJunkError);
    EXPECT_FALSE(DeviceIoControl(h, devcmd::kIoctlRegisterEvents, request, 20, request, 20, &returned, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    for (HANDLE e : events)
        CloseHandle(e);
}

}  // namespace
