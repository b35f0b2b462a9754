// CheckReport.h (host only, tests and benchmarks): how the support code
// reports a failed check of its own (a missing native, a pending Java
// exception) without depending on GoogleTest. Each program links one
// definition: zt_test_checks_gtest makes it a non-fatal GoogleTest failure
// (every zt_add_gtest program links it), zt_test_checks_stderr prints it
// (benchmarks and helper programs). Either way the caller goes on.
#pragma once

#include <string>

namespace zttest {

void ReportCheckFailure(const std::string& what);

}  // namespace zttest
