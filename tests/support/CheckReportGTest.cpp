// The support code's failed checks as GoogleTest failures (test programs).
#include "CheckReport.h"

#include <gtest/gtest.h>

namespace zttest {

void ReportCheckFailure(const std::string& what)
{
    ADD_FAILURE() << what;
}

}  // namespace zttest
