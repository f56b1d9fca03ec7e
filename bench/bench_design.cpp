// The typed design() on the built-in simulated room's measured impulse responses at
// 48 kHz with the default settings: the whole design half of a calibration (input, both
// analyses, the target, the solver, and the checks around it). The pair is measured once
// through the simulated room before the timing starts, once with the default method
// ("refined") and once with method = "seed". Goal for the seed: under 15 ms with the two
// channels on two threads (bench_two_channels times the channel pair alone); the refined
// case shows what the refinement adds.
//
//   build/bench/bench_design --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "drivers/simroom/simroom.h"
#include "sondrel/calibration/design.h"
#include "sondrel/calibration/measure.h"

namespace {

const sondrel::Measurement& builtin_measurement() {
  static const sondrel::Measurement m = [] {
    sondrel::simroom::Room room = sondrel::simroom::builtin_room(48000);
    sondrel::simroom::SimRoom device(room, sondrel::simroom::room_settings(room));
    return sondrel::measure(device, sondrel::Settings{});
  }();
  return m;
}

void BM_design_builtin_room(benchmark::State& state) {
  const sondrel::Measurement& m = builtin_measurement();
  const sondrel::Settings settings;
  for (auto _ : state) {
    sondrel::Design d = sondrel::design(m.impulse_responses, m.rate, settings);
    benchmark::DoNotOptimize(d);
  }
}

void BM_design_builtin_room_seed(benchmark::State& state) {
  const sondrel::Measurement& m = builtin_measurement();
  sondrel::Settings settings;
  settings.design.method = sondrel::DesignMethod::seed;
  for (auto _ : state) {
    sondrel::Design d = sondrel::design(m.impulse_responses, m.rate, settings);
    benchmark::DoNotOptimize(d);
  }
}

}  // namespace

BENCHMARK(BM_design_builtin_room)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_design_builtin_room_seed)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
