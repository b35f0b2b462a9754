// MIDIEngine_bench.cpp (host only): the MIDI engine with its device I/O and
// MME ports on the simulated machine.
//  - BM_SysexSend: one sysex message through engine, device I/O, MME output
//    port and winmm to the wire, unchunked and unpaced. The reference is the
//    modelled wire time (0.32 ms a byte): the send returns when the port's
//    done message arrives, so "vs_wire" near 1 means no overhead of our own.
//    "vs_wire" is the mean; p50_over_us and p99_over_us are the time a send
//    takes beyond its wire time, per message, so a busy host's scheduling
//    stalls (the tail) show apart from the typical cost.
//  - BM_InputToRead: a short message handed to the device I/O's input
//    callback until a reader blocked in ReadEvent (what native_WaitForMIDI
//    runs) has it; p50 and p99 in microseconds.
// Build kind `host` (release, no debug hex dumps) for meaningful figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "MIDIEngineBase.h"
#include "ZtMIDIDeviceIO.h"
#include "ztmachine/Machine.h"
#include "ztmachine/midi/MidiClock.h"
#include "ztmachine/midi/MidiPortInfo.h"
#include "ztmachine/midi/MidiPorts.h"

namespace {

class BenchEngine : public MIDIEngineBase {
public:
    void HandleEvent(const MIDIEngineEvent&) override {}
    void HandleSysex(const MIDIEngineEvent&) override {}
};

using Clock = std::chrono::steady_clock;

void BM_SysexSend(benchmark::State& state)
{
    ztm::Machine::Get().Reset();
    ztm::MidiPortInfo info;
    info.name = "Bench Port";
    ztm::MidiPorts::Get().AddPortPair(info, nullptr);
    BenchEngine engine;
    if (ZtFailed(engine.OpenByName(ZtStringEx("Bench Port"), ZtStringEx("Bench Port"))) || ZtFailed(engine.Start())) {
        state.SkipWithError("cannot open the port");
        return;
    }
    const size_t length = size_t(state.range(0));
    std::vector<ZtUINT8> data(length, 0x11);
    data.front() = 0xF0;
    data.back() = 0xF7;
    const double wireUs = double(length) * double(ztm::kMidiByteTimeUs);
    std::vector<double> overUs;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (ZtFailed(engine.SendSysex(data.data(), ZtUINT32(length), 0))) {
            state.SkipWithError("send failed");
            break;
        }
        overUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() - wireUs);
    }
    std::sort(overUs.begin(), overUs.end());
    if (!overUs.empty()) {
        state.counters["p50_over_us"] = overUs[overUs.size() / 2];
        state.counters["p99_over_us"] = overUs[std::min(overUs.size() - 1, overUs.size() * 99 / 100)];
    }
    state.counters["wire_us"] = wireUs;
    state.counters["vs_wire"] = benchmark::Counter(double(state.iterations()) * wireUs * 1e-6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
    engine.Close();
    ztm::Machine::Get().Reset();
}
BENCHMARK(BM_SysexSend)->Arg(16)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InputToRead(benchmark::State& state)
{
    BenchEngine engine;
    ZtMIDIDeviceIO* io = engine.GetDeviceIO();
    std::atomic<int64_t> sentNs{0};
    std::atomic<int> taken{0};
    std::vector<double> latencies;
    latencies.reserve(1 << 16);
    std::thread reader([&] {
        MIDIEngineEvent e;
        while (engine.ReadEvent(e, MIDIEngineBase::kNoWait, true)) {
            const int64_t now = Clock::now().time_since_epoch().count();
            latencies.push_back(double(now - sentNs.load()) / 1000.0);
            taken.fetch_add(1);
        }
    });
    const ZtUINT8 note[3] = {0x90, 0x40, 0x7F};
    int sent = 0;
    for (auto _ : state) {
        sentNs = Clock::now().time_since_epoch().count();
        io->OnEventRx(nullptr, note);
        ++sent;
        while (taken.load() < sent) {
            // The reader is blocked again before the next message goes in.
        }
    }
    engine.Abandon();
    reader.join();
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
}
BENCHMARK(BM_InputToRead)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20000);

}  // namespace
