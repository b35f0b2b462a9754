// ztdmthreadedqueue.h: ZtDMThreadedQueue, a ZtDMQueue with a worker
// thread of the device manager's thread layer that hands each entry, in
// order, to ProcessItem (user mode, both builds).
//
// Push wakes the worker; the worker resets its wake event before it drains
// the ring, so an entry pushed while it drains is either taken in that
// drain or wakes it again. A full ring either drops the entry (with a
// warning trace in the debug configuration) or, with blockWhenFull, waits
// in OnQueueFull until the worker has taken an entry out and tries again.
//
// Stop never kills the worker: when it does not end within the time-out
// Stop returns the failure, the stop request stays set and the id is kept,
// so the worker ends once its current ProcessItem returns and the next
// Start, Stop or the destructor collects it. Once a stop is requested the
// worker takes no further entry out: what is still queued stays queued
// for the next Start. Until that worker is collected Push refuses new
// entries (false), which it would never take; until the next Start a Push
// that finds the ring full, or waits in OnQueueFull for room, gives up
// with false.
//
// Destruction: the worker calls ProcessItem, a virtual of the derived
// class, so it must end before any part of the object goes. Every class
// derived from this one calls StopWorkerOnDestroy first in its destructor
// (the base destructor calls it too, for a worker it still finds).
//
// Threads: any thread may Push, PushUnique and IsRunning; Start, Stop and
// the destructor must not run concurrently with each other. ProcessItem
// runs on the worker, without the ring's lock, one entry at a time. The
// stop request is set and tested under the ring's lock, so an entry is
// either queued before the request or refused.
#ifndef ZTDMTHREADEDQUEUE_H
#define ZTDMTHREADEDQUEUE_H

#include <windows.h>

#include <cstdint>

#include <ztdminterlocked.h>
#include <ztdmresults.h>

#include "ztdmassert.h"
#include "ztdmevent.h"
#include "ztdmqueue.h"
#include "ztdmthread.h"
#include "ztdmtrace.h"

template <class T>
class ZtDMThreadedQueue : public ZtDMThreadManager::IThreadEntry, public ZtDMQueue<T> {
public:
    typedef typename ZtDMQueue<T>::Compare Compare;

    static const uint32_t kWaitForever = 0xFFFFFFFFu;

    // A ring of capacity slots; blockWhenFull selects what Push does when
    // it is full. The three events are made manual-reset and unsignalled.
    ZtDMThreadedQueue(uint32_t capacity, bool blockWhenFull)
        : ZtDMQueue<T>(capacity), fBlockWhenFull(blockWhenFull ? 1 : 0), fStop(0), fThreadId(0)
    {
        fProcessedEvent.Create(false, 0, false);
        fWakeEvent.Create(false, 0, false);
        fStartedEvent.Create(false, 0, false);
        fHaltedEvent.Create(false, 0, false);
    }

    ~ZtDMThreadedQueue() override { StopWorkerOnDestroy(); }

    // The worker's body; parameter unused. 0 when it ends on a stop
    // request, kZtDMErrFailed when its wait for work fails.
    uint32_t Run(void* parameter) override
    {
        (void)parameter;
        const uint32_t result = Work();
        // Whatever ended it, no entry will be taken out until a new start.
        fHaltedEvent.Set();
        return result;
    }

    // false when no worker was started (or it was collected), else whether
    // its body still runs.
    virtual bool IsRunning()
    {
        const uint32_t id = ThreadId();
        return id != 0 && ZtDMThreadManager::GetInstance()->IsRunning(id);
    }

    // Starts the worker and waits until it has begun: 0, or the failure of
    // collecting an earlier worker (Stop without time-limit), of creating
    // the thread (kErrCreate), or kZtDMErrFailed when the wait fails.
    virtual uint32_t Start()
    {
        if (ThreadId() != 0) {
            const uint32_t stopped = Stop(kWaitForever);
            if (ZtDMFailed(stopped))
                return stopped;
        }
        // Reset before the worker exists, so that one that ends at once
        // (on a quit entry left queued) leaves it set.
        fHaltedEvent.Reset();
        ZtUINT32 id = 0;
        const uint32_t created = ZtDMThreadManager::GetInstance()->CreateThread(this, nullptr, &id);
        if (ZtDMFailed(created)) {
            fHaltedEvent.Set();
            return created;  // A failed start's id names no record: not kept.
        }
        ZtDMInterlockedExchange(&fThreadId, int32_t(id));
        if (!fStartedEvent.Wait(kWaitForever))
            return kZtDMErrFailed;
        return kZtDMOK;
    }

    // 0 without a worker. Else requests the stop, wakes the worker and
    // waits up to timeoutMs for it: its result (0) once it ended, the
    // worker then forgotten; else the thread manager's failure (kErrTimeout)
    // with the stop request and the id kept.
    virtual uint32_t Stop(uint32_t timeoutMs)
    {
        const uint32_t id = ThreadId();
        if (id == 0)
            return kZtDMOK;
        RequestStop();
        fWakeEvent.Set();
        const uint32_t result = ZtDMThreadManager::GetInstance()->Wait(id, timeoutMs);
        if (ZtDMFailed(result))
            return result;
        ZtDMInterlockedExchange(&fThreadId, 0);
        ZtDMInterlockedExchange(&fStop, 0);
        fStartedEvent.Reset();
        fWakeEvent.Reset();
        return result;
    }

