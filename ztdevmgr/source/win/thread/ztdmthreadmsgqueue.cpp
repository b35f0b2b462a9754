// ZtDMThreadMsgQueue (user mode, both builds).

#include "ztdmthreadmsgqueue.h"

#include <ztdmresults.h>

#include <new>

// fQueue stays null until Create succeeds, so before that Start and Post return false and Stop
// returns true.
ZtDMThreadMsgQueue::ZtDMThreadMsgQueue() : fBaseMessage(kBaseMessage), fQueue(nullptr), fQuitMessage(kQuitMessage) {}

ZtDMThreadMsgQueue::~ZtDMThreadMsgQueue()
{
    DeleteQueue();
}

void ZtDMThreadMsgQueue::DeleteQueue()
{
    if (!fQueue)
        return;
    // A worker that already ended after the quit message is not running, so no Stop here; the
    // queue's own destructor then collects it without time-limit.
    if (fQueue->IsRunning())
        fQueue->Stop(ZtDMTMSQ::kWaitForever);
    delete fQueue;
    fQueue = nullptr;
}

bool ZtDMThreadMsgQueue::Create(ZtDMTMSQCallback callback, void* callbackContext)
{
    // A second Create replaces the first queue; when allocation fails fQueue stays null and false
    // is returned.
    DeleteQueue();
    fQueue = new (std::nothrow) ZtDMTMSQ(callback, callbackContext, fQuitMessage);
    return fQueue != nullptr;
}

bool ZtDMThreadMsgQueue::Start()
{
    if (!fQueue)
        return false;
    return !ZtDMFailed(fQueue->Start());
}

bool ZtDMThreadMsgQueue::Post(uint32_t message, uint32_t param1, uint32_t param2)
{
    if (!fQueue || !fQueue->IsRunning())
        return false;
    const ZtDMTMSQSTRUCT entry = {message, param1, param2};
    return fQueue->Push(entry);
}

bool ZtDMThreadMsgQueue::IsRunning()
{
    return fQueue && fQueue->IsRunning();
}

bool ZtDMThreadMsgQueue::Stop(uint32_t timeoutMs)
{
    if (!fQueue || !fQueue->IsRunning())
        return true;
    // A time-out gives false and keeps the worker, which a later Stop or DeleteQueue waits for
    // again.
    return !ZtDMFailed(fQueue->Stop(timeoutMs));
}
