// Test support for the suites built for Windows (tests/wine): the fresh
// machine each test starts from is the real Windows the process runs on;
// only the message-box records of Machine.h are reset.
#pragma once

#include "ztmachine/Machine.h"

namespace ztm {

inline void ResetAll()
{
    Machine::Get().Reset();
}

}  // namespace ztm
