// ztdmthreadmsgqueue.h: ZtDMThreadMsgQueue, the owner's handle of a
// message queue with its own worker thread (user mode, both builds): it
// creates, starts, stops and deletes a ZtDMTMSQ, in the manner of a
// window message loop. Messages are three 32-bit words; the callback gets
// them in the order of posting, on the worker thread.
//
// Stop never kills the worker: after a time-out the worker ends as soon as
// its current callback returns, and the next Start, Stop or the destructor
// collects it. The destructor stops a running worker without time-limit
// before the queue goes, so the callback's context must outlive it.
//
// Threads: any thread may Post and IsRunning; Create, Start, Stop and the
// destructor must not run concurrently with each other.
#ifndef ZTDMTHREADMSGQUEUE_H
#define ZTDMTHREADMSGQUEUE_H

#include <cstdint>

#include "ztdmtmsq.h"

class ZtDMThreadMsgQueue {
public:
    static const uint32_t kBaseMessage = 1124;  // WM_USER + 100.
    static const uint32_t kQuitMessage = 18;    // WM_QUIT: delivered, then ends the worker.

    ZtDMThreadMsgQueue();  // No queue yet.
    // When a queue exists: stops its worker without time-limit if it runs,
    // deletes the queue.
    virtual ~ZtDMThreadMsgQueue();

    // Makes a new queue for callback (may be null) and context (borrowed),
    // its worker not started; an existing queue is stopped first (without
    // time-limit) when its worker runs, and deleted. true: a queue exists.
    bool Create(ZtDMTMSQCallback callback, void* callbackContext);
    // Starts the worker; false without a queue or when it cannot start.
    bool Start();
    // Queues a message: false without a queue, when the worker does not
    // run, after a stop was requested (a stop that timed out: the worker
    // takes nothing more) or when the queue is full (the message is lost).
    virtual bool Post(uint32_t message, uint32_t param1, uint32_t param2);
    // false without a queue, else whether its worker runs.
    bool IsRunning();
    // true without a queue or when the worker does not run; else stops it,
    // waiting up to timeoutMs (0xFFFFFFFF: no limit): false when it did not
    // end in time (it is not killed).
    bool Stop(uint32_t timeoutMs);

private:
    ZtDMThreadMsgQueue(const ZtDMThreadMsgQueue&) = delete;
    ZtDMThreadMsgQueue& operator=(const ZtDMThreadMsgQueue&) = delete;

    // Stops a running worker without time-limit and deletes the queue.
    void DeleteQueue();

    uint32_t fBaseMessage;  // kBaseMessage; not read.
    ZtDMTMSQ* fQueue;       // Owned; null until Create.
    uint32_t fQuitMessage;  // Handed to the queue Create makes.
};

#endif  // ZTDMTHREADMSGQUEUE_H
