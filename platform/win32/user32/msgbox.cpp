// msgbox.cpp (host only): message boxes, answered by the simulated
// machine's responder.
#include "../kernel32/kernel32_private.h"

#include <ztmachine/Machine.h>

// MessageBoxA (user32)
// Shows a modal box and returns the button pressed (IDOK, IDCANCEL,
// IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDTRYAGAIN, IDCONTINUE). A null
// caption shows "Error", as Windows does; null text shows nothing.
// Host only: no window appears. The machine's responder answers (tests set
// it); by default the box is written to stderr as "caption: text" and
// answered at once: IDOK for MB_OK, IDIGNORE for MB_ABORTRETRYIGNORE, else
// the box's dismissive button, so a failed assertion never hangs a test.
// hWnd, icons and modality flags are recorded, not used. Each box is
// recorded in the machine with its answer.
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    (void)hWnd;
    return ztm::Machine::Get().ShowMessageBox(lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType);
}

// MessageBoxW (user32)
// MessageBoxA with UTF-16 text and caption (the machine sees UTF-8).
int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    (void)hWnd;
    return ztm::Machine::Get().ShowMessageBox(ztw::ToUtf8(lpText), lpCaption ? ztw::ToUtf8(lpCaption) : "Error", uType);
}
