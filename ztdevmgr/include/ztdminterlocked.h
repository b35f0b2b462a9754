// ztdminterlocked.h: interlocked 32-bit counters of the device manager
// library (both builds), so that headers with counters need no
// <windows.h>. Each is one InterlockedIncrement/Decrement/Exchange.
//
// Threads: any thread; full barriers, as the Win32 calls are.
#ifndef ZTDMINTERLOCKED_H
#define ZTDMINTERLOCKED_H

#include <cstdint>

// Return the new value.
int32_t ZtDMInterlockedIncrement(int32_t* value);
int32_t ZtDMInterlockedDecrement(int32_t* value);
// Stores value; returns the old one.
int32_t ZtDMInterlockedExchange(int32_t* target, int32_t value);
// Reads with a full barrier.
int32_t ZtDMInterlockedRead(int32_t* value);

#endif  // ZTDMINTERLOCKED_H
