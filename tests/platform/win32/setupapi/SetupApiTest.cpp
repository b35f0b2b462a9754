// SetupApiTest.cpp (host only): SetupAPI over the machine's device tree:
// device and interface enumeration with the present filter, the interface
// detail with its size query and device, registry properties and instance
// ids with their size answers.
#include "PlatformTest.h"

#include <setupapi.h>
#include <ztmachine/DeviceTree.h>

#include <string>
#include <vector>

namespace {

using zttest::kJunkError;

// Fixture that holds the USB device interface class as a Windows GUID, for the calls that take
// &usbGuid.
class SetupApiTest : public zttest::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The 16 bytes from UsbDeviceInterfaceGuid are copied into the GUID as they are.
        memcpy(&usbGuid, ztm::UsbDeviceInterfaceGuid().data(), 16);
    }
    void TearDown() override { PlatformTest::TearDown(); }
    GUID usbGuid;
};

TEST_F(SetupApiTest, PresentInterfaces_DetailAndProperties)
{
    ztm::UsbNodeSpec spec;
    spec.productId = 0x4650;
    spec.serial = "P1";
    spec.description = "Zantro Modeller";
    spec.service = "ztks";
    const std::string id = ztm::DeviceTree::Get().PlugUsb(spec);
    spec.serial = "P2";
    // The second device is plugged and at once unplugged, so it stays in the tree but is not
    // present.
    ztm::DeviceTree::Get().UnplugUsb(ztm::DeviceTree::Get().PlugUsb(spec));  // Not present.

    // With DIGCF_PRESENT the set holds only the device with serial P1.
    HDEVINFO set = SetupDiGetClassDevsA(&usbGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(INVALID_HANDLE_VALUE, set);
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    SetLastError(kJunkError);
    SP_DEVINFO_DATA past = device;
    // Index 1 is past the end, so the call fails with ERROR_NO_MORE_ITEMS; a copy is passed so
    // that device stays intact.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &past));
    EXPECT_EQ(DWORD(ERROR_NO_MORE_ITEMS), GetLastError());

    SP_DEVICE_INTERFACE_DATA iface = {};
    iface.cbSize = sizeof(iface);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, &device, &usbGuid, 0, &iface));
    // The device has exactly one interface of this class.
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &device, &usbGuid, 1, &iface));
    DWORD needed = 0;
    SetLastError(kJunkError);
    // Size query: with no buffer the call fails with ERROR_INSUFFICIENT_BUFFER and writes the full
    // size to needed.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    std::vector<BYTE> buffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // cbSize is the fixed structure size, not the buffer size, while needed gives the room for the
    // path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA owner = {};
    owner.cbSize = sizeof(owner);
    // owner receives the device that the interface belongs to, which must be the one enumerated
    // above.
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, needed, nullptr, &owner));
    EXPECT_EQ(ztm::DeviceTree::InterfacePath(id, ztm::UsbDeviceInterfaceGuid()), detail->DevicePath);
    EXPECT_EQ(device.DevInst, owner.DevInst);

    // Hardware ids: a multi-string, most specific first.
    DWORD type = 0;
    SetLastError(kJunkError);
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, &type, nullptr, 0, &needed));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    const std::string ids =
        std::string("USB\\VID_0E41&PID_4650&REV_0100") + '\0' + "USB\\VID_0E41&PID_4650" + '\0' + '\0';
    EXPECT_EQ(DWORD(ids.size()), needed);
    std::vector<BYTE> value(needed);
    ASSERT_TRUE(
        SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, &type, value.data(), needed, nullptr));
    EXPECT_EQ(DWORD(REG_MULTI_SZ), type);
    EXPECT_EQ(ids, std::string(value.begin(), value.end()));

    struct Text {
        DWORD property;
        std::string expected;
    };
    ztm::DeviceNode node;
    ASSERT_TRUE(ztm::DeviceTree::Get().FindDevice(id, &node));
    // The driver key is read back from the tree's node, because the tree assigns it rather than
    // the spec.
    const Text texts[] = {
        {SPDRP_DEVICEDESC, "Zantro Modeller"}, {SPDRP_SERVICE, "ztks"}, {SPDRP_DRIVER, node.driverKey}};
    for (const Text& t : texts) {
        char text[256] = {};
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &device, t.property, &type, reinterpret_cast<BYTE*>(text),
                                                      sizeof(text), &needed));
        EXPECT_EQ(DWORD(REG_SZ), type);
        EXPECT_EQ(t.expected, text);
        // needed counts the terminator; for example "ztks" gives 4 + 1 = 5.
        EXPECT_EQ(DWORD(t.expected.size() + 1), needed);
    }
    WCHAR wide[64] = {};
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_SERVICE, &type, reinterpret_cast<BYTE*>(wide),
                                                  sizeof(wide), &needed));
    EXPECT_EQ(DWORD(10), needed);  // "ztks" and its terminator in UTF-16.
    EXPECT_EQ(u'z', wide[0]);
    SetLastError(kJunkError);
    // The spec sets no friendly name, so the call fails with ERROR_INVALID_DATA even with room to
    // spare.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, &type, value.data(),
                                                   DWORD(value.size()), &needed));
    EXPECT_EQ(DWORD(ERROR_INVALID_DATA), GetLastError());

    char instance[8];
    SetLastError(kJunkError);
    // Eight chars cannot hold the instance id, so the call fails and needed gives the id's length
    // plus its terminator.
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(set, &device, instance, sizeof(instance), &needed));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(DWORD(id.size() + 1), needed);
    std::vector<char> full(needed);
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &device, full.data(), needed, nullptr));
    EXPECT_EQ(id, full.data());
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    // Without the present filter the unplugged device is a member too.
    set = SetupDiGetClassDevsA(&usbGuid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    device.cbSize = sizeof(device);
    // A member at index 1 shows that the unplugged device is now in the set as well.
    EXPECT_TRUE(SetupDiEnumDeviceInfo(set, 1, &device));
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, BadArguments_SetTheLastError)
{
    HDEVINFO set = SetupDiGetClassDevsA(&usbGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA device = {};
    // A cbSize other than sizeof(SP_DEVINFO_DATA) is refused with ERROR_INVALID_USER_BUFFER.
    device.cbSize = 3;
    SetLastError(kJunkError);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &device));
    EXPECT_EQ(DWORD(ERROR_INVALID_USER_BUFFER), GetLastError());
    device.cbSize = sizeof(device);
    device.Reserved = 99;  // No member of this set.
    DWORD needed = 0;
    SetLastError(kJunkError);
    // A device that is not in the set is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, nullptr, nullptr, 0, &needed));
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    SetupDiDestroyDeviceInfoList(set);
    SetLastError(kJunkError);
    // Once the list is destroyed its handle is no longer valid, so calls fail with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &device));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
}

}  // namespace

