// RegistryTest.cpp (host, and Windows under Wine): advapi32's registry calls over the
// machine's registry tree, with Windows' error codes and size rules.
#include "PlatformTest.h"

#include <cstring>
#include <string>
#include <vector>

using namespace zttest;

namespace {

// Fixture shared by the registry tests. kPath spells the key that CreateTestKey opens with the
// long root name, so the tests can check the tree directly through ztm::Machine calls as well as
// through the Reg* functions.
class RegistryTest : public PlatformTest {
protected:
    // Opens or creates HKCU\Software\Zantro\Test with all access.
    HKEY CreateTestKey()
    {
        // key starts as nullptr so that a failed create hands nullptr back to the caller. EXPECT
        // is used rather than ASSERT because gtest's ASSERT macros only work in functions that
        // return void.
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, W(u"Software\\Zantro\\Test"), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        return key;
    }
    static constexpr const char* kPath = "HKEY_CURRENT_USER\\Software\\Zantro\\Test";
};

// A nested create also makes the missing keys in between it. Names match without regard to case,
// so the second create opens the same key, and the disposition says which of the two happened.
TEST_F(RegistryTest, CreateOpenAndDisposition)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zantro\\Tindle", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, &disposition));
    EXPECT_EQ(DWORD(REG_CREATED_NEW_KEY), disposition);
    // The key in between is found through the short root name and in lower case.
    EXPECT_TRUE(ztm::Machine::Get().RegistryKeyExists("HKLM\\software\\zantro"));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\ZANTRO\\tindle", 0, nullptr, 0, KEY_READ,
                                             nullptr, &key, &disposition));
    EXPECT_EQ(DWORD(REG_OPENED_EXISTING_KEY), disposition);
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    // Once a handle has been closed, the same value is refused as a handle.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));  // Closed twice.
    // Closing a predefined root succeeds and leaves the root usable, as the next calls show.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));

    // The out parameter is preset to a non-null value so the test can see that a failed open
    // writes nullptr into it.
    key = reinterpret_cast<HKEY>(uintptr_t(0x1234));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody", 0, KEY_READ, &key));
    EXPECT_EQ(nullptr, key);
    // The same made-up value used as a parent is not a key, so the result is ERROR_INVALID_HANDLE,
    // not ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExA(reinterpret_cast<HKEY>(uintptr_t(0x1234)), "x", 0, KEY_READ, &key));
    // A subkey path that starts with a backslash is refused as a bad path.
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE", 0, KEY_READ, &key));
#ifndef _WIN32  // Wine takes a key name over the 255 characters Windows documents as the limit
    // 256 characters is one more than the 255-character limit.
    const std::string longName(256, 'n');
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyExA(HKEY_CURRENT_USER, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                  nullptr, &key, nullptr));
#endif
    // A key opened without KEY_CREATE_SUB_KEY cannot create under it.
    HKEY readOnly = nullptr;
    // KEY_READ does not include KEY_CREATE_SUB_KEY.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &readOnly));
#ifndef _WIN32  // Wine creates it; Windows documents KEY_CREATE_SUB_KEY access as needed on the parent
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(readOnly, "New", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr));
#endif
    // Zantro already exists (made above under SOFTWARE), so this call only opens it, and the
    // parent's missing create right does not matter.
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(readOnly, "Zantro", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr));
    // key is reused for each call, so only the last handle it received is closed here.
    RegCloseKey(key);
    RegCloseKey(readOnly);
}

TEST_F(RegistryTest, QueryValue_SizeRules)
{
    HKEY key = CreateTestKey();
    // Each byte of 0x01020304 is different, so bytes read back in the wrong order would show up in
    // the comparison.
    const DWORD number = 0x01020304;
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, W(u"Number"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4));
    // sizeof text counts the UTF-16 terminator: 7 units of 2 bytes each, which is 14 bytes.
    const char16_t text[] = u"Zantro";
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, W(u"Name"), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));

    DWORD type = 0;
    DWORD size = 0;
    // Size only.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, W(u"name"), nullptr, &type, nullptr, &size));
    // The lower-case name "name" finds "Name". A null data pointer asks for the size only.
    EXPECT_EQ(DWORD(REG_SZ), type);
    EXPECT_EQ(DWORD(sizeof text), size);
    // Too small: ERROR_MORE_DATA and the size needed.
    BYTE small[4];
    size = sizeof small;
    // With 4 bytes offered and 14 needed, the call gives ERROR_MORE_DATA and writes 14 into size.
    // A null type pointer is allowed.
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, W(u"Name"), nullptr, nullptr, small, &size));
    EXPECT_EQ(DWORD(sizeof text), size);
    // Fits.
    char16_t back[16] = {};
    size = sizeof back;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, W(u"Name"), nullptr, &type, reinterpret_cast<LPBYTE>(back), &size));
    EXPECT_EQ(DWORD(sizeof text), size);
    EXPECT_EQ(std::u16string(u"Zantro"), std::u16string(back));
    DWORD value = 0;
    size = sizeof value;
    // The ANSI call finds the value by its upper-case name, and REG_DWORD data comes back without
    // any conversion.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "NUMBER", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size));
    EXPECT_EQ(DWORD(REG_DWORD), type);
    EXPECT_EQ(number, value);
    // Bad arguments and missing values.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryValueExA(key, "Number", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), nullptr));
    DWORD reserved = 0;
    // A non-null reserved pointer is refused, even though it points at zero.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key, "Number", &reserved, nullptr, nullptr, &size));
    // A missing value gives ERROR_FILE_NOT_FOUND even when only its size is asked for.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size));
    // With every out pointer null, the call only checks that the value exists.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Number", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

