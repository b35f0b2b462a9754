// ZtDMTMSQ (user mode, both builds).

#include "ztdmtmsq.h"

ZtDMTMSQ::ZtDMTMSQ(ZtDMTMSQCallback callback, void* callbackContext, uint32_t quitMessage)
    : ZtDMThreadedQueue<ZtDMTMSQSTRUCT>(kCapacity, false),
      fCallback(callback),
      fCallbackContext(callbackContext),
      fQuitMessage(quitMessage)
{}

ZtDMTMSQ::~ZtDMTMSQ()
{
    // The worker calls ProcessItem of this class: it must end while this
    // part of the object is still whole.
    StopWorkerOnDestroy();
}

void ZtDMTMSQ::ProcessItem(const ZtDMTMSQSTRUCT& entry)
{
    if (fCallback)
        fCallback(fCallbackContext, entry.message, entry.param1, entry.param2);
    if (entry.message == fQuitMessage)
        RequestStop();
}
