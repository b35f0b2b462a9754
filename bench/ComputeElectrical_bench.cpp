// The electrical pickup model of the pickup response block: time per
// ComputeElectrical call, circuit evaluations per call and time per
// evaluation, for one pickup, two in series and two in parallel, with the
// logarithmic and the linear volume taper, and for the circuits the
// engine's builder hands the model in its cases (host only). The call runs
// on the editor's thread inside the patch build, so its time is the
// model's share of a build.

#include <benchmark/benchmark.h>

#include <string>

#include "HCECircuit.h"
#include "HCEPickupElectrical.h"
#include "ZtHarlixPickupResponse.h"

namespace {

enum Wiring { kOnePickup, kSeries, kParallel };

// Runs ComputeElectrical on a fresh copy of the circuit per iteration (the
// call may change tone_C) and reports the evaluations.
void Measure(benchmark::State& state, const HCEPickupElectrical& first, const HCEPickupElectrical& second,
             const HCECircuit& circuit)
{
    ZtHarlixPickupResponse block;
    for (auto _ : state) {
        HCECircuit c = circuit;
        block.ComputeElectrical(first, second, c);
        benchmark::DoNotOptimize(block.GetToneOffGainTable()[0]);
    }
    const double evaluations = block.GetEvaluationCount();
    state.counters["evals/call"] = evaluations;
    state.counters["evals/s"] = benchmark::Counter(evaluations * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["s/eval"] =
        benchmark::Counter(evaluations * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ComputeElectrical(benchmark::State& state)
{
    const auto wiring = static_cast<Wiring>(state.range(0));
    const int32_t taper = static_cast<int32_t>(state.range(1));

    const HCEPickupElectrical singleCoil = {6000.0, 200e3, 2.5, 100e-12};
    const HCEPickupElectrical humbucker = {8000.0, 300e3, 4.0, 150e-12};
    const HCEPickupElectrical none = {};
    HCECircuit circuit;
    circuit.load_c = 470e-12;
    circuit.load_r = 1e6;
    circuit.tone_R = 250e3;
    circuit.vol_R = 250e3;
    circuit.tone_C = 22e-9;
    circuit.taper = taper;
    circuit.series = wiring == kSeries;

    Measure(state, singleCoil, wiring == kOnePickup ? none : humbucker, circuit);
    state.SetLabel(std::string(wiring == kOnePickup ? "one pickup"
                               : wiring == kSeries  ? "two in series"
                                                    : "two in parallel") +
                   (taper == 1 ? ", log taper" : ", linear taper"));
}

BENCHMARK(BM_ComputeElectrical)
    ->ArgNames({"wiring", "taper"})
    ->ArgsProduct({{kOnePickup, kSeries, kParallel}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The records the builder makes for the engine's cases: two hot humbuckers
// in series (linear taper), the same in parallel (logarithmic taper), and
// the bright single coil alone.
enum EngineCase { kHumbuckersSeries, kHumbuckersParallel, kSinglePickup };

void BM_ComputeElectricalEngineCase(benchmark::State& state)
{
    const auto which = static_cast<EngineCase>(state.range(0));
    const HCEPickupElectrical humbucker = {14200.0, 95000.0, 7.8, 2.3e-10};
    const HCEPickupElectrical singleCoil = {5800.0, 180000.0, 2.4, 1.1e-10};
    const HCEPickupElectrical none = {};
    HCECircuit circuit;
    circuit.load_c = static_cast<double>(350e-12f);
    circuit.load_r = 1e6;
    circuit.tone_R = 5e5;
    circuit.vol_R = 5e5;
    circuit.tone_C = static_cast<double>(1e-6f);
    circuit.taper = which == kHumbuckersParallel ? 1 : 0;
    circuit.series = which == kHumbuckersSeries;

    Measure(state, which == kSinglePickup ? singleCoil : humbucker, which == kSinglePickup ? none : humbucker, circuit);
    state.SetLabel(which == kHumbuckersSeries     ? "engine: humbuckers in series"
                   : which == kHumbuckersParallel ? "engine: humbuckers in parallel"
                                                  : "engine: single pickup");
}

BENCHMARK(BM_ComputeElectricalEngineCase)
    ->ArgName("case")
    ->DenseRange(kHumbuckersSeries, kSinglePickup)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
