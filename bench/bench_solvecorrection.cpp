// solvecorrection on a realistic 48 kHz measurement pair (tests/correction/measurement_pair.h:
// FilterOrder 20, boost limits 6 and 3 dB, coefficients in [-2, 2 - 2^-14], band 30 Hz to
// 16 kHz). The goal is a median under 40 ms on one core.
//
// Counters: the attempts and the candidate fits of each channel, and the banks checked.
// "every_attempt" designs every attempt afresh; the default keeps the fits of the
// cascade between attempts and skips an attempt that accepts the same sections as the
// one before (identical results). "order/N" runs the same pair at FilterOrder N: 6,
// where the right channel passes only after thousands of attempts; 20 and 40, where a fit
// should cost no more at 40 than at 20 (the time over the fits); and 80, forty sections
// per attempt.
//
//   build/bench/bench_solvecorrection --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string_view>

#include "sondrel/correction/solvecorrection.h"
#include "sondrel/frame/frame.h"
#include "tests/correction/measurement_pair.h"

namespace {

using sondrel::M;

// The right channel displays every rejected pole radius; the runs keep them off the
// terminal (the default case rejects none).
class Silent : public sondrel::Reporter {
 public:
  void warning(std::string_view) override {}
  void display(std::string_view) override {}
  bool wants_displays() const noexcept override { return false; }
  void trace(std::string_view) override {}
  void debug(std::string_view) override {}
};

void run(benchmark::State& state, bool reuse, double order = 20) {
  sondrel::test::CorrectionCase c = sondrel::test::realistic_case();
  c.FilterOrder = order;
  sondrel::DesignOptions options;
  options.reuse_unchanged_attempts = reuse;
  sondrel::SolveStats stats;
  Silent silent;
  const sondrel::ScopedThreadReporter quiet(silent);
  for (auto _ : state) {
    auto r = sondrel::solvecorrection(c.ITF, c.LTF, c.RTF, c.f, M<double>(c.TransitionF), M<double>(c.MaxBoostLF),
                                      M<double>(c.MaxBoostHF), M<double>(c.FilterOrder), M<double>(c.CornerF), c.w,
                                      M<double>(c.iter), M<double>(c.wMaxGrpDelay), M<double>(c.Fs),
                                      M<double>(c.minbiquadvalue), M<double>(c.maxbiquadvalue), M<double>(c.AveFreq),
                                      M<double>(c.LFLimit), M<double>(c.HFLimit), options, &stats);
    benchmark::DoNotOptimize(r);
  }
  state.counters["left_attempts"] = stats.left.attempts;
  state.counters["right_attempts"] = stats.right.attempts;
  state.counters["left_fits"] = stats.left.fits;
  state.counters["right_fits"] = stats.right.fits;
  state.counters["banks"] = stats.left.banks + stats.right.banks;
}

void BM_solvecorrection(benchmark::State& state) { run(state, true); }
void BM_solvecorrection_every_attempt(benchmark::State& state) { run(state, false); }
void BM_solvecorrection_order(benchmark::State& state) { run(state, true, static_cast<double>(state.range(0))); }

}  // namespace

BENCHMARK(BM_solvecorrection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_solvecorrection_every_attempt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_solvecorrection_order)->Arg(6)->Arg(20)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