TEST_F(RegistryTest, AnsiCallsConvertStringsThroughTheCodePage)
{
    HKEY key = CreateTestKey();
    // sizeof latin is 5 and includes the terminator. Stored as UTF-16, that becomes 5 units, which
    // is the 10 bytes in utf16.
    const char latin[] = "caf\xE9";  // Windows-1252
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(key, "Cafe", 0, REG_SZ, reinterpret_cast<const BYTE*>(latin), sizeof latin));
    ztm::RegistryValue stored;
    // The value name is looked up in lower case.
    ASSERT_TRUE(ztm::Machine::Get().RegistryGetValue(kPath, "cafe", &stored));
    const std::vector<uint8_t> utf16 = {'c', 0, 'a', 0, 'f', 0, 0xE9, 0, 0, 0};
    EXPECT_EQ(utf16, stored.data);

    // RegistrySetString takes UTF-8: U+20AC followed by "5". The literal is split so that '5' is
    // not read as another hex digit of \xAC.
    ztm::Machine::Get().RegistrySetString(kPath, "Euro",
                                          "\xE2\x82\xAC"
                                          "5");
    char back[8] = {};
    DWORD size = sizeof back;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Euro", nullptr, nullptr, reinterpret_cast<LPBYTE>(back), &size));
    // Read back through code page 1252, U+20AC becomes the single byte 0x80. With "5" and the
    // terminator that makes 3 bytes, not the 5 bytes of the UTF-8 input.
    EXPECT_EQ(3u, size);
    EXPECT_STREQ(
        "\x80"
        "5",
        back);
    // Binary data is not converted.
    const BYTE raw[] = {0xE9, 0x00, 0x41};
    // REG_BINARY bytes are stored exactly as given, including the zero byte, and keep their length
    // of 3.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Raw", 0, REG_BINARY, raw, sizeof raw));
    ASSERT_TRUE(ztm::Machine::Get().RegistryGetValue(kPath, "Raw", &stored));
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 3), stored.data);
    RegCloseKey(key);
}

TEST_F(RegistryTest, AccessRightsAreChecked)
{
    // The value is set on the machine directly, so the key exists before any handle to it is
    // opened.
    ztm::Machine::Get().RegistrySetDword(kPath, "V", 1);
    HKEY readOnly = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, W(u"Software\\Zantro\\Test"), 0, KEY_READ, &readOnly));
    const DWORD two = 2;
    // KEY_READ lacks KEY_SET_VALUE, so both setting and deleting the value are denied.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(readOnly, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(readOnly, "V"));
    HKEY writeOnly = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, W(u"Software\\Zantro\\Test"), 0, KEY_SET_VALUE, &writeOnly));
    DWORD size = 4;
    // KEY_SET_VALUE alone cannot read a value, not even its size.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExA(writeOnly, "V", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(writeOnly, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4));
    // A null data pointer with a non-zero size gives ERROR_NOACCESS rather than
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(ERROR_NOACCESS, RegSetValueExA(writeOnly, "V", 0, REG_DWORD, nullptr, 4));
    RegCloseKey(readOnly);
    RegCloseKey(writeOnly);
}

