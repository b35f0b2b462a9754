// ResetAll.cpp (host only): the whole simulated machine back to a fresh
// process's state.
#include "ztmachine/ResetAll.h"

#include "ztmachine/DeviceTree.h"
#include "ztmachine/Kernel.h"
#include "ztmachine/Shell.h"
#include "ztmachine/Machine.h"
#include "ztmachine/PeerDevices.h"

namespace ztm {

void ResetAll()
{
    // The kernel first: removing its devices still updates the tree and may
    // write debug output, both of which are cleared after it.
    if (Kernel* kernel = Kernel::Find())
        kernel->Reset();
    // The peer-driven devices (kernel-streaming drivers) fail what they
    // hold pending and forget their links before the tree forgets them.
    PeerDevices::Get().Reset();
    DeviceTree::Get().ForgetAll();
    Machine::Get().Reset();
    Shell::Get().Reset();
}

}  // namespace ztm
