// ztpleventnotifier.h: ZtPLEventNotifier, the waiter for the five events
// that the older audio driver signals (user mode, both builds). Its wait
// loop registers the events with the driver through its owner, reports
// each signal to a callback and unregisters them when told to stop.
//
// Event kinds the callback gets: event 1 -> 0, event 3 -> 1, event 2 -> 2;
// event 4 is consumed without a call. Simultaneous signals are taken in
// the order stop, 1, 3, 2, 4.
//
// Threads: WaitLoop runs on the owner's queue worker and calls the
// callback there, without fLock. SetCallback, Stop and Shutdown may come
// from any thread; fLock guards fCallback, fContext, fRunning and
// fClosing.
#ifndef ZTPLEVENTNOTIFIER_H
#define ZTPLEVENTNOTIFIER_H

#include <cstdint>

#include "ztdmcriticalsection.h"
#include "ztdmevent.h"

class ZtPLControl;

typedef void (*ZtPLEventCallback)(uint32_t kind, void* context);

enum : uint32_t {
    kZtPLEventKind1 = 0,  // Event 1.
    kZtPLEventKind3 = 1,  // Event 3.
    kZtPLEventKind2 = 2,  // Event 2.
};

class ZtPLEventNotifier {
public:
    // owner may be null (the loop then registers nothing and ends at once).
    explicit ZtPLEventNotifier(ZtPLControl* owner);
    // Shutdown, then closes the events.
    ~ZtPLEventNotifier();

    bool SetCallback(ZtPLEventCallback callback, void* context);
    // Registers the events, reports signals until stop, unregisters. false
    // when a wait failed.
    bool WaitLoop();
    // Clears the callback; when the loop runs, tells it to leave and waits
    // up to 5000 ms for it.
    void Stop();
    // Stop, and no later WaitLoop runs its loop: for the owner's
    // destruction, which must not race a loop that has yet to begin.
    void Shutdown();
    bool IsRunning();

private:
    ZtPLEventNotifier(const ZtPLEventNotifier&) = delete;
    ZtPLEventNotifier& operator=(const ZtPLEventNotifier&) = delete;

    ZtDMEvent fStop;    // Auto-reset.
    ZtDMEvent fEvent1;  // Manual-reset, set by the driver.
    ZtDMEvent fEvent2;
    ZtDMEvent fEvent3;
    ZtDMEvent fEvent4;
    ZtDMEvent fDone;              // Auto-reset, initially set; set as the loop ends.
    ZtPLControl* fpOwner;         // Borrowed; outlives this.
    ZtDMCriticalSection fLock;    // Guards the four fields below.
    ZtPLEventCallback fCallback;  // Null when none.
    void* fContext;               // Borrowed: the callback's.
    bool fRunning;                // The loop runs.
    bool fClosing;                // Shutdown was called.
};

#endif  // ZTPLEVENTNOTIFIER_H
