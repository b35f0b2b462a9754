// window.cpp (host only): user32's window classes and windows: hidden
// windows with window procedures, owned by the thread that created them.
// Nothing is drawn: a window here is a procedure, a thread and its longs.
#include "user32_private.h"

#include <map>
#include <vector>

namespace ztu {
namespace {

struct Windows {
    std::map<std::string, std::shared_ptr<WindowClass>> classes;  // Key: lower-case name.
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    uintptr_t nextHandle = 0x10010;
    ATOM nextAtom = 0xC000;
};

Windows& TheWindows()  // Guarded by WindowLock().
{
    static auto* windows = new Windows;
    return *windows;
}

std::string Key(const std::string& name)
{
    std::string key = name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return key;
}

std::string NameText(const char* name)
{
    return name;
}

std::string NameText(LPCWSTR name)
{
    return ztw::ToUtf8(name);
}

// A class name argument: a text, or an atom in the low word (MAKEINTATOM).
template <class Char>
std::string ClassKey(const Char* name)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(name);
    if (value < 0x10000) {
        char text[16];
        snprintf(text, sizeof text, "#%u", unsigned(value));
        return text;
    }
    return Key(NameText(name));
}

// Caller holds WindowLock().
std::shared_ptr<WindowClass> FindClass(const std::string& key)
{
    Windows& w = TheWindows();
    if (key.size() > 1 && key[0] == '#') {
        const unsigned atom = unsigned(strtoul(key.c_str() + 1, nullptr, 10));
        for (const auto& entry : w.classes)
            if (entry.second->atom == atom)
                return entry.second;
        return nullptr;
    }
    auto it = w.classes.find(key);
    return it == w.classes.end() ? nullptr : it->second;
}

ATOM Register(const std::string& name, WNDPROC proc, UINT style, HINSTANCE instance, bool unicode)
{
    if (name.empty() || !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> hold(WindowLock());
    Windows& w = TheWindows();
    if (w.classes.count(Key(name))) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto made = std::make_shared<WindowClass>();
    made->name = name;
    made->atom = w.nextAtom++;
    made->proc = proc;
    made->unicode = unicode;
    made->style = style;
    made->instance = instance;
    w.classes[Key(name)] = made;
    return made->atom;
}

BOOL Unregister(const std::string& key)
{
    std::lock_guard<std::mutex> hold(WindowLock());
    std::shared_ptr<WindowClass> found = FindClass(key);
    if (!found) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (found->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    TheWindows().classes.erase(Key(found->name));
    return TRUE;
}

template <class CreateStruct, class Char>
HWND Create(DWORD exStyle, const std::string& classKey, const Char* className, const Char* title, DWORD style, int x,
            int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    if (parent && parent != HWND_MESSAGE && !FindWindowRecord(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    EnsureQueue();
    auto window = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> hold(WindowLock());
        std::shared_ptr<WindowClass> found = FindClass(classKey);
        if (!found) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        Windows& w = TheWindows();
        window->handle = reinterpret_cast<HWND>(w.nextHandle);
        w.nextHandle += 2;
        window->windowClass = found;
        window->proc = found->proc;
        window->unicode = found->unicode;
        window->threadId = GetCurrentThreadId();
        window->instance = instance;
        found->windows++;
        w.windows[reinterpret_cast<uintptr_t>(window->handle)] = window;
    }
    CreateStruct create = {};
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cx = width;
    create.cy = height;
    create.x = x;
    create.y = y;
    create.style = LONG(style);
    create.lpszName = title;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    const LPARAM lp = reinterpret_cast<LPARAM>(&create);
    if (!CallWindowProcedure(window->handle, WM_NCCREATE, 0, lp) ||
        CallWindowProcedure(window->handle, WM_CREATE, 0, lp) == -1) {
        DestroyWindow(window->handle);
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);  // Windows leaves a procedure's refusal without its own code.
        return nullptr;
    }
    return window->handle;
}

LONG_PTR GetLong(HWND hwnd, int index)
{
    std::lock_guard<std::mutex> hold(WindowLock());
    auto it = TheWindows().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == TheWindows().windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    Window& window = *it->second;
    switch (index) {
    case GWLP_USERDATA:
        return window.userData;
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(window.proc);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(window.instance);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);  // No window extra bytes exist.
        return 0;
    }
}

LONG_PTR SetLong(HWND hwnd, int index, LONG_PTR value)
{
    std::lock_guard<std::mutex> hold(WindowLock());
    auto it = TheWindows().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == TheWindows().windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    Window& window = *it->second;
    LONG_PTR old = 0;
    switch (index) {
    case GWLP_USERDATA:
        old = window.userData;
        window.userData = value;
        return old;
    case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(window.proc);
        window.proc = reinterpret_cast<WNDPROC>(value);
        return old;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(window.instance);
        window.instance = reinterpret_cast<HINSTANCE>(value);
        return old;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

LRESULT DefaultProcedure(HWND hwnd, UINT msg, WPARAM, LPARAM)
{
    switch (msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    default:
        return 0;
    }
}

}  // namespace

std::mutex& WindowLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::shared_ptr<Window> FindWindowRecord(HWND hwnd)
{
    std::lock_guard<std::mutex> hold(WindowLock());
    auto it = TheWindows().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == TheWindows().windows.end() ? nullptr : it->second;
}

LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> hold(WindowLock());
        auto it = TheWindows().windows.find(reinterpret_cast<uintptr_t>(hwnd));
        if (it == TheWindows().windows.end())
            return 0;
        proc = it->second->proc;
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

void ForgetThreadWindows(DWORD threadId)
{
    std::lock_guard<std::mutex> hold(WindowLock());
    Windows& w = TheWindows();
    for (auto it = w.windows.begin(); it != w.windows.end();) {
        if (it->second->threadId == threadId) {
            it->second->windowClass->windows--;
            it = w.windows.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace ztu

using namespace ztu;

// RegisterClassA (user32)
// Registers a window class for the process; returns its atom. Fails with
// 0 and ERROR_CLASS_ALREADY_EXISTS for a name registered already
// (compared without regard to case), ERROR_INVALID_PARAMETER for a null
// class, name or procedure.
// Host only: styles, extra bytes, icons, cursors, brushes and menus are
// kept or ignored, never used; every class is process-wide (hInstance
// does not tell classes apart).
ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass)
{
    if (!lpWndClass || !lpWndClass->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(lpWndClass->lpszClassName, lpWndClass->lpfnWndProc, lpWndClass->style, lpWndClass->hInstance,
                    false);
}

// RegisterClassW (user32)
// As RegisterClassA; the class's windows are Unicode windows.
ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass)
{
    if (!lpWndClass || !lpWndClass->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(ztw::ToUtf8(lpWndClass->lpszClassName), lpWndClass->lpfnWndProc, lpWndClass->style,
                    lpWndClass->hInstance, true);
}

// RegisterClassExA (user32)
// As RegisterClassA; cbSize must be sizeof(WNDCLASSEXA)
// (ERROR_INVALID_PARAMETER).
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* lpWndClass)
{
    if (!lpWndClass || lpWndClass->cbSize != sizeof(WNDCLASSEXA) || !lpWndClass->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(lpWndClass->lpszClassName, lpWndClass->lpfnWndProc, lpWndClass->style, lpWndClass->hInstance,
                    false);
}

// RegisterClassExW (user32)
// As RegisterClassExA, for Unicode windows.
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpWndClass)
{
    if (!lpWndClass || lpWndClass->cbSize != sizeof(WNDCLASSEXW) || !lpWndClass->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(ztw::ToUtf8(lpWndClass->lpszClassName), lpWndClass->lpfnWndProc, lpWndClass->style,
                    lpWndClass->hInstance, true);
}

// UnregisterClassA (user32)
// Forgets a class by name or atom. Fails with FALSE and
// ERROR_CLASS_DOES_NOT_EXIST for an unknown class, ERROR_CLASS_HAS_WINDOWS
// while windows of it exist.
// Host only: hInstance is ignored (classes are process-wide).
BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance)
{
    (void)hInstance;
    return Unregister(ClassKey(lpClassName));
}

// UnregisterClassW (user32)
// As UnregisterClassA.
BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance)
{
    (void)hInstance;
    return Unregister(ClassKey(lpClassName));
}

// CreateWindowExA (user32)
// Creates a window of a registered class (name or atom), owned by the
// calling thread, whose queue then receives its messages. WM_NCCREATE and
// WM_CREATE are sent with the CREATESTRUCTA; a procedure that refuses
// (FALSE, -1) gets its window destroyed and the call returns NULL. Fails
// with NULL and ERROR_CANNOT_FIND_WND_CLASS for an unknown class,
// ERROR_INVALID_WINDOW_HANDLE for a parent that is neither a window nor
// HWND_MESSAGE.
// Host only: every window is hidden and has no size on any screen; no
// other creation messages (WM_NCCALCSIZE, WM_SIZE...) are sent.
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    return Create<CREATESTRUCTA>(dwExStyle, ClassKey(lpClassName), lpClassName, lpWindowName, dwStyle, X, Y, nWidth,
                                 nHeight, hWndParent, hMenu, hInstance, lpParam);
}

// CreateWindowExW (user32)
// As CreateWindowExA, with CREATESTRUCTW.
HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    return Create<CREATESTRUCTW>(dwExStyle, ClassKey(lpClassName), lpClassName, lpWindowName, dwStyle, X, Y, nWidth,
                                 nHeight, hWndParent, hMenu, hInstance, lpParam);
}

// DestroyWindow (user32)
// Sends WM_DESTROY and WM_NCDESTROY, then the handle is invalid and the
// window's queued messages are dropped. Fails with FALSE and
// ERROR_INVALID_WINDOW_HANDLE for a handle that is not a window,
// ERROR_ACCESS_DENIED on a thread other than the window's.
BOOL WINAPI DestroyWindow(HWND hWnd)
{
    std::shared_ptr<Window> window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    CallWindowProcedure(hWnd, WM_DESTROY, 0, 0);
    CallWindowProcedure(hWnd, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> hold(WindowLock());
        if (TheWindows().windows.erase(reinterpret_cast<uintptr_t>(hWnd)))
            window->windowClass->windows--;
    }
    DropWindowMessages(hWnd, window->threadId);
    return TRUE;
}

// IsWindow (user32)
// Whether hWnd names a window that exists.
BOOL WINAPI IsWindow(HWND hWnd)
{
    return FindWindowRecord(hWnd) ? TRUE : FALSE;
}

// GetWindowThreadProcessId (user32)
// The id of the window's thread (0 with ERROR_INVALID_WINDOW_HANDLE for
// no window); the process id through lpdwProcessId when given.
DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    std::shared_ptr<Window> window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId)
        *lpdwProcessId = GetCurrentProcessId();
    return window->threadId;
}

