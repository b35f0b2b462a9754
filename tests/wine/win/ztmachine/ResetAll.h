// Test support for the suites built for Windows (tests/wine): the fresh
// machine each test starts from is the real Windows the process runs on;
// the message-box records of Machine.h are reset and the keys the tests
// write under the maker's name are deleted.
#pragma once

#include "ztmachine/Machine.h"

namespace ztm {

inline void ResetAll()
{
    Machine& machine = Machine::Get();
    machine.Reset();
    machine.RegistryDeleteKey("HKCU\\Software\\Zantro");
    machine.RegistryDeleteKey("HKLM\\SOFTWARE\\Zantro");
}

}  // namespace ztm
