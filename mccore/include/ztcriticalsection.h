// ZtCriticalSection: the core library's re-entrant Win32 critical section
// (user mode, both builds), and ZtCriticalSectionLock, its scoped guard.
//
// Usable from construction to destruction; the owner may enter again and
// leaves as often as it entered. On a thread of the core library's thread
// manager every Enter and Leave is also counted for that thread, so that
// ZtThreadManager::Kill never terminates it while it holds (or waits for)
// one of these sections: see ztthreadcore.h.
//
// Threads: any thread; must not be destroyed while owned or waited for.

#ifndef ZTCRITICALSECTION_H
#define ZTCRITICALSECTION_H

#include "zttypes.h"

class ZtCriticalSection {
public:
    ZtCriticalSection();   // Allocates and initialises the section.
    ~ZtCriticalSection();  // DeleteCriticalSection, then frees it.

    void Enter();     // Blocks until the caller owns the section.
    void Leave();     // Once per Enter (or successful TryEnter).
    bool TryEnter();  // Never blocks; true when the caller now owns it.

private:
    ZtCriticalSection(const ZtCriticalSection&) = delete;
    ZtCriticalSection& operator=(const ZtCriticalSection&) = delete;

    void* fSection;  // Owned CRITICAL_SECTION (opaque: keeps <windows.h> out).
};

// Enters in the constructor, leaves in the destructor: left on every return.
class ZtCriticalSectionLock {
public:
    explicit ZtCriticalSectionLock(ZtCriticalSection& section) : fSection(section) { fSection.Enter(); }
    ~ZtCriticalSectionLock() { fSection.Leave(); }

private:
    ZtCriticalSectionLock(const ZtCriticalSectionLock&) = delete;
    ZtCriticalSectionLock& operator=(const ZtCriticalSectionLock&) = delete;

    ZtCriticalSection& fSection;  // Borrowed; outlives this.
};

#endif  // ZTCRITICALSECTION_H
