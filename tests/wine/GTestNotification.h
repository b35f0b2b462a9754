// Included before GoogleTest in the Windows builds of the suites: its
// thread start-up gate, which GoogleTest otherwise builds on std::mutex and
// std::condition_variable, which the cross compiler's runtime (win32
// threads) lacks. GTEST_HAS_NOTIFICATION_ tells GoogleTest to use this one.
#ifndef TESTS_WINE_GTESTNOTIFICATION_H
#define TESTS_WINE_GTESTNOTIFICATION_H

#include <atomic>

extern "C" __declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);

namespace testing {
namespace internal {

// Created and notified by the controlling thread; new threads wait on it.
class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { fNotified.store(true); }
    void WaitForNotification()
    {
        while (!fNotified.load())
            Sleep(1);
    }

private:
    std::atomic<bool> fNotified{false};
};

}  // namespace internal
}  // namespace testing

#endif
