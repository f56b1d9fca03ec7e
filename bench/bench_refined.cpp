// The refined design against the seed's and the limit: the time of a design of both
// channels by each method (Google Benchmark), and with --table the table of verified
// distances to the target per room and channel (limit / seed / refined fixed / float and
// the share of the gap from the seed to the limit each closes) on the built-in room and the
// generated rooms of tests/calibration/generated_rooms.h.
//
//   build/bench/bench_refined --table            # the goal table, reproducible run to run
//   build/bench/bench_refined                    # the timings
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/simroom/simroom.h"
#include "sondrel/calibration/design.h"
#include "sondrel/calibration/measure.h"
#include "tests/calibration/generated_rooms.h"
#include "tests/calibration/limit_design.h"

namespace {

using namespace sondrel;

struct Room {
  std::string name;
  ImpulseResponses ir;
  SampleRate rate{48000};
  Settings settings;
};

Settings with_method(Settings s, DesignMethod m, CoefficientFormat f) {
  s.design.method = m;
  s.design.coefficient_format = f;
  return s;
}

// The built-in room as the calibration measures it (the simulated room, its own settings).
Room builtin_room() {
  const simroom::Room room = simroom::builtin_room(48000);
  simroom::SimRoom device(room, simroom::room_settings(room));
  const Settings s;
  const Measurement m = measure(device, s);
  return {"built-in", m.impulse_responses, m.rate, s};
}

std::vector<Room> rooms() {
  std::vector<Room> out{builtin_room()};
  for (unsigned seed : test::generated_room_seeds())
    out.push_back({"generated " + std::to_string(seed), test::generated_room(seed), SampleRate{48000}, Settings{}});
  return out;
}

double share(double seed, double limit, double x) { return seed - limit > 1e-9 ? (seed - x) / (seed - limit) : 1.0; }

int print_table() {
  std::printf("%-14s %-5s %7s %7s %7s %7s %8s %8s  %s\n", "room", "side", "limit", "seed", "fixed", "float", "fixed %",
              "float %", "shipped (fixed, float)");
  double sum_fixed = 0, sum_float = 0;
  int rows = 0;
  // Over the channels where the seed lies above the limit: the shares capped at 100 % (a
  // design past the limit closes the whole gap, no more).
  double capped_fixed = 0, capped_float = 0;
  int gaps = 0;
  bool never_worse = true;
  for (const Room& r : rooms()) {
    const Design seed = design(r.ir, r.rate, with_method(r.settings, DesignMethod::seed, CoefficientFormat::fixed));
    const Design fixed = design(r.ir, r.rate, with_method(r.settings, DesignMethod::refined, CoefficientFormat::fixed));
    const Design flt =
        design(r.ir, r.rate, with_method(r.settings, DesignMethod::refined, CoefficientFormat::floating));
    for (int c = 0; c < 2; ++c) {
      const auto& pick = [c](const Design& d) -> const ChannelDesign& { return c == 0 ? d.left : d.right; };
      const double limit = test::limit_verified_db(seed, r.settings, c);
      const double s = pick(seed).distance.verified_db, x = pick(fixed).distance.verified_db,
                   y = pick(flt).distance.verified_db;
      const double sx = share(s, limit, x), sy = share(s, limit, y);
      sum_fixed += sx;
      sum_float += sy;
      ++rows;
      if (s > limit) {
        capped_fixed += std::min(sx, 1.0);
        capped_float += std::min(sy, 1.0);
        ++gaps;
      }
      never_worse = never_worse && x <= s + 1e-4;
      std::printf("%-14s %-5s %7.4f %7.4f %7.4f %7.4f %7.1f%% %7.1f%%  %s, %s\n", r.name.c_str(),
                  c == 0 ? "left" : "right", limit, s, x, y, 100 * sx, 100 * sy, method_name(pick(fixed).method),
                  method_name(pick(flt).method));
    }
  }
  std::printf("mean share of the gap closed (a seed at or below the limit counts 100 %%): fixed %.1f%%, float %.1f%%\n",
              100 * sum_fixed / rows, 100 * sum_float / rows);
  std::printf("over the %d channels with a gap, each share capped at 100 %%: fixed %.1f%%, float %.1f%%\n", gaps,
              100 * capped_fixed / gaps, 100 * capped_float / gaps);
  std::printf("fixed never worse than the seed: %s\n", never_worse ? "yes" : "no");
  return 0;
}

const Room& bench_room() {
  static const Room r = builtin_room();
  return r;
}

void BM_design_seed(benchmark::State& state) {
  const Room& r = bench_room();
  const Settings s = with_method(r.settings, DesignMethod::seed, CoefficientFormat::fixed);
  for (auto _ : state) benchmark::DoNotOptimize(design(r.ir, r.rate, s));
}
BENCHMARK(BM_design_seed)->Unit(benchmark::kMillisecond);

void BM_design_refined_fixed(benchmark::State& state) {
  const Room& r = bench_room();
  const Settings s = with_method(r.settings, DesignMethod::refined, CoefficientFormat::fixed);
  for (auto _ : state) benchmark::DoNotOptimize(design(r.ir, r.rate, s));
}
BENCHMARK(BM_design_refined_fixed)->Unit(benchmark::kMillisecond);

void BM_design_refined_float(benchmark::State& state) {
  const Room& r = bench_room();
  const Settings s = with_method(r.settings, DesignMethod::refined, CoefficientFormat::floating);
  for (auto _ : state) benchmark::DoNotOptimize(design(r.ir, r.rate, s));
}
BENCHMARK(BM_design_refined_float)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k < argc; ++k)
    if (std::strcmp(argv[k], "--table") == 0) return print_table();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
