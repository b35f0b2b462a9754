// focus.cpp (host only): the calling thread's active window.
#include "../kernel32/kernel32_private.h"

// GetActiveWindow (user32)
// The active window of the calling thread's message queue, or null.
// Host only: no window is ever activated (windows here are hidden), so
// the answer is always null and boxes owned by it have no owner.
HWND WINAPI GetActiveWindow(void)
{
    return nullptr;
}
