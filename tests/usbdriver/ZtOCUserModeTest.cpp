// ZtOCUserModeTest.cpp (host only): ztoc from user mode on the same
// simulated machine, the way the device manager reaches it: SetupAPI finds
// the interface by its GUID, CreateFile opens it, DeviceIoControl drives it.
#include <windows.h>
#include <setupapi.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "ZtOCPublic.h"
#include "ZtOCUserRig.h"
#include "FreshMachine.h"

namespace {

// The first present ztoc interface, opened for reading and writing;
// INVALID_HANDLE_VALUE when there is none.
HANDLE OpenByInterface()
{
    HDEVINFO set =
        SetupDiGetClassDevsA(&GUID_DEVINTERFACE_ZTOC, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    HANDLE handle = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.cbSize = sizeof(data);
    DWORD required = 0;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_ZTOC, 0, &data) &&
        !SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<char> buffer(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr))
            handle = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    SetupDiDestroyDeviceInfoList(set);
    return handle;
}

class ZtOCUserModeTest : public zttest::FreshMachine {
protected:
    void SetUp() override
    {
        guitar = ztoctest::PlugForUserMode();
        ASSERT_TRUE(guitar);
        handle = OpenByInterface();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        EXPECT_EQ(ztm::Kernel::Get().Violations(), 0u);
    }

    std::shared_ptr<ztm::GuitarUsbInterface> guitar;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(ZtOCUserModeTest, Ping)
{
    DWORD returned = 0xFFFF;
    char buffer[4] = {};
    EXPECT_TRUE(
        DeviceIoControl(handle, ZtORCADINDEV_IOCTL_PING, buffer, sizeof(buffer), nullptr, 0, &returned, nullptr));
    EXPECT_EQ(returned, 0u);
}

// The firmware version register, as the register service reads it: a
// 16-byte record in place, the bytes as they arrive.
TEST_F(ZtOCUserModeTest, ReadsTheFirmwareVersionRegister)
{
    guitar->SetRegisters(0xFF00, {0x07, 0x02});
    ZtORCADINDEV_MEMORY_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.Address = 0xFF00;
    request.Length = 2;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(handle, ZtORCADINDEV_IOCTL_READ_MEMORY, &request, sizeof(request), &request,
                                sizeof(request), &returned, nullptr));
    EXPECT_EQ(returned, 16u);
    EXPECT_EQ(request.Data[0], 0x07);
    EXPECT_EQ(request.Data[1], 0x02);
}

// An output shorter than the record is an error now, not an empty success.
TEST_F(ZtOCUserModeTest, ShortMemoryOutputFails)
{
    ZtORCADINDEV_MEMORY_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.Address = 0xFF00;
    request.Length = 2;
    DWORD returned = 0;
    SetLastError(0xDEAD);
    EXPECT_FALSE(DeviceIoControl(handle, ZtORCADINDEV_IOCTL_READ_MEMORY, &request, sizeof(request), &request, 15,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// MIDI bytes written go out and, through the interface's loopback, come
// back into a blocking read on a second handle (several handles at once).
TEST_F(ZtOCUserModeTest, MidiBytesLoopBack)
{
    guitar->SetLoopback(true);
    HANDLE reader = OpenByInterface();
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const BYTE sysex[] = {0xF0, 0x00, 0x01, 0x0C, 0x01, 0x02, 0xF7};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(handle, ZtORCADINDEV_IOCTL_WRITE_DATA, const_cast<BYTE*>(sysex), sizeof(sysex), nullptr,
                                0, &returned, nullptr));
    std::vector<BYTE> got;
    while (got.size() < sizeof(sysex)) {
        BYTE buffer[512];
        DWORD n = 0;
        ASSERT_TRUE(DeviceIoControl(reader, ZtORCADINDEV_IOCTL_READ_DATA, buffer, sizeof(buffer), buffer,
                                    sizeof(buffer), &n, nullptr));
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, std::vector<BYTE>(sysex, sysex + sizeof(sysex)));
    CloseHandle(reader);
}

// A read blocked on a handle ends when another thread cancels the
// handle's I/O, as happens when its process exits.
TEST_F(ZtOCUserModeTest, CancelIoExEndsABlockedRead)
{
    auto read = std::async(std::launch::async, [this] {
        BYTE buffer[512];
        DWORD n = 0;
        const BOOL ok = DeviceIoControl(handle, ZtORCADINDEV_IOCTL_READ_DATA, buffer, sizeof(buffer), buffer,
                                        sizeof(buffer), &n, nullptr);
        return ok ? DWORD(0) : GetLastError();
    });
    // Retry until the cancel finds the pending request.
    while (!CancelIoEx(handle, nullptr))
        ASSERT_EQ(read.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
    EXPECT_EQ(read.get(), DWORD(ERROR_OPERATION_ABORTED));
}

// The driver reads the REG_DWORD "occtl" under its service key's
// "Parameters" at load; without the value it stays 0.
TEST(ZtOCDriverParameters, OcctlIsReadAtLoad)
{
    const char* key = "SYSTEM\\CurrentControlSet\\Services\\ztoc\\Parameters";
    auto guitar = ztoctest::PlugForUserMode([key] {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), 0);
        const DWORD value = 0x1234;
        ASSERT_EQ(RegSetValueExA(h, "occtl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)), 0);
        RegCloseKey(h);
    });
    ASSERT_TRUE(guitar);
    EXPECT_EQ(ztoctest::DriverParameter(), 0x1234u);

    guitar = ztoctest::PlugForUserMode([key] {
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_WRITE, &h), 0);
        RegDeleteValueA(h, "occtl");
        RegCloseKey(h);
    });
    ASSERT_TRUE(guitar);
    EXPECT_EQ(ztoctest::DriverParameter(), 0u);
    ztm::Kernel::Get().Reset();
}

}  // namespace
