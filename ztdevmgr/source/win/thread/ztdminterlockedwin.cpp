// Interlocked counters of the device manager library (Win32 caller; user
// mode, both builds).

#include "ztdminterlocked.h"

#include "ztinterlockedwin.h"

int32_t ZtDMInterlockedIncrement(int32_t* value)
{
    return int32_t(InterlockedIncrement(ZtAsLong(value)));
}

int32_t ZtDMInterlockedDecrement(int32_t* value)
{
    return int32_t(InterlockedDecrement(ZtAsLong(value)));
}

int32_t ZtDMInterlockedExchange(int32_t* target, int32_t value)
{
    return int32_t(InterlockedExchange(ZtAsLong(target), LONG(value)));
}

int32_t ZtDMInterlockedRead(int32_t* value)
{
    return int32_t(ZtInterlockedRead(value));
}
