// ZtSemaphore: the core library's Win32 semaphore, optionally named and so
// shared between processes (user mode, both builds). Implemented in
// source/win32/ztsemaphorewin.cpp.
//
// With a count of 1 and a name it is a lock that one holder at a time, in
// any process, can own: the direct-MIDI ports name theirs
// "SEM_ZtMIDIHW_%04X" with the USB product id. On the Windows NT family
// the name is put in the system-wide namespace ("Global\" + name, at most
// 248 bytes of the name); on other platforms at most 255 bytes are used.
//
// Threads: Release and Wait from any thread once Create has returned; the
// object must not be destroyed while another thread waits on it.

#ifndef ZTSEMAPHORE_H
#define ZTSEMAPHORE_H

#include "zttypes.h"

class ZtSemaphore {
public:
    ZtSemaphore();           // Allocates the handle cell; handle null.
    virtual ~ZtSemaphore();  // Closes the handle when one was made.

    // CreateSemaphoreW with initial = maximum = count. A null or empty name
    // makes an unnamed semaphore private to this object; a name (UTF-8)
    // creates the semaphore or attaches to an existing one of that name,
    // whose count is then kept. true when a handle was made.
    bool Create(ZtUINT32 count, const char* name);
    // ReleaseSemaphore by 1; false when no handle exists or the call fails.
    bool Release();
    // true only when the semaphore was taken within timeoutMs. A time-out
    // gives false silently; any other failure (no semaphore made, abandoned,
    // failed) gives false and, in the debug configuration, an error trace.
    bool Wait(ZtUINT32 timeoutMs);
    // Waits in 60-second slices; false (with an assertion report in the
    // debug configuration) when one slice passes without the semaphore.
    bool WaitInfinite();

private:
    ZtSemaphore(const ZtSemaphore&) = delete;
    ZtSemaphore& operator=(const ZtSemaphore&) = delete;

    void** fHandle;  // Owned cell holding the Win32 semaphore handle (or null).
};

#endif  // ZTSEMAPHORE_H
