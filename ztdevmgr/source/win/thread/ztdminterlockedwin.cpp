// Interlocked counters of the device manager library (Win32 caller; user
// mode, both builds).

#include "ztdminterlocked.h"

#include <windows.h>

namespace {

volatile LONG* AsLong(volatile int32_t* value)
{
    static_assert(sizeof(LONG) == sizeof(int32_t), "32-bit LONG");
    return reinterpret_cast<volatile LONG*>(value);
}

}  // namespace

int32_t ZtDMInterlockedIncrement(volatile int32_t* value)
{
    return int32_t(InterlockedIncrement(AsLong(value)));
}

int32_t ZtDMInterlockedDecrement(volatile int32_t* value)
{
    return int32_t(InterlockedDecrement(AsLong(value)));
}

int32_t ZtDMInterlockedExchange(volatile int32_t* target, int32_t value)
{
    return int32_t(InterlockedExchange(AsLong(target), LONG(value)));
}

int32_t ZtDMInterlockedRead(volatile int32_t* value)
{
    return int32_t(InterlockedCompareExchange(AsLong(value), 0, 0));
}
