// ztmachine/peers/Pci860Driver.h (host only): the maker's older audio
// driver as a simulated peer: the device "\\.\PCI860", opened by path with
// CreateFile (ztmachine/PeerDevices.h) and driven with the device command
// set's I/O controls (ztmachine/peers/DeviceCommandScript.h), whose
// answers, returned counts, failures and event handles the test scripts.
//
// Requests are METHOD_BUFFERED as Windows copies them: one system buffer
// of max(input, output) bytes with the input copied in; the caller's
// output receives min(returned, output) bytes of it, and the returned
// count is the driver's, even when it exceeds the output. Failures:
//   driver removed            ERROR_DEVICE_NOT_CONNECTED (files already open)
//                             ERROR_FILE_NOT_FOUND (CreateFile)
//   scripted failure          the scripted Win32 error
// Every request, failed ones too, is recorded by the script.
//
// Threads: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ztmachine/peers/DeviceCommandScript.h"

namespace ztm {

class Pci860Driver {
public:
    static constexpr const char* kPath = "\\\\.\\PCI860";

    // Installed: the path answers.
    Pci860Driver();
    // Removes the device.
    ~Pci860Driver();
    Pci860Driver(const Pci860Driver&) = delete;
    Pci860Driver& operator=(const Pci860Driver&) = delete;

    void Install();
    // CreateFile fails; files already open fail every request.
    void Remove();
    bool IsInstalled() const;

    DeviceCommandScript& Commands();
    // Files opened since construction, and those still open.
    uint32_t Opens() const;
    uint32_t OpenFiles() const;

    class Core;  // Shared with the open files and the device table.

private:
    std::shared_ptr<Core> fCore;
};

}  // namespace ztm
