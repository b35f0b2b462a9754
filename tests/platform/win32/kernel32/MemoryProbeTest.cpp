// MemoryProbeTest.cpp (host only): IsBadReadPtr, IsBadWritePtr and
// IsBadCodePtr answer without faulting, page by page.
#include "PlatformTest.h"

#include <sys/mman.h>
#include <unistd.h>

using namespace zttest;

namespace {

class MemoryProbeTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // Four adjacent pages are mapped as one block so their layout is known. Page 3 is then
        // unmapped to leave a hole that nothing else can fill. Page 0 becomes read-only, page 1
        // no-access, and page 2 stays read-write.
        fPage = size_t(sysconf(_SC_PAGESIZE));
        // Pages: read-only, no access, read-write, then a hole (mapped
        // with the rest so that nothing else sits there).
        void* p = mmap(nullptr, 4 * fPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, p);
        fBase = static_cast<char*>(p);
        ASSERT_EQ(0, munmap(fBase + 3 * fPage, fPage));
        ASSERT_EQ(0, mprotect(fBase, fPage, PROT_READ));
        ASSERT_EQ(0, mprotect(fBase + fPage, fPage, PROT_NONE));
    }
    void TearDown() override
    {
        // Only three pages are unmapped, because page 3 was already unmapped in SetUp.
        munmap(fBase, 3 * fPage);
        PlatformTest::TearDown();
    }

    size_t fPage = 0;
    char* fBase = nullptr;
};

void SomeCode() {}

TEST_F(MemoryProbeTest, Probes_FollowPageRights)
{
    char* readOnly = fBase;
    char* noAccess = fBase + fPage;
    char* readWrite = fBase + 2 * fPage;
    char onStack[64];
    // A range is bad if any byte in it lacks the right, so a range that runs 4 bytes past a good
    // page into no-access memory or the hole is bad. A size of 0 is never bad, even at null or on
    // the no-access page. A size of ~0 from readWrite wraps around the address space and is bad.
    const struct {
        const char* what;
        void* p;
        UINT_PTR size;
        BOOL badRead;
        BOOL badWrite;
    } cases[] = {
        {"read-only page", readOnly, fPage, FALSE, TRUE},
        {"no-access page", noAccess, 1, TRUE, TRUE},
        {"read-write page", readWrite, fPage, FALSE, FALSE},
        {"the caller's stack", onStack, sizeof(onStack), FALSE, FALSE},
        {"read-only running into no access", readOnly + fPage - 4, 8, TRUE, TRUE},
        {"read-write running into a hole", readWrite + fPage - 4, 8, TRUE, TRUE},
        {"null, 4 bytes", nullptr, 4, TRUE, TRUE},
        {"null, 0 bytes", nullptr, 0, FALSE, FALSE},
        {"no access, 0 bytes", noAccess, 0, FALSE, FALSE},
        {"wraps the address space", readWrite, ~UINT_PTR(0), TRUE, TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.badRead, IsBadReadPtr(c.p, c.size));
        EXPECT_EQ(c.badWrite, IsBadWritePtr(c.p, c.size));
    }
}

TEST_F(MemoryProbeTest, IsBadCodePtr_TestsReadAccess)
{
    // Code of this test binary is readable, while null and the no-access page are not.
    EXPECT_FALSE(IsBadCodePtr(reinterpret_cast<FARPROC>(&SomeCode)));
    EXPECT_TRUE(IsBadCodePtr(nullptr));
    EXPECT_TRUE(IsBadCodePtr(reinterpret_cast<FARPROC>(fBase + fPage)));
}

}  // namespace
