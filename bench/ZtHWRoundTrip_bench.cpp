// ZtHWRoundTrip_bench.cpp (host only): a 3276-byte system-exclusive message
// (the size of a hardware patch image) round trip through a real JVM:
// native_SendSysex -> direct-MIDI service -> ztoc WRITE_DATA -> the
// simulated interface's OUT endpoint -> loopback -> IN endpoint -> the
// service's reader thread and stream parser -> device I/O -> engine queue
// -> native_WaitForMIDI.
//
// Reference: the interface's data endpoints carry 32-byte packets; at one
// packet per 1 ms USB frame a direction moves 32000 bytes/s, so the round
// trip of 3276 bytes needs 2 x 103 packets, 206 ms of frames. The counters
// report the measured round trips against that packet rate.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "JvmHarness.h"
#include "ZtHWJvmSupport.h"

namespace {

constexpr size_t kMessageBytes = 3276;
constexpr size_t kPacketBytes = 32;
constexpr double kPacketsPerSecond = 1000.0;  // One per 1 ms frame.

struct World {
    std::unique_ptr<zthwtest::Natives> natives;
    std::shared_ptr<ztm::GuitarUsbInterface> usb;
    jint engine = 0;
    bool ready = false;

    World()
    {
        // -Xcheck:jni's checks would be measured with the natives.
        zttest::SetCheckJni(false);
        zttest::LoadNativeLibrary(TESSAMIR_LIB);
        natives = std::make_unique<zthwtest::Natives>();
        zthwtest::WireDriver();
        usb = zthwtest::PlugInterface();
        if (!usb)
            return;
        usb->SetLoopback(true);
        natives->StaticInit(1);
        engine = natives->Create();
        natives->SetSysexChunkSize(engine, 0);  // The whole message in one send.
        ready = natives->OpenZtHW(engine, 0);
    }
};

World& TheWorld()
{
    static World* world = new World;  // Lives to the end of the process.
    return *world;
}

void BM_SysexRoundTrip3276(benchmark::State& state)
{
    World& w = TheWorld();
    if (!w.ready) {
        state.SkipWithError("the interface did not open");
        return;
    }
    std::vector<uint8_t> message = {0xF0, 0x00, 0x01, 0x0C, 0x07, 0x05, 0x01};
    while (message.size() < kMessageBytes - 1)
        message.push_back(uint8_t(message.size() & 0x7F));
    message.push_back(0xF7);

    for (auto _ : state) {
        w.natives->SendSysex(w.engine, message);
        bool got = false;
        const std::vector<uint8_t> back = w.natives->WaitForMIDI(w.engine, 10000, &got);
        if (!got || back != message) {
            state.SkipWithError("the message did not come back whole");
            return;
        }
    }
    const double packets = 2.0 * double((kMessageBytes + kPacketBytes - 1) / kPacketBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMessageBytes) * 2);
    state.counters["packets_per_trip"] = packets;
    state.counters["packet_rate_trip_ms"] = packets / kPacketsPerSecond * 1000.0;
    // Round trips per second over what the packet rate allows (above 1:
    // the simulation is faster than the real bus would be).
    state.counters["x_packet_rate"] =
        benchmark::Counter(double(state.iterations()) * (packets / kPacketsPerSecond), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SysexRoundTrip3276)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
