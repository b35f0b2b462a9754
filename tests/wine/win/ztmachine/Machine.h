// Test support for the suites built for Windows (tests/wine): the part of
// the simulated machine's interface the portable tests use, on the real
// Windows the process runs on:
//  - message boxes on the real user32: a CBT hook on the thread that called
//    Reset sees each message box as it is activated, records its caption
//    and text, asks the responder for the answer and presses that button;
//  - the machine directory: a folder of this process under the temporary
//    folder;
//  - the registry: the real one (the tests run in a throw-away prefix).
// The ANSI code page is the system's, which a process cannot change: the
// tests that change it are host only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ztm {

struct RegistryValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct MessageBoxRecord {
    std::string text;
    std::string caption;
    uint32_t type = 0;  // not known from the box: 0
    int answer = 0;
};

using MessageBoxResponder = std::function<int(const std::string& text, const std::string& caption, uint32_t type)>;

class Machine {
public:
    static Machine& Get()
    {
        static Machine machine;
        return machine;
    }

    // Forgets the boxes and the responder; hooks the calling thread.
    void Reset()
    {
        fBoxes.clear();
        fResponder = nullptr;
        if (!fHook)
            fHook = SetWindowsHookExW(WH_CBT, &OnCbt, nullptr, GetCurrentThreadId());
    }

    // A folder of this process, created on first use.
    std::string Directory() const
    {
        char temp[MAX_PATH + 1] = {};
        GetTempPathA(MAX_PATH, temp);
        const std::string dir = std::string(temp) + "zt-machine-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir.c_str(), nullptr);
        return dir;
    }

    // The registry calls of the simulated machine, on the real registry.
    bool RegistryCreateKey(const std::string& path)
    {
        HKEY key = Create(path);
        if (key)
            RegCloseKey(key);
        return key != nullptr;
    }
    bool RegistryKeyExists(const std::string& path) const
    {
        HKEY key = Open(path, KEY_READ);
        if (key)
            RegCloseKey(key);
        return key != nullptr;
    }
    bool RegistryDeleteKey(const std::string& path)
    {
        std::wstring sub;
        HKEY root = Root(path, &sub);
        return root && !sub.empty() && RegDeleteTreeW(root, sub.c_str()) == ERROR_SUCCESS;
    }
    bool RegistrySetValue(const std::string& path, const std::string& name, const RegistryValue& value)
    {
        HKEY key = Create(path);
        if (!key)
            return false;
        const LSTATUS status =
            RegSetValueExW(key, Wide(name).c_str(), 0, value.type, value.data.data(), DWORD(value.data.size()));
        RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }
    bool RegistrySetString(const std::string& path, const std::string& name, const std::string& text,
                           uint32_t type = REG_SZ)
    {
        const std::wstring wide = Wide(text);
        RegistryValue value;
        value.type = type;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(wide.c_str());
        value.data.assign(bytes, bytes + (wide.size() + 1) * sizeof(wchar_t));
        return RegistrySetValue(path, name, value);
    }
    bool RegistrySetDword(const std::string& path, const std::string& name, uint32_t number)
    {
        RegistryValue value;
        value.type = REG_DWORD;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&number);
        value.data.assign(bytes, bytes + sizeof number);
        return RegistrySetValue(path, name, value);
    }
    bool RegistryGetValue(const std::string& path, const std::string& name, RegistryValue* value) const
    {
        HKEY key = Open(path, KEY_READ);
        if (!key)
            return false;
        DWORD type = 0, size = 0;
        LSTATUS status = RegQueryValueExW(key, Wide(name).c_str(), nullptr, &type, nullptr, &size);
        if (status == ERROR_SUCCESS) {
            value->type = type;
            value->data.resize(size);
            status = RegQueryValueExW(key, Wide(name).c_str(), nullptr, nullptr, value->data.data(), &size);
            value->data.resize(size);
        }
        RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }

    void SetMessageBoxResponder(MessageBoxResponder responder) { fResponder = std::move(responder); }
    std::vector<MessageBoxRecord> MessageBoxes() const { return fBoxes; }
    void ClearMessageBoxes() { fBoxes.clear(); }

private:
    static std::wstring Wide(const std::string& s)
    {
        const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
        std::wstring out(n > 0 ? size_t(n - 1) : 0, L'\0');
        if (n > 1)
            MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &out[0], n);
        return out;
    }
    // The root of a path ("HKLM\\..." or "HKEY_LOCAL_MACHINE\\..."), the
    // rest in *sub; nullptr for a path under no root.
    static HKEY Root(const std::string& path, std::wstring* sub)
    {
        const size_t slash = path.find('\\');
        const std::string root = path.substr(0, slash);
        *sub = slash == std::string::npos ? std::wstring() : Wide(path.substr(slash + 1));
        const struct {
            const char* shortName;
            const char* longName;
            HKEY key;
        } roots[] = {
            {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
            {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
            {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
            {"HKU", "HKEY_USERS", HKEY_USERS},
        };
        for (const auto& r : roots) {
            if (lstrcmpiA(root.c_str(), r.shortName) == 0 || lstrcmpiA(root.c_str(), r.longName) == 0)
                return r.key;
        }
        return nullptr;
    }
    static HKEY Open(const std::string& path, REGSAM access)
    {
        std::wstring sub;
        HKEY root = Root(path, &sub);
        HKEY key = nullptr;
        if (root && RegOpenKeyExW(root, sub.c_str(), 0, access, &key) != ERROR_SUCCESS)
            key = nullptr;
        return key;
    }
    static HKEY Create(const std::string& path)
    {
        std::wstring sub;
        HKEY root = Root(path, &sub);
        HKEY key = nullptr;
        if (root &&
            RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
            key = nullptr;
        return key;
    }

    static std::string Utf8(const wchar_t* s)
    {
        const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
        std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, s, -1, &out[0], n, nullptr, nullptr);
        return out;
    }

    // A message box is a dialog whose text is its static control 0xFFFF.
    static LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam)
    {
        if (code == HCBT_ACTIVATE) {
            HWND box = reinterpret_cast<HWND>(wParam);
            wchar_t cls[16] = {};
            GetClassNameW(box, cls, 16);
            if (lstrcmpW(cls, L"#32770") == 0) {
                std::vector<wchar_t> caption(256), text(65536);
                GetWindowTextW(box, caption.data(), int(caption.size()));
                GetDlgItemTextW(box, 0xFFFF, text.data(), int(text.size()));
                Machine& m = Get();
                MessageBoxRecord record;
                record.caption = Utf8(caption.data());
                record.text = Utf8(text.data());
                record.answer = m.fResponder ? m.fResponder(record.text, record.caption, 0) : IDOK;
                m.fBoxes.push_back(record);
                PostMessageW(box, WM_COMMAND, WPARAM(record.answer), 0);
            }
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    HHOOK fHook = nullptr;
    MessageBoxResponder fResponder;
    std::vector<MessageBoxRecord> fBoxes;
};

}  // namespace ztm
