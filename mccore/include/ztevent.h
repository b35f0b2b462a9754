// ZtEvent: the core library's unnamed Win32 event (user mode, both builds).
//
// A thin wrapper: Create makes the event, Set/Reset/Wait are one system
// call each. Every caller creates its events with (false, 0, false):
// manual-reset, unsignalled, unnamed.
//
// Threads: Set, Reset and Wait may come from any thread once Create has
// returned; the object must not be destroyed while another thread waits on
// it. No lock of its own.

#ifndef ZTEVENT_H
#define ZTEVENT_H

#include "zttypes.h"

class ZtEvent {
public:
    // Allocates the handle cell; the handle stays null until Create.
    ZtEvent();
    // Closes the handle when one was made, frees the cell.
    ~ZtEvent();

    // CreateEventW without security attributes or name: manual-reset
    // unless autoReset, signalled at once when initialState. reserved is
    // ignored (callers pass 0). true when a handle was made. Calling it
    // again replaces (and closes) an earlier handle.
    bool Create(bool initialState, ZtUINT32 reserved, bool autoReset);
    // false when no handle exists (no system call), else true; the result
    // of SetEvent/ResetEvent is not examined.
    bool Set();
    bool Reset();
    // true only when the event was signalled within timeoutMs (0xFFFFFFFF:
    // no limit); a time-out, failure or missing handle gives false.
    bool Wait(ZtUINT32 timeoutMs);

private:
    ZtEvent(const ZtEvent&) = delete;
    ZtEvent& operator=(const ZtEvent&) = delete;

    void** fHandle;  // Owned cell holding the Win32 event handle (or null).
};

#endif  // ZTEVENT_H
