// ztoc_datachannel_bench.cpp (host only): the ztoc data channel on the
// simulated kernel and guitar interface.
//  - BM_Throughput: bytes per second from the IN endpoint, in 32-byte
//    completions, into 512-byte blocking reads.
//  - BM_Latency: one 3-byte message from the device to a blocked reader.
// Reference: the interface's IN endpoint moves at most one 32-byte packet
// per 1 ms USB frame as an interrupt endpoint (32000 bytes/s) and a MIDI
// cable 3125 bytes/s; the counters report the measured rate against the
// packet rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "ZtOCTestRig.h"

namespace {

constexpr double kUsbPacketRate = 32000.0;  // Bytes/s: 32 bytes per 1 ms frame.

struct Bench {
    ztoctest::Rig rig;
    std::shared_ptr<ztm::DeviceFile> file;
    Bench()
    {
        rig.PlugGuitar();
        file = rig.Open();
    }
};

// Reads until `total` bytes arrived; false on an error.
bool ReadAll(ztm::DeviceFile& file, size_t total)
{
    std::vector<uint8_t> buffer(512);
    size_t got = 0;
    while (got < total) {
        const auto r = ztoctest::Rig::Ioctl(file, ZtORCADINDEV_IOCTL_READ_DATA, buffer.data(), 512, buffer.data(), 512);
        if (r.error)
            return false;
        got += r.returned;
    }
    return true;
}

void BM_Throughput(benchmark::State& state)
{
    Bench b;
    if (!b.file) {
        state.SkipWithError("no device");
        return;
    }
    const size_t chunk = size_t(state.range(0));  // Below the FIFO's 32767.
    const std::vector<uint8_t> bytes(chunk, 0x42);
    for (auto _ : state) {
        b.rig.Guitar()->PushIn(0x82, bytes);
        if (!ReadAll(*b.file, chunk)) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk));
    state.counters["completions_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(chunk) / 32.0, benchmark::Counter::kIsRate);
    state.counters["x_usb_packet_rate"] =
        benchmark::Counter(double(state.iterations()) * double(chunk) / kUsbPacketRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Throughput)->Arg(512)->Arg(16384)->UseRealTime();

void BM_Latency(benchmark::State& state)
{
    Bench b;
    if (!b.file) {
        state.SkipWithError("no device");
        return;
    }
    const std::vector<uint8_t> message = {0x90, 0x40, 0x7F};
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        b.rig.Guitar()->PushIn(0x82, message);
        if (!ReadAll(*b.file, message.size())) {
            state.SkipWithError("read failed");
            break;
        }
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // One packet every 1 ms frame is the interface's own pace: the
    // fraction of a frame a message spends between device and reader.
    state.counters["usb_frames_per_message"] = benchmark::Counter(totalMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Latency)->UseRealTime();

}  // namespace
