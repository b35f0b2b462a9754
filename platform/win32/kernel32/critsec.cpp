// critsec.cpp (host only): re-entrant critical sections on a POSIX mutex
// kept inside the CRITICAL_SECTION itself, so a section declared by value
// needs no allocation and nothing to free beyond DeleteCriticalSection.
//
// OwningThread holds the owner's thread id (as Windows keeps it) and is
// read without the lock by the re-entry test, hence the atomic accesses:
// only the owner can find its own id there.
#include "kernel32_private.h"

#include <pthread.h>

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(((CRITICAL_SECTION*)nullptr)->HostLock.Bytes),
              "HostLock holds a pthread mutex");

pthread_mutex_t* HostMutex(LPCRITICAL_SECTION cs)
{
    return reinterpret_cast<pthread_mutex_t*>(cs->HostLock.Bytes);
}

HANDLE OwnerOf(LPCRITICAL_SECTION cs)
{
    return __atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED);
}

HANDLE AsOwner(DWORD threadId)
{
    return reinterpret_cast<HANDLE>(uintptr_t(threadId));
}

void TakeOwnership(LPCRITICAL_SECTION cs, HANDLE me)
{
    __atomic_store_n(&cs->OwningThread, me, __ATOMIC_RELAXED);
    cs->RecursionCount = 1;
    cs->LockCount = 0;
}

}  // namespace

// InitializeCriticalSection (kernel32)
// Prepares a critical section for use. Never fails.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    InitializeCriticalSectionAndSpinCount(lpCriticalSection, 0);
}

// InitializeCriticalSectionAndSpinCount (kernel32)
// As InitializeCriticalSection, recording the spin count. Returns TRUE.
// Host only: the spin count is recorded, not used (the host mutex spins
// as it sees fit).
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount)
{
    lpCriticalSection->DebugInfo = nullptr;
    lpCriticalSection->LockCount = -1;
    lpCriticalSection->RecursionCount = 0;
    lpCriticalSection->OwningThread = nullptr;
    lpCriticalSection->LockSemaphore = nullptr;
    lpCriticalSection->SpinCount = dwSpinCount;
    pthread_mutex_init(HostMutex(lpCriticalSection), nullptr);
    return TRUE;
}

// EnterCriticalSection (kernel32)
// Waits for and takes the section; the owner may enter again, and must
// leave as many times as it entered.
// Host only: the wait never times out (Windows may raise
// EXCEPTION_POSSIBLE_DEADLOCK after a long one) and is not a platform
// wait: TerminateThread does not break it.
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    const HANDLE me = AsOwner(GetCurrentThreadId());
    if (OwnerOf(lpCriticalSection) == me) {
        ++lpCriticalSection->RecursionCount;
        return;
    }
    pthread_mutex_lock(HostMutex(lpCriticalSection));
    TakeOwnership(lpCriticalSection, me);
}

// TryEnterCriticalSection (kernel32)
// Takes the section if it is free or already the caller's and returns
// TRUE; returns FALSE at once when another thread owns it.
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    const HANDLE me = AsOwner(GetCurrentThreadId());
    if (OwnerOf(lpCriticalSection) == me) {
        ++lpCriticalSection->RecursionCount;
        return TRUE;
    }
    if (pthread_mutex_trylock(HostMutex(lpCriticalSection)) != 0)
        return FALSE;
    TakeOwnership(lpCriticalSection, me);
    return TRUE;
}

// LeaveCriticalSection (kernel32)
// Leaves once; the section is free when the owner has left as often as it
// entered.
// Host only: leaving a section the caller does not own is ignored (on
// Windows it corrupts the section).
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (OwnerOf(lpCriticalSection) != AsOwner(GetCurrentThreadId()))
        return;
    if (--lpCriticalSection->RecursionCount > 0)
        return;
    lpCriticalSection->LockCount = -1;
    __atomic_store_n(&lpCriticalSection->OwningThread, HANDLE(nullptr), __ATOMIC_RELAXED);
    pthread_mutex_unlock(HostMutex(lpCriticalSection));
}

// DeleteCriticalSection (kernel32)
// Releases what the section holds; it must not be owned or in use.
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutex_destroy(HostMutex(lpCriticalSection));
    lpCriticalSection->OwningThread = nullptr;
    lpCriticalSection->RecursionCount = 0;
    lpCriticalSection->LockCount = -1;
}
