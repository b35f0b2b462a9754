// ztmachine/UserObjects.h (host only): how a simulated driver reaches the
// objects of the process that calls it. On Windows a driver turns a user
// handle into an object pointer with ObReferenceObjectByHandle and signals
// the event with KeSetEvent; here kernel32 (platform_win32), which owns the
// handle table, registers one UserObjects when it loads, and the peers
// that stand in for drivers ask it.
//
// Threads: every member may be called from any thread. A referenced event
// stays valid after the process closes its handle, as an object reference
// does on Windows.
#pragma once

#include <cstdint>
#include <memory>

namespace ztm {

// An event of the process, referenced by a driver.
class UserEvent {
public:
    virtual ~UserEvent() = default;
    virtual void Set() = 0;    // SetEvent: releases the process's waits.
    virtual void Reset() = 0;  // ResetEvent.
    virtual bool IsSet() const = 0;
    // Waits until the event is set or timeoutMs passed (0xFFFFFFFF: no
    // time-out); true when it was set. An auto-reset event is reset by a
    // wait it satisfies.
    virtual bool Wait(uint32_t timeoutMs) = 0;
};

class UserObjects {
public:
    // The process's objects; null when platform_win32 is not loaded.
    static UserObjects* Find();
    // Called once by platform_win32 as it loads.
    static void Register(UserObjects* objects);

    // The event behind handle (a handle value as a 32-bit wire carries
    // it); null when handle is not an open event handle (a driver then
    // fails with STATUS_INVALID_HANDLE or STATUS_OBJECT_TYPE_MISMATCH).
    virtual std::shared_ptr<UserEvent> ReferenceEvent(uint32_t handle) = 0;

protected:
    UserObjects() = default;
    virtual ~UserObjects() = default;
};

}  // namespace ztm
