// MachineDirectory.cpp (host only): a private machine directory for this
// test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Named objects that span processes live in the machine directory; give
// this process its own, so that neither another test process of the same
// run (inside that run's directory, $ZT_MACHINE_DIR) nor another run can
// meet it. Runs before main, i.e. before anything creates the machine.
// Removed when the process ends (only the directory this process made).
class MachineDirectory : public ::testing::Environment {
public:
    MachineDirectory()
    {
        const char* run = getenv("ZT_MACHINE_DIR");
        std::string pattern = std::string(run && *run ? run : "/tmp") + "/zt-platform-tests-XXXXXX";
        if (mkdtemp(pattern.data())) {
            setenv("ZT_MACHINE_DIR", pattern.c_str(), 1);
            fMade = pattern;
        }
    }
    void TearDown() override
    {
        if (!fMade.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(fMade, ignored);
        }
    }

private:
    std::string fMade;
};

::testing::Environment* const gMachineDirectory = ::testing::AddGlobalTestEnvironment(new MachineDirectory);

}  // namespace
