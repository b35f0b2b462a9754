// DeviceCommandRecords.h (host only): what the guitar-interface controller
// tests read from the simulated drivers' records: the device commands by
// class and command, and how often a text occurs in the debug output.
#pragma once

#include <ztmachine/peers/DeviceCommandScript.h>

#include <string>
#include <vector>

namespace zttest {

// Device commands (I/O control 0x222010) the driver took whose first two
// bytes are cls and cmd (-1: any).
inline std::vector<ztm::DeviceCommandRecord> CommandsOf(const ztm::DeviceCommandScript& script, int cls, int cmd = -1)
{
    std::vector<ztm::DeviceCommandRecord> out;
    for (const auto& r : script.Requests())
        if (r.code == ztm::devcmd::kIoctlCommand && r.input.size() >= 2 && (cls < 0 || r.input[0] == cls) &&
            (cmd < 0 || r.input[1] == cmd))
            out.push_back(r);
    return out;
}

inline size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace zttest
