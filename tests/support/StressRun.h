// StressRun.h (host only, tests): what the randomised stress tests share:
// the run's seed, printed so that a failing run can be repeated, and a
// watchdog that ends the process with a message, rather than letting it
// hang, when a call does not return.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zttest {

// The run's seed: ZT_STRESS_SEED when set, otherwise a fresh one. Printed
// at once, so that it is in the output of a run that fails or is ended.
inline uint64_t StressSeed()
{
    uint64_t seed = 0;
    if (const char* given = std::getenv("ZT_STRESS_SEED"))
        seed = std::strtoull(given, nullptr, 0);
    else
        seed = (uint64_t(std::random_device()()) << 32) | std::random_device()();
    std::printf("[ stress   ] seed %llu (ZT_STRESS_SEED=%llu repeats the run)\n", (unsigned long long)seed,
                (unsigned long long)seed);
    std::fflush(stdout);
    return seed;
}

// Watches calls made on several threads: each thread has a slot, marks the
// start and the end of every call, and when one call has not returned
// after the limit the process ends (exit code 3) with the call's name,
// the slot and the seed on stderr.
class CallWatchdog {
public:
    CallWatchdog(size_t slots, uint64_t seed, std::chrono::seconds limit)
        : fSlots(slots), fSeed(seed), fLimitMs(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())
    {
        fThread = std::thread([this] { Watch(); });
    }
    ~CallWatchdog()
    {
        {
            std::lock_guard<std::mutex> hold(fLock);
            fStop = true;
        }
        fWake.notify_all();
        fThread.join();
    }
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    // call: a string literal (kept by pointer).
    void Begin(size_t slot, const char* call)
    {
        fSlots[slot].sinceMs.store(NowMs());
        fSlots[slot].call.store(call);
    }
    void End(size_t slot) { fSlots[slot].call.store(nullptr); }

private:
    struct Slot {
        std::atomic<const char*> call{nullptr};
        std::atomic<int64_t> sinceMs{0};
    };

    static int64_t NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void Watch()
    {
        std::unique_lock<std::mutex> hold(fLock);
        while (!fWake.wait_for(hold, std::chrono::milliseconds(200), [this] { return fStop; })) {
            const int64_t now = NowMs();
            for (size_t i = 0; i < fSlots.size(); ++i) {
                const char* call = fSlots[i].call.load();
                const int64_t since = fSlots[i].sinceMs.load();
                if (call && call == fSlots[i].call.load() && now - since > fLimitMs) {
                    std::fprintf(stderr, "watchdog: %s on thread %zu has not returned after %lld ms (seed %llu)\n",
                                 call, i, (long long)(now - since), (unsigned long long)fSeed);
                    std::fflush(stderr);
                    std::_Exit(3);
                }
            }
        }
    }

    std::vector<Slot> fSlots;
    const uint64_t fSeed;
    const int64_t fLimitMs;
    std::mutex fLock;
    std::condition_variable fWake;
    bool fStop = false;  // Guarded by fLock.
    std::thread fThread;
};

}  // namespace zttest
