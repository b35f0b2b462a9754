// ztdmthread.h: the device manager library's thread layer (user mode,
// both builds): ZtDMThreadManager (with THREADINFO and IThreadEntry),
// ZtDMThread and ZtDMSleep. The code is the shared thread layer of
// ztthreadcore.h, instantiated in ztdmthreadwin.cpp with this library's
// own event, lock and map, so it has its own singleton, lock and id
// counter (from 1), apart from the core library's.
//
// Differences from the core library's thread manager:
//   - Wait holds the manager lock for the whole wait: while one thread is
//     being waited for, every other call of this manager, from any
//     thread, waits until that Wait has ended. There is no one-waiter
//     rule: a second waiter blocks on the lock, then finds the record
//     gone (kErrNoThread) or waits its own time-out.
//   - Kill has no waiter test: a registered id is always killed (after a
//     100 ms grace) and forgotten.
//   - SetPriority maps levels to Windows priorities.
// A thread that Kill finds inside one of this library's critical sections
// is not terminated there: it stops once it has left its last one (see
// ztthreadcore.h, "Kill guard").
//
// Threads: any thread may call any operation; a managed thread's body
// must not call this manager while its owner may be waiting for it (the
// call would block until that wait ends).
#ifndef ZTDMTHREAD_H
#define ZTDMTHREAD_H

#include <cstdint>

#include <ztthreadcore.h>

#include "ztdmcriticalsection.h"
#include "ztdmevent.h"
#include "ztdmmap.h"

struct ZtDMThreadManagerTraits {
    typedef ZtDMEvent Event;
    typedef ZtDMCriticalSection Lock;
    template <class K, class V>
    using Map = ZtDMMap<K, V>;
    static const bool kWaitHoldsLock = true;
};

// Priority levels of SetPriority: lower levels mean higher priority; any
// other level gives normal priority.
enum : uint32_t {
    kZtDMPriorityTimeCritical = 0,
    kZtDMPriorityHighest = 100,
    kZtDMPriorityNormal = 200,
    kZtDMPriorityBelowNormal = 250,
    kZtDMPriorityLowest = 300,
};

class ZtDMThreadManager : public ZtThreadManagerCore<ZtDMThreadManager, ZtDMThreadManagerTraits> {
    friend class ZtThreadManagerCore<ZtDMThreadManager, ZtDMThreadManagerTraits>;
    ZtDMThreadManager() {}
    ~ZtDMThreadManager() override {}
};

class ZtDMThread : public ZtThreadCore<ZtDMThreadManager> {
public:
    ZtDMThread(Procedure procedure, void* context) : ZtThreadCore<ZtDMThreadManager>(procedure, context) {}

    // When the thread runs, the manager's SetPriority with its id and
    // level; else nothing.
    void SetPriority(uint32_t level);
};

// Sleep for ms milliseconds.
void ZtDMSleep(uint32_t ms);

#endif  // ZTDMTHREAD_H
