// Test support for the suites built for Windows (tests/wine): the part of
// the simulated machine's interface the portable tests use, message boxes
// only, on the real user32. A CBT hook on the thread that called Reset sees
// each message box as it is activated, records its caption and text, asks
// the responder for the answer and presses that button.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ztm {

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

    void SetMessageBoxResponder(MessageBoxResponder responder) { fResponder = std::move(responder); }
    std::vector<MessageBoxRecord> MessageBoxes() const { return fBoxes; }
    void ClearMessageBoxes() { fBoxes.clear(); }

private:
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
