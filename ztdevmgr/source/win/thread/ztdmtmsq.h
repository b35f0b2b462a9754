// ztdmtmsq.h: ZtDMTMSQ, the threaded queue of messages (user mode, both
// builds): three 32-bit words per message, handed in order to a callback
// on the worker thread. A ring of 1024 slots (1023 messages) that never
// blocks: a message posted to a full ring is dropped. The quit message is
// delivered to the callback and then ends the worker; later messages stay
// queued.
//
// Threads: as ZtDMThreadedQueue; the callback runs on the worker thread.
#ifndef ZTDMTMSQ_H
#define ZTDMTMSQ_H

#include <cstdint>

#include "ztdmthreadedqueue.h"

// One message.
struct ZtDMTMSQSTRUCT {
    uint32_t message;
    uint32_t param1;
    uint32_t param2;

    bool operator==(const ZtDMTMSQSTRUCT& other) const
    {
        return message == other.message && param1 == other.param1 && param2 == other.param2;
    }
};

// Called on the worker thread for each message, with the context given to
// the queue.
typedef void (*ZtDMTMSQCallback)(void* context, uint32_t message, uint32_t param1, uint32_t param2);

class ZtDMTMSQ : public ZtDMThreadedQueue<ZtDMTMSQSTRUCT> {
public:
    static const uint32_t kCapacity = 1024;

    // callback may be null (messages are then only taken out); context is
    // borrowed and handed to it; quitMessage ends the worker.
    ZtDMTMSQ(ZtDMTMSQCallback callback, void* callbackContext, uint32_t quitMessage);
    // Stops a worker that was not collected (with the report) before the
    // callback and its context may go.
    ~ZtDMTMSQ() override;

protected:
    // Calls the callback; after the quit message asks the worker to end.
    void ProcessItem(const ZtDMTMSQSTRUCT& entry) override;

private:
    ZtDMTMSQCallback fCallback;  // May be null.
    void* fCallbackContext;      // Borrowed.
    uint32_t fQuitMessage;
};

#endif  // ZTDMTMSQ_H
