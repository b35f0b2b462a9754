// The bodies of an unnamed Win32 event wrapper, shared by the core
// library's ZtEvent and the device manager's ZtDMEvent (user mode, both
// builds). Inline functions over the wrapper's own handle cell: sharing
// code, not state. Include only from a source that already deals in
// <windows.h>; the public headers stay free of it.
//
// Threads: as the wrappers: Set, Reset and Wait from any thread once
// Create has returned; no lock.

#ifndef ZTEVENTCOREWIN_H
#define ZTEVENTCOREWIN_H

#include <windows.h>

namespace zteventcore {

// Closes handle when one was made and nulls it.
inline void Close(void*& handle)
{
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
}

// CreateEventW without security attributes or name; on success replaces
// (and closes) an earlier handle rather than leaking it. false leaves
// handle as it was.
inline bool Create(void*& handle, bool initialState, bool autoReset)
{
    HANDLE event = CreateEventW(nullptr, autoReset ? FALSE : TRUE, initialState ? TRUE : FALSE, nullptr);
    if (!event)
        return false;
    Close(handle);
    handle = event;
    return true;
}

// false when no handle exists (no system call), else true; the result of
// SetEvent/ResetEvent is not examined.
inline bool Set(void* handle)
{
    if (!handle)
        return false;
    SetEvent(handle);
    return true;
}

inline bool Reset(void* handle)
{
    if (!handle)
        return false;
    ResetEvent(handle);
    return true;
}

// true only when the event was signalled within timeoutMs.
inline bool Wait(void* handle, DWORD timeoutMs)
{
    if (!handle)
        return false;
    return WaitForSingleObject(handle, timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace zteventcore

#endif  // ZTEVENTCOREWIN_H
