// ztsharedbase.h (host only): what the user-mode headers (platform/win32's
// winnt.h, windef.h) and the kernel headers (platform/wdm's ntdef.h,
// wdm.h) both declare alike: TRUE, FALSE and NULL, the 64-bit integer
// unions and the interlocked operations. Written in the fixed-width types
// both sides' LONG, ULONG, DWORD and LONGLONG are (int32_t, uint32_t,
// int64_t), so it depends on neither side. Plain C: a driver may include
// it inside extern "C" { }.
#pragma once

#include <stdint.h>

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void*)0)
#endif
#endif

typedef union _LARGE_INTEGER {
    struct {
        uint32_t LowPart;
        int32_t HighPart;
    };
    struct {
        uint32_t LowPart;
        int32_t HighPart;
    } u;
    int64_t QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        uint32_t LowPart;
        uint32_t HighPart;
    };
    struct {
        uint32_t LowPart;
        uint32_t HighPart;
    } u;
    uint64_t QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// Interlocked operations: full barriers, as the Windows intrinsics are.
// Each returns what Windows documents: Increment/Decrement the new value,
// Exchange/CompareExchange/ExchangeAdd/Or/And the previous one.
static inline int32_t InterlockedIncrement(int32_t volatile* addend)
{
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
static inline int32_t InterlockedDecrement(int32_t volatile* addend)
{
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
static inline int32_t InterlockedExchange(int32_t volatile* target, int32_t value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
static inline int32_t InterlockedExchangeAdd(int32_t volatile* addend, int32_t value)
{
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
static inline int32_t InterlockedCompareExchange(int32_t volatile* destination, int32_t exchange, int32_t comparand)
{
    __atomic_compare_exchange_n(destination, &comparand, exchange, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
static inline int32_t InterlockedOr(int32_t volatile* target, int32_t value)
{
    return __atomic_fetch_or(target, value, __ATOMIC_SEQ_CST);
}
static inline int32_t InterlockedAnd(int32_t volatile* target, int32_t value)
{
    return __atomic_fetch_and(target, value, __ATOMIC_SEQ_CST);
}
static inline int64_t InterlockedIncrement64(int64_t volatile* addend)
{
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
static inline int64_t InterlockedDecrement64(int64_t volatile* addend)
{
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
static inline void* InterlockedExchangePointer(void* volatile* target, void* value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
static inline void* InterlockedCompareExchangePointer(void* volatile* destination, void* exchange, void* comparand)
{
    __atomic_compare_exchange_n(destination, &comparand, exchange, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