    // Appends entry and wakes the worker: true when queued. false without
    // queuing once a stop is requested. A full ring: without blockWhenFull
    // the entry is dropped (false); with it, OnQueueFull decides, and Push
    // tries again as long as it leaves retry set.
    bool Push(const T& entry) override
    {
        for (;;) {
            {
                ZtDMLock hold(this->fLock);
                if (StopRequested())
                    return false;
                if (this->PushLocked(entry)) {
                    fWakeEvent.Set();
                    return true;
                }
            }
            bool queued = false;
            if (!HandleFull(entry, &queued))
                return queued;
        }
    }

    // PushUnique of the ring with Push's handling of a full ring and of a
    // stop request; wakes the worker on success. A blocking wait for room
    // happens outside the ring's lock, so the worker can make room.
    bool PushUnique(const T& entry, Compare compare, bool replace) override
    {
        fProcessedEvent.Reset();
        for (;;) {
            {
                ZtDMLock hold(this->fLock);
                if (StopRequested())
                    return false;
                if (this->MatchLocked(entry, compare, replace) || this->PushLocked(entry)) {
                    fWakeEvent.Set();
                    return true;
                }
            }
            bool queued = false;
            if (!HandleFull(entry, &queued))
                return queued;
        }
    }

protected:
    // Called when a blocking Push finds the ring full, with *retry set:
    // wakes the worker, waits until it has taken an entry out and returns
    // false with *retry still set, so that Push tries again. When the
    // queue halts instead (a stop request, or the worker ended) no room
    // will come: it clears *retry and returns false, so Push fails. An
    // override that clears *retry ends Push with its own result.
    virtual bool OnQueueFull(bool* retry, const T& entry)
    {
        (void)entry;
        fWakeEvent.Set();
        ZTDM_TRACE("Warning: Queue full. Waiting for an event to be processed before retrying.\n", kZtDMTraceError);
        HANDLE events[2] = {fHaltedEvent.GetHandle(), fProcessedEvent.GetHandle()};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            *retry = false;
            return false;
        }
        fProcessedEvent.Reset();
        return false;
    }

    // Handles one entry on the worker thread.
    virtual void ProcessItem(const T& entry) = 0;

    // Asks the worker to end: it takes no further entry out, Push refuses
    // new ones and a Push waiting for room gives up.
    void RequestStop()
    {
        {
            ZtDMLock hold(this->fLock);
            ZtDMInterlockedExchange(&fStop, 1);
        }
        fHaltedEvent.Set();
    }

    bool StopRequested() { return ZtDMInterlockedRead(&fStop) != 0; }

    // For the destructors: when a worker was started and not collected,
    // reports it (debug configuration) and stops it without time-limit, so
    // it never reaches ProcessItem of a partly destroyed object. The report
    // names the queue header at a fixed line, the position it has always
    // carried, not the line of this call.
    void StopWorkerOnDestroy()
    {
        if (ThreadId() == 0)
            return;
        ZTDM_REPORT_AT("fThreadId == 0", "ztdevmgr/source/win/ztdmthreadedqueue.h", 131,
                       "Thread queue still operating! Call Stop() before deleting.");
        Stop(kWaitForever);
    }

private:
    // Run's loop.
    uint32_t Work()
    {
        fStartedEvent.Set();
        for (;;) {
            if (StopRequested())
                return kZtDMOK;
            fWakeEvent.Reset();
            T entry;
            while (TakeUnlessStopping(&entry)) {
                fProcessedEvent.Set();
                ProcessItem(entry);
            }
            if (StopRequested())
                return kZtDMOK;
            if (!fWakeEvent.Wait(kWaitForever))
                return kZtDMErrFailed;
        }
    }

    uint32_t ThreadId() { return uint32_t(ZtDMInterlockedRead(&fThreadId)); }

    // Pops the oldest entry unless a stop is requested. The test and the
    // removal happen under the ring's lock, which RequestStop also takes,
    // so no entry is taken out once the request is made.
    bool TakeUnlessStopping(T* entry)
    {
        ZtDMLock hold(this->fLock);
        return !StopRequested() && this->Pop(entry);
    }

    // A full ring: false when Push ends, with *queued its result; true to
    // try again.
    bool HandleFull(const T& entry, bool* queued)
    {
        if (!fBlockWhenFull) {
            ZTDM_TRACE("Warning: Queue full, message lost!\n", kZtDMTraceError);
            *queued = false;
            return false;
        }
        bool retry = true;
        const bool result = OnQueueFull(&retry, entry);
        if (retry)
            return true;
        *queued = result;
        return false;
    }

    uint8_t fBlockWhenFull;     // 1: a full ring makes Push wait for room; 0: it drops the entry.
    ZtDMEvent fProcessedEvent;  // Set by the worker each time it has taken an entry out.
    ZtDMEvent fWakeEvent;       // Set by Push and Stop to wake the worker.
    ZtDMEvent fStartedEvent;    // Set by the worker when it begins.
    ZtDMEvent fHaltedEvent;     // Set from a stop request or the worker's end until the next Start:
                                // no entry will be taken out, so a Push waiting for room gives up.
    int32_t fStop;              // Interlocked only; set under the ring's lock: the worker is to end.
    int32_t fThreadId;          // Interlocked only: the worker's id, 0 when none is to be collected.
};

#endif  // ZTDMTHREADEDQUEUE_H
