// The calibration flow's own steps around the fits, on the built-in simulated room's
// measured pair at 48 kHz with the seed's design: one channel's analysis (rfinder and
// transferfunction), the boost check of a shipped bank (its exact response on the grid and
// the FIR bound), a bank's tail energy after the FIR's taps (ParallelBank::tail_db) and the
// verified analysis of a corrected channel. They are what a design spends beside
// design_channel; the goal they serve is bench_design's (the seed's design under 15 ms with
// two threads).
//
//   build/bench/bench_flow_steps --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "drivers/simroom/simroom.h"
#include "sondrel/calibration/boost_limits.h"
#include "sondrel/calibration/design.h"
#include "sondrel/calibration/detail/design_steps.h"
#include "sondrel/calibration/measure.h"

namespace {

using namespace sondrel;

struct Room {
  Measurement m;
  Settings s;
  Design d;
};

Settings seed_settings() {
  Settings s;
  s.design.method = DesignMethod::seed;
  return s;
}

Measurement builtin_measurement() {
  simroom::Room room = simroom::builtin_room(48000);
  simroom::SimRoom device(room, simroom::room_settings(room));
  return measure(device, Settings{});
}

const Room& builtin() {
  static const Room r = [] {
    Measurement m = builtin_measurement();
    const Settings s = seed_settings();
    Design d = design(m.impulse_responses, m.rate, s);
    return Room{std::move(m), s, std::move(d)};
  }();
  return r;
}

void BM_channel_analysis(benchmark::State& state) {
  const Room& r = builtin();
  const detail::Grid grid = detail::calibration_grid(r.m.rate);
  for (auto _ : state)
    benchmark::DoNotOptimize(detail::analyse_channel(r.d.impulse_responses.left, grid, r.m.rate, r.s, "left"));
}

void BM_boost_check(benchmark::State& state) {
  const Room& r = builtin();
  const BoostLimits limits = boost_limits(r.s.design);
  const auto taps = static_cast<std::size_t>(r.s.exports.fir_taps);
  for (auto _ : state) benchmark::DoNotOptimize(check_boost(r.d.left.bank, r.d.frequencies_hz, limits, taps));
}

void BM_tail_energy(benchmark::State& state) {
  const Room& r = builtin();
  const auto taps = static_cast<std::size_t>(r.s.exports.fir_taps);
  for (auto _ : state) benchmark::DoNotOptimize(r.d.left.bank.tail_db(taps));
}

void BM_verified_analysis(benchmark::State& state) {
  const Room& r = builtin();
  const detail::Grid grid = detail::calibration_grid(r.m.rate);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        detail::verified_analysis(r.d.impulse_responses.left, r.d.left.bank, grid, r.m.rate, r.s, "left"));
}

}  // namespace

BENCHMARK(BM_channel_analysis)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_boost_check)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tail_energy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_verified_analysis)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
