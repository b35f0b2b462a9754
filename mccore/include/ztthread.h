// The core library's thread class and thread manager (user mode, both
// builds): ZtThread, ZtThreadManager (with THREADINFO and IThreadEntry)
// and ZtSleep. The implementation is the shared thread layer of
// ztthreadcore.h, instantiated in source/win32/ztthreadwin.cpp with the
// core library's own state; the device manager library carries its own
// instance.
//
// Threads: see ztthreadcore.h. The manager's Wait leaves its lock while it
// blocks: one waiter per thread (others get kErrBusy).

#ifndef ZTTHREAD_H
#define ZTTHREAD_H

#include "ztcriticalsection.h"
#include "ztevent.h"
#include "ztmap.h"
#include "ztthreadcore.h"

struct ZtThreadManagerTraits {
    typedef ZtEvent Event;
    typedef ZtCriticalSection Lock;
    template <class K, class V>
    using Map = ZtMap<K, V>;
    static const bool kWaitHoldsLock = false;
};

class ZtThreadManager : public ZtThreadManagerCore<ZtThreadManager, ZtThreadManagerTraits> {
    friend class ZtThreadManagerCore<ZtThreadManager, ZtThreadManagerTraits>;
    ZtThreadManager() {}
    ~ZtThreadManager() override {}
};

class ZtThread : public ZtThreadCore<ZtThreadManager> {
public:
    ZtThread(Procedure procedure, void* context) : ZtThreadCore<ZtThreadManager>(procedure, context) {}
};

// Sleep for ms milliseconds.
void ZtSleep(ZtUINT32 ms);

#endif  // ZTTHREAD_H
