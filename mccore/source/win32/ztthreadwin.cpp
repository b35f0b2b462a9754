// ZtThreadManager, ZtThread and ZtSleep (core library, Win32 caller; user
// mode, both builds): the core library's instance of the shared thread
// layer, with its own singleton, id counter and kill guard.

#include "ztthread.h"

#include "ztthreadcorewin.h"

template class ZtThreadManagerCore<ZtThreadManager, ZtThreadManagerTraits>;
template class ZtThreadCore<ZtThreadManager>;

void ZtSleep(ZtUINT32 ms)
{
    Sleep(ms);
}
