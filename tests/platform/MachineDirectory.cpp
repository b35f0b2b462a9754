// MachineDirectory.cpp (host only): a private machine directory for this
// test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Named objects that span processes live in the machine directory; give
// this run its own, so parallel runs cannot meet. Runs before main, i.e.
// before anything creates the machine.
// Removed when the run ends (only the directory this process made).
class MachineDirectory : public ::testing::Environment {
public:
    MachineDirectory()
    {
        if (!getenv("ZT_MACHINE_DIR")) {
            char dir[] = "/tmp/zt-platform-tests-XXXXXX";
            if (mkdtemp(dir)) {
                setenv("ZT_MACHINE_DIR", dir, 1);
                fMade = dir;
            }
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