TEST_F(RegistryTest, DeleteValueAndKey)
{
    ztm::Machine& machine = ztm::Machine::Get();
    // The tree is built directly so that Test has a value and one subkey before the handle is
    // opened.
    machine.RegistrySetDword(kPath, "V", 1);
    machine.RegistryCreateKey(std::string(kPath) + "\\Child");
    HKEY key = CreateTestKey();
    // "v" matches "V". Deleting it a second time finds nothing.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, W(u"v")));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, W(u"v")));
    // A key with subkeys stays.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Zantro\\Test"));
    // The subkey is deleted relative to the open handle, and its name matches without regard to
    // case.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(key, "child"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(key, "child"));
    // Now that Test has no subkeys, it is deleted even though key is still open on it.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CURRENT_USER, W(u"Software\\Zantro\\Test")));
    EXPECT_FALSE(machine.RegistryKeyExists(kPath));
    // The handle outlives its key.
    DWORD size = 0;
    // The handle still exists after its key is gone. Queries through it give ERROR_KEY_DELETED,
    // and closing it still succeeds.
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

TEST_F(RegistryTest, EnumerationOrderAndSizes)
{
    ztm::Machine& machine = ztm::Machine::Get();
    // Keys are created out of name order and in mixed case, so a result that simply followed
    // creation order would fail the check below.
    for (const char* name : {"beta", "Alpha", "gamma"})
        machine.RegistryCreateKey(std::string(kPath) + "\\" + name);
    machine.RegistrySetDword(kPath, "Zed", 1);
    machine.RegistrySetString(kPath, "Ant", "x");
    HKEY key = CreateTestKey();
    std::vector<std::string> keys;
    for (DWORD i = 0;; ++i) {
        char name[32];
        DWORD length = sizeof name;
        // The loop stops at ERROR_NO_MORE_ITEMS. Each returned length counts characters without
        // the terminator, which is why it equals strlen.
        const LSTATUS status = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(ERROR_SUCCESS, status);
        EXPECT_EQ(strlen(name), length);
        keys.push_back(name);
    }
    // The keys come back sorted by name, not in the order they were created.
    EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "gamma"}), keys);
    char16_t tiny[5];
    DWORD length = 5;  // "Alpha" needs 6 with its terminator.
    // The length is counted in characters: 5 is less than the 6 that "Alpha" needs, so the call
    // gives ERROR_MORE_DATA.
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(key, 0, W(tiny), &length, nullptr, nullptr, nullptr, nullptr));

    char16_t name[16];
    DWORD type = 0;
    BYTE data[16];
    DWORD dataSize = sizeof data;
    length = 16;
    // Windows documents no order for values (the stand-in keeps the order
    // they were set): each is checked by its name.
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 0, W(name), &length, nullptr, &type, data, &dataSize));
    // Either order is accepted, but index 1 must then give the other value.
    const bool zedFirst = std::u16string(name) == u"Zed";
    EXPECT_TRUE(zedFirst || std::u16string(name) == u"Ant");
    EXPECT_EQ(DWORD(zedFirst ? REG_DWORD : REG_SZ), type);
    // Both cases give 4 bytes: the REG_DWORD, or 'x' and its terminator as two 2-byte UTF-16
    // units.
    EXPECT_EQ(4u, dataSize);  // The number, or "x" and its terminator in UTF-16.
    char ansiName[16];
    length = 16;
    dataSize = sizeof data;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(key, 1, ansiName, &length, nullptr, &type, data, &dataSize));
    EXPECT_STREQ(zedFirst ? "Ant" : "Zed", ansiName);
    EXPECT_EQ(DWORD(zedFirst ? REG_SZ : REG_DWORD), type);
    // The ANSI call converts REG_SZ data, so "x" shrinks to 2 bytes, while REG_DWORD data stays at
    // 4.
    EXPECT_EQ(zedFirst ? 2u : 4u, dataSize);  // "x" and its terminator in the ANSI code page.
    length = 16;
    // Index 2 is one past the two values.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 2, W(name), &length, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

#ifndef _WIN32  // host only: the simulated machine's own reset
TEST_F(RegistryTest, MachineResetEmptiesTheTree)
{
    ztm::Machine& machine = ztm::Machine::Get();
    // Setting a value also creates the missing keys SYSTEM and X along its path.
    machine.RegistrySetDword("HKLM\\SYSTEM\\X", "V", 7);
    ztm::RegistryValue value;
    ASSERT_TRUE(machine.RegistryGetValue("HKEY_LOCAL_MACHINE\\system\\x", "v", &value));
    // 4 is REG_DWORD.
    EXPECT_EQ(4u, value.type);
    // A root that does not exist is refused, and a root key cannot be deleted.
    EXPECT_FALSE(machine.RegistrySetDword("HKEY_NOWHERE\\X", "V", 7));
    EXPECT_FALSE(machine.RegistryDeleteKey("HKEY_LOCAL_MACHINE"));
    // Reset removes everything below the roots but keeps the roots themselves. The open through
    // the API then finds nothing.
    machine.Reset();
    EXPECT_FALSE(machine.RegistryKeyExists("HKLM\\SYSTEM"));
    EXPECT_TRUE(machine.RegistryKeyExists("HKLM"));
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_READ, &key));
}

#endif

}  // namespace
