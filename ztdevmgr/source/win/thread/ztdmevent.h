// ztdmevent.h: ZtDMEvent, the device manager library's unnamed Win32 event
// (user mode, both builds). Every caller creates its events with
// (false, 0, false): manual-reset, unsignalled, unnamed.
//
// Threads: Set, Reset and Wait may come from any thread once Create has
// returned; the object must not be destroyed while another thread waits
// on it or a driver holds its handle. No lock of its own.
#ifndef ZTDMEVENT_H
#define ZTDMEVENT_H

#include <cstdint>

class ZtDMEvent {
public:
    // Allocates the handle cell; the handle stays null until Create.
    ZtDMEvent();
    // Closes the handle when one was made, frees the cell.
    ~ZtDMEvent();

    // CreateEventW without security attributes or name: manual-reset
    // unless autoReset, signalled at once when initialState. reserved is
    // ignored (callers pass 0). true when a handle was made; a second
    // Create replaces (and closes) the earlier handle.
    bool Create(bool initialState, uint32_t reserved, bool autoReset);
    // false when no handle exists (no system call), else true; the result
    // of SetEvent/ResetEvent is not examined.
    bool Set();
    bool Reset();
    // true only when the event was signalled within timeoutMs (0xFFFFFFFF:
    // no limit); a time-out, failure or missing handle gives false.
    bool Wait(uint32_t timeoutMs);
    // The Win32 event handle, null before Create. Borrowed: lets a caller
    // wait on several events at once or hand the event to a driver.
    void* GetHandle() const;

private:
    ZtDMEvent(const ZtDMEvent&) = delete;
    ZtDMEvent& operator=(const ZtDMEvent&) = delete;

    void** fHandle;  // Owned cell holding the Win32 event handle (or null).
};

#endif  // ZTDMEVENT_H
