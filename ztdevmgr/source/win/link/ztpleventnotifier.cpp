// ZtPLEventNotifier (Win32 caller; user mode, both builds): the wait loop
// over the older audio driver's events.

#include "ztpleventnotifier.h"

#include <windows.h>

#include "ztplcontrol.h"

namespace {

const uint32_t kStopWaitMs = 5000;

}  // namespace

ZtPLEventNotifier::ZtPLEventNotifier(ZtPLControl* owner)
    : fpOwner(owner), fCallback(nullptr), fContext(nullptr), fRunning(false), fClosing(false)
{
    fStop.Create(false, 0, true);
    fEvent1.Create(false, 0, false);
    fEvent2.Create(false, 0, false);
    fEvent3.Create(false, 0, false);
    fEvent4.Create(false, 0, false);
    fDone.Create(true, 0, true);
}

ZtPLEventNotifier::~ZtPLEventNotifier()
{
    // Shutdown first makes a running loop leave, so the events are not closed beneath it.
    Shutdown();
    fpOwner = nullptr;
}

bool ZtPLEventNotifier::SetCallback(ZtPLEventCallback callback, void* context)
{
    ZtDMLock hold(fLock);
    fCallback = callback;
    fContext = context;
    return true;
}

bool ZtPLEventNotifier::IsRunning()
{
    ZtDMLock hold(fLock);
    return fRunning;
}

void ZtPLEventNotifier::Stop()
{
    bool running = false;
    {
        ZtDMLock hold(fLock);
        // Clearing the callback first means that any signal the loop takes after this point makes
        // no call. A callback the loop has already copied may still run.
        fCallback = nullptr;
        running = fRunning;
    }
    if (running) {
        fStop.Set();
        // The wait is bounded, so Stop returns after 5000 ms even when the loop has not ended.
        fDone.Wait(kStopWaitMs);
    }
}

void ZtPLEventNotifier::Shutdown()
{
    {
        ZtDMLock hold(fLock);
        fClosing = true;
    }
    Stop();
}

bool ZtPLEventNotifier::WaitLoop()
{
    // The wait order stop, 1, 3, 2, 4 sets the priority, because WaitForMultipleObjects reports
    // the lowest signalled index.
    HANDLE list[5] = {static_cast<HANDLE>(fStop.GetHandle()), static_cast<HANDLE>(fEvent1.GetHandle()),
                      static_cast<HANDLE>(fEvent3.GetHandle()), static_cast<HANDLE>(fEvent2.GetHandle()),
                      static_cast<HANDLE>(fEvent4.GetHandle())};
    // Clears signals left from an earlier run. Resetting fDone makes Stop wait for this run's end.
    fStop.Reset();
    fEvent1.Reset();
    fEvent3.Reset();
    fEvent2.Reset();
    fEvent4.Reset();
    fDone.Reset();

    const bool registered =
        fpOwner && fpOwner->RegisterEvents(fStop.GetHandle(), fEvent1.GetHandle(), fEvent2.GetHandle(),
                                           fEvent3.GetHandle(), fEvent4.GetHandle()) == kZtCmdOK;
    bool run = false;
    {
        // Under the lock with Stop's read: either Stop sees the loop
        // running and sets fStop, or the loop sees the shutdown.
        ZtDMLock hold(fLock);
        fRunning = true;
        // When registration failed or Shutdown came first, the loop is skipped. Unregistration,
        // the clearing of fRunning and the setting of fDone still happen.
        run = registered && !fClosing;
    }
    bool result = true;
    while (run) {
        const DWORD which = WaitForMultipleObjects(5, list, FALSE, INFINITE);
        ZtDMEvent* reset = nullptr;
        uint32_t kind = 0;
        bool report = true;
        switch (which) {
        case WAIT_OBJECT_0:
            run = false;
            continue;
        case WAIT_OBJECT_0 + 1:
            reset = &fEvent1;
            kind = kZtPLEventKind1;
            break;
        case WAIT_OBJECT_0 + 2:
            reset = &fEvent3;
            kind = kZtPLEventKind3;
            break;
        case WAIT_OBJECT_0 + 3:
            reset = &fEvent2;
            kind = kZtPLEventKind2;
            break;
        case WAIT_OBJECT_0 + 4:
            reset = &fEvent4;
            report = false;
            break;
        // Covers a failed wait: the loop ends and WaitLoop returns false.
        default:
            run = false;
            result = false;
            continue;
        }
        if (report) {
            ZtPLEventCallback callback = nullptr;
            void* context = nullptr;
            {
                ZtDMLock hold(fLock);
                callback = fCallback;
                context = fContext;
            }
            // The callback runs without fLock, so SetCallback and Stop on other threads are not
            // blocked while it runs.
            if (callback)
                callback(kind, context);
        }
        // Events 1 to 4 are manual-reset; without this reset, the next wait would return at once
        // for the same signal.
        reset->Reset();
    }
    if (fpOwner)
        fpOwner->UnregisterEvents();
    {
        ZtDMLock hold(fLock);
        fRunning = false;
    }
    // Set last, so Stop's wait ends only after the events are unregistered and fRunning is
    // cleared.
    fDone.Set();
    return result;
}