// DefWindowProcA (user32)
// The default handling: WM_NCCREATE answers TRUE, WM_CLOSE destroys the
// window, everything else answers 0.
// Host only: with nothing drawn, no other message has a default action.
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return DefaultProcedure(hWnd, Msg, wParam, lParam);
}

// DefWindowProcW (user32)
// As DefWindowProcA.
LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return DefaultProcedure(hWnd, Msg, wParam, lParam);
}

// GetWindowLongPtrA (user32)
// GWLP_USERDATA, GWLP_WNDPROC or GWLP_HINSTANCE of the window. 0 with
// ERROR_INVALID_WINDOW_HANDLE for no window, ERROR_INVALID_PARAMETER for
// another index (no window has extra bytes here).
LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex)
{
    return GetLong(hWnd, nIndex);
}

// GetWindowLongPtrW (user32)
// As GetWindowLongPtrA.
LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex)
{
    return GetLong(hWnd, nIndex);
}

// SetWindowLongPtrA (user32)
// Sets GWLP_USERDATA, GWLP_WNDPROC or GWLP_HINSTANCE; returns the
// previous value. Fails as GetWindowLongPtrA. The last error is left
// alone on success, as on Windows.
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    return SetLong(hWnd, nIndex, dwNewLong);
}

// SetWindowLongPtrW (user32)
// As SetWindowLongPtrA.
LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    return SetLong(hWnd, nIndex, dwNewLong);
}
