// stack.cpp (host only): RtlCaptureStackBackTrace over the unwinder of
// the compiler's runtime.
#include "kernel32_private.h"

#include <unwind.h>

namespace {

struct Walk {
    void** frames;
    int count;
    int max;
};

_Unwind_Reason_Code AddFrame(struct _Unwind_Context* context, void* arg)
{
    Walk* walk = static_cast<Walk*>(arg);
    if (walk->count >= walk->max)
        return _URC_END_OF_STACK;
    const uintptr_t ip = _Unwind_GetIP(context);
    if (!ip)
        return _URC_END_OF_STACK;
    walk->frames[walk->count++] = reinterpret_cast<void*>(ip);
    return _URC_NO_REASON;
}

}  // namespace

// RtlCaptureStackBackTrace (ntdll, exported by kernel32)
// Stores up to FramesToCapture return addresses of the calling thread's
// stack in BackTrace, skipping FramesToSkip frames; the first entry (skip
// 0) is the return address into the function that made this call. Returns
// the number stored; BackTraceHash, when given, receives a sum of them.
// Host only: the walk uses the unwind tables (_Unwind_Backtrace; glibc's
// backtrace is avoided because sanitizers wrap it in a frame of their
// own), not frame pointers, so it also passes through optimised code; at
// most 256 frames (skipped ones included) are looked at.
WORD NTAPI RtlCaptureStackBackTrace(DWORD FramesToSkip, DWORD FramesToCapture, PVOID* BackTrace, PDWORD BackTraceHash)
{
    const DWORD kMaxFrames = 256;
    if (!BackTrace || FramesToCapture == 0 || FramesToSkip >= kMaxFrames - 1)
        return 0;
    void* frames[kMaxFrames];
    // One more than asked: frames[0] is the return address into this
    // function (from _Unwind_Backtrace itself).
    DWORD wanted = 1 + FramesToSkip + FramesToCapture;
    if (wanted > kMaxFrames)
        wanted = kMaxFrames;
    Walk walk{frames, 0, int(wanted)};
    _Unwind_Backtrace(AddFrame, &walk);
    const int got = walk.count;
    DWORD stored = 0;
    DWORD hash = 0;
    for (int i = int(1 + FramesToSkip); i < got && stored < FramesToCapture; ++i) {
        BackTrace[stored++] = frames[i];
        hash += DWORD(reinterpret_cast<uintptr_t>(frames[i]));
    }
    if (BackTraceHash)
        *BackTraceHash = hash;
    return WORD(stored);
}