// An Enumerator narrows the set: a device instance id (with
// DIGCF_DEVICEINTERFACE only) to that device's interfaces, an enumerator's
// name to the devices it made; both without regard to case.
TEST_F(SetupApiTest, Enumerator_SelectsInstanceOrEnumerator)
{
    ztm::UsbNodeSpec spec;
    spec.productId = 0x4650;
    spec.serial = "E1";
    const std::string first = ztm::DeviceTree::Get().PlugUsb(spec);
    spec.serial = "E2";
    const std::string second = ztm::DeviceTree::Get().PlugUsb(spec);

    struct Case {
        std::string enumerator;
        DWORD flags;
        std::vector<std::string> paths;  // Empty with error: the call fails.
        DWORD error;
    };
    const DWORD interfaces = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
    const std::string firstPath = ztm::DeviceTree::InterfacePath(first, ztm::UsbDeviceInterfaceGuid());
    const std::string secondPath = ztm::DeviceTree::InterfacePath(second, ztm::UsbDeviceInterfaceGuid());
    // The cases are the exact instance id; the first id written in lower case; the enumerator USB,
    // which covers both devices; PCI, which gives an empty but valid set; and an instance id
    // without DIGCF_DEVICEINTERFACE, which fails.
    const Case cases[] = {
        {second, interfaces, {secondPath}, 0},
        {"usb\\vid_0e41&pid_4650\\e1", interfaces, {firstPath}, 0},
        {"USB", interfaces, {firstPath, secondPath}, 0},
        {"PCI", interfaces, {}, 0},
        {first, DIGCF_PRESENT, {}, DWORD(ERROR_INVALID_PARAMETER)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enumerator);
        SetLastError(kJunkError);
        HDEVINFO set = SetupDiGetClassDevsA(&usbGuid, c.enumerator.c_str(), nullptr, c.flags);
        // Failing cases must return INVALID_HANDLE_VALUE with the given error and are not
        // enumerated.
        if (c.error) {
            EXPECT_EQ(INVALID_HANDLE_VALUE, set);
            EXPECT_EQ(c.error, GetLastError());
            continue;
        }
        ASSERT_NE(INVALID_HANDLE_VALUE, set);
        std::vector<std::string> paths;
        SP_DEVICE_INTERFACE_DATA iface = {};
        iface.cbSize = sizeof(iface);
        // A null device enumerates the interfaces of the whole set; the loop ends at the first
        // index the call refuses.
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &usbGuid, i, &iface); ++i) {
            // 512 bytes is taken as enough for any path here, so no size query is made.
            std::vector<BYTE> buffer(512);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, DWORD(buffer.size()), nullptr, nullptr));
            paths.push_back(detail->DevicePath);
        }
        // The comparison includes order: the first device's path comes before the second's.
        EXPECT_EQ(c.paths, paths);
        SetupDiDestroyDeviceInfoList(set);
    }
}

