// The core library's synchronisation wrappers in one include (user mode,
// both builds): ZtEvent, ZtCriticalSection (with ZtCriticalSectionLock)
// and ZtSemaphore.

#ifndef ZTSYNC_H
#define ZTSYNC_H

#include "ztcriticalsection.h"
#include "ztevent.h"
#include "ztsemaphore.h"

#endif  // ZTSYNC_H
