// FreshMachine.h: the fixture tests of the simulated machine derive from.
// Every test starts from the machine a fresh process finds and leaves it
// that way: ztm::ResetAll runs when the fixture is built, before the
// members and SetUp of the test's own fixture, and again when it is
// destroyed, after them (so a rig member that registers a driver, or a
// TearDown that still checks the kernel, sees the test's own machine).
#pragma once

#include <gtest/gtest.h>

#include "ztmachine/ResetAll.h"

namespace zttest {

template <class Base>
class FreshMachineOf : public Base {
protected:
    FreshMachineOf() { ztm::ResetAll(); }
    ~FreshMachineOf() override { ztm::ResetAll(); }
};

using FreshMachine = FreshMachineOf<::testing::Test>;
// For value-parameterized suites.
template <class T>
using FreshMachineWithParam = FreshMachineOf<::testing::TestWithParam<T>>;

}  // namespace zttest
