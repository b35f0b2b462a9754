// ztmachine/ResetAll.h (host only): puts the whole simulated machine back in
// the state a fresh process finds it in.
#pragma once

namespace ztm {

// Resets, in this order:
//   - the kernel (when platform_wdm is loaded): every plugged device is
//     removed, driver registrations, pool statistics, violations and the
//     I/O manager's records are forgotten (Kernel::Reset);
//   - the peer-driven devices (PeerDevices::Reset): the maker's
//     kernel-streaming drivers fail their pending requests, close their
//     links and answer no path any more;
//   - the device tree: every node, the kernel's too, and the notification
//     failure switch (DeviceTree::ForgetAll);
//   - the machine: MIDI ports and their faults, the registry, OS and kernel
//     versions, exports, shell folders, code page, version resources,
//     console, debugger and message-box settings and every record
//     (Machine::Reset).
// Kept, as they live as long as the process: the machine directory and the
// named objects in it, device-tree listeners, drivers whose DriverEntry
// already ran (they stay loaded; a test registers them again), and the
// counters that keep serial numbers and ids unique in the process.
// Call it with no device file open and no MIDI port in use.
void ResetAll();

}  // namespace ztm
