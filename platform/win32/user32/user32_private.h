// user32_private.h (host only): what the user32 families share: window
// classes and windows (window.cpp), per-thread message queues
// (message.cpp), and the device-notification registrations
// (devnotify.cpp).
//
// Threads: WindowLock() guards classes and windows; queues live under the
// kernel32 dispatcher lock, so that a thread waiting for messages is a
// platform wait (TerminateThread ends it). Lock order: the dispatcher
// lock, then WindowLock(). No window procedure is ever called with either
// held.
#pragma once

#include "../kernel32/kernel32_private.h"

#include <memory>
#include <string>

namespace ztu {

struct WindowClass {
    std::string name;  // As registered (UTF-8); compared without regard to case.
    ATOM atom = 0;
    WNDPROC proc = nullptr;
    bool unicode = false;  // Registered through a W call.
    UINT style = 0;
    HINSTANCE instance = nullptr;
    int windows = 0;  // Live windows of the class.
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC proc = nullptr;
    bool unicode = false;
    DWORD threadId = 0;  // The creating thread; its queue receives the window's messages.
    LONG_PTR userData = 0;
    HINSTANCE instance = nullptr;
};

std::mutex& WindowLock();
// The live window behind hwnd, or null. Takes WindowLock().
std::shared_ptr<Window> FindWindowRecord(HWND hwnd);
// Calls the window's procedure on the calling thread (0 for a window
// that no longer exists). Takes no lock while the procedure runs.
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Forgets every window of a thread that ended, without messages.
void ForgetThreadWindows(DWORD threadId);

// message.cpp: creates the calling thread's queue when it has none.
void EnsureQueue();
// Queues a message for hwnd's thread; payload stays alive until the
// message has been retrieved and the thread retrieves its next one (or
// the message is dropped). FALSE with ERROR_INVALID_WINDOW_HANDLE when
// hwnd is not a window.
BOOL PostWithPayload(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<void> payload);
// Drops the queued messages of a window being destroyed.
void DropWindowMessages(HWND hwnd, DWORD threadId);

}  // namespace ztu
