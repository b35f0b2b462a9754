// StackTraceTest.cpp (host only): RtlCaptureStackBackTrace returns the
// caller's return addresses, skipping as asked.
#include "PlatformTest.h"

using namespace zttest;

namespace {

class StackTraceTest : public PlatformTest {};

struct Captured {
    PVOID frames[8] = {};
    WORD count = 0;
    void* returnAddress = nullptr;  // This helper's return address.
};

__attribute__((noinline)) void CaptureHere(DWORD skip, Captured* out)
{
    out->count = RtlCaptureStackBackTrace(skip, 8, out->frames, nullptr);
    out->returnAddress = __builtin_return_address(0);
    asm volatile("" ::: "memory");  // Keeps the call above from being a tail call.
}

TEST_F(StackTraceTest, FirstEntryIsInTheCaller_SkipDropsFrames)
{
    Captured all;
    CaptureHere(0, &all);
    ASSERT_GE(all.count, 3);
    // Entry 0 lies in CaptureHere, entry 1 is CaptureHere's own return
    // address into this test.
    EXPECT_EQ(all.returnAddress, all.frames[1]);

    Captured skipped;
    CaptureHere(1, &skipped);
    EXPECT_EQ(skipped.returnAddress, skipped.frames[0]);

    DWORD hash = 0;
    PVOID one[1];
    EXPECT_EQ(1, RtlCaptureStackBackTrace(0, 1, one, &hash));
    EXPECT_EQ(DWORD(reinterpret_cast<uintptr_t>(one[0])), hash);
    EXPECT_EQ(0, RtlCaptureStackBackTrace(0, 0, one, nullptr));
}

}  // namespace
