// The support code's failed checks on stderr (benchmarks, helper programs).
#include "CheckReport.h"

#include <cstdio>

namespace zttest {

void ReportCheckFailure(const std::string& what)
{
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
}

}  // namespace zttest
