// UserObjects.cpp (host only): where the machine keeps the process objects
// that platform_win32 registers (see ztmachine/UserObjects.h).
#include "ztmachine/UserObjects.h"

#include <atomic>

namespace ztm {
namespace {
std::atomic<UserObjects*> gObjects{nullptr};
}

UserObjects* UserObjects::Find()
{
    return gObjects.load();
}

void UserObjects::Register(UserObjects* objects)
{
    gObjects.store(objects);
}

}  // namespace ztm
