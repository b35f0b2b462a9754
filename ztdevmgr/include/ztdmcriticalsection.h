// ztdmcriticalsection.h: ZtDMCriticalSection, the device manager library's
// re-entrant Win32 critical section (user mode, both builds), and
// ZtDMLock, its scoped guard. The manager lock, every controller's lock,
// each description's lock and the thread manager's lock are of this
// class.
//
// On a thread of the library's thread manager (ztdmthread.h) every Enter
// and Leave is also counted for that thread, so that ZtDMThreadManager::
// Kill never terminates it while it holds, or waits for, one of these
// sections.
//
// Threads: any thread; must not be destroyed while owned or waited for.
#ifndef ZTDMCRITICALSECTION_H
#define ZTDMCRITICALSECTION_H

#include <cstdint>

class ZtDMCriticalSection {
public:
    ZtDMCriticalSection();   // Allocates and initialises the section.
    ~ZtDMCriticalSection();  // DeleteCriticalSection, then frees it.

    void Enter();     // Blocks until the caller owns the section.
    void Leave();     // Once per Enter (or successful TryEnter).
    bool TryEnter();  // Never blocks; true when the caller now owns it.

    // Diagnostics: how many Enter calls of this library, on all its
    // sections, are blocked at this moment because another thread owns
    // the section they enter.
    static uint32_t GetBlockedEnterCount();

private:
    ZtDMCriticalSection(const ZtDMCriticalSection&) = delete;
    ZtDMCriticalSection& operator=(const ZtDMCriticalSection&) = delete;

    void* fSection;  // Owned CRITICAL_SECTION (opaque: keeps <windows.h> out).
};

// Enters in the constructor, leaves in the destructor: left on every return.
class ZtDMLock {
public:
    explicit ZtDMLock(ZtDMCriticalSection& section) : fSection(section) { fSection.Enter(); }
    ~ZtDMLock() { fSection.Leave(); }

private:
    ZtDMLock(const ZtDMLock&) = delete;
    ZtDMLock& operator=(const ZtDMLock&) = delete;

    ZtDMCriticalSection& fSection;  // Borrowed; outlives this.
};

#endif  // ZTDMCRITICALSECTION_H