// The machine's snapshot hook runs before each set is taken, with the
// call's class, enumerator and flags; a device it plugs is in that set.
// Host only: the hook stands for a device that arrives between two
// look-ups.
TEST_F(SetupApiTest, SnapshotHook_RunsBeforeTheSetIsTaken)
{
    ztm::UsbNodeSpec spec;
    spec.productId = 0x4650;
    spec.serial = "H1";
    struct Seen {
        ztm::GuidBytes classGuid;
        std::string enumerator;
        uint32_t flags;
    };
    std::vector<Seen> seen;
    // The hook records each call's arguments and plugs H1 only on its first run, so only the first
    // set taken can show that device.
    ztm::DeviceTree::Get().SetSnapshotHook(
        [&](const ztm::GuidBytes& classGuid, const std::string& enumerator, uint32_t flags) {
            seen.push_back({classGuid, enumerator, flags});
            if (seen.size() == 1)
                ztm::DeviceTree::Get().PlugUsb(spec);
        });
    HDEVINFO set = SetupDiGetClassDevsA(&usbGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(INVALID_HANDLE_VALUE, set);
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    // Index 0 exists because the hook plugged H1 before the set was taken.
    EXPECT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    SetupDiDestroyDeviceInfoList(set);
    // No class and DIGCF_ALLCLASSES: the hook sees an empty class and the enumerator USB.
    set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES);
    ASSERT_NE(INVALID_HANDLE_VALUE, set);
    SetupDiDestroyDeviceInfoList(set);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(ztm::UsbDeviceInterfaceGuid(), seen[0].classGuid);
    // With no enumerator the hook gets an empty string, and with a null class an empty GuidBytes.
    EXPECT_EQ("", seen[0].enumerator);
    EXPECT_EQ(uint32_t(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), seen[0].flags);
    EXPECT_TRUE(seen[1].classGuid.empty());
    EXPECT_EQ("USB", seen[1].enumerator);
    EXPECT_EQ(uint32_t(DIGCF_ALLCLASSES), seen[1].flags);

    // Removed, it runs no more.
    ztm::DeviceTree::Get().SetSnapshotHook(nullptr);
    set = SetupDiGetClassDevsA(&usbGuid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    SetupDiDestroyDeviceInfoList(set);
    // The count stays at 2: the call after SetSnapshotHook(nullptr) added no entry.
    EXPECT_EQ(2u, seen.size());
}
