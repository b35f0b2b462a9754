// Kernel.cpp (host only): where the machine keeps the kernel that
// platform_wdm registers (see ztmachine/Kernel.h).
#include "ztmachine/Kernel.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ztm {
namespace {
std::atomic<Kernel*> gKernel{nullptr};
}

Kernel& Kernel::Get()
{
    Kernel* kernel = gKernel.load();
    if (!kernel) {
        fputs("ztm::Kernel::Get: platform_wdm is not loaded\n", stderr);
        abort();
    }
    return *kernel;
}

Kernel* Kernel::Find()
{
    return gKernel.load();
}

void Kernel::Register(Kernel* kernel)
{
    gKernel.store(kernel);
}

}  // namespace ztm
