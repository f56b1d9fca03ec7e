// The two channels' seed designs (design_channel of the left and the right wanted
// correction of the realistic 48 kHz pair, tests/correction/measurement_pair.h) one after
// the other and on two threads (run_two_channels), with the results and events of one
// thread. The goal for a whole in-process design with the channels on two threads is under
// 15 ms; on two threads the pair costs its slower channel, not the sum.
// The designs as shipped let helper threads work ahead of the walk on machines with eight
// hardware threads or more (DesignOptions::fits_ahead, identical results);
// BM_LeftChannelFitsAhead/0 is the left channel without them, /1 with them.
//
//   build/bench/bench_two_channels --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string_view>

#include "sondrel/correction/designchannel.h"
#include "sondrel/correction/solvecorrection.h"
#include "sondrel/frame/detail/two_channels.h"
#include "sondrel/frame/frame.h"
#include "tests/correction/measurement_pair.h"

namespace {

using sondrel::M;

class Silent : public sondrel::Reporter {
 public:
  void warning(std::string_view) override {}
  void display(std::string_view) override {}
  void trace(std::string_view) override {}
  void debug(std::string_view) override {}
  bool wants_displays() const noexcept override { return false; }
};

struct Pair {
  sondrel::detail::Corrections c;
  M<double> f, w, wt;
  double left_initial = 0, right_initial = 0;
};

double weighted_error(const M<double>& dB, const M<double>& f, sondrel::index_t lo, sondrel::index_t hi) {
  double e = 0;
  for (sondrel::index_t k = lo; k <= hi; ++k) e += std::abs(dB(k)) / (f(k) + 10);
  return e;
}

const Pair& realistic_pair() {
  static const Pair p = [] {
    const sondrel::test::CorrectionCase k = sondrel::test::realistic_case();
    Pair q;
    q.c = sondrel::detail::prepare_corrections(k.ITF, k.LTF, k.RTF, k.f, M<double>(k.TransitionF),
                                               M<double>(k.MaxBoostLF), M<double>(k.MaxBoostHF), k.w,
                                               M<double>(k.AveFreq), M<double>(k.LFLimit), M<double>(k.HFLimit));
    q.f = sondrel::transpose(k.f);
    q.w = k.w;
    q.wt = sondrel::rdivide(M<double>(1), q.f + M<double>(1));
    q.left_initial = weighted_error(q.c.dBLCorrectionFilter, q.f, q.c.Nlow, q.c.Nhigh);
    q.right_initial = weighted_error(q.c.dBRCorrectionFilter, q.f, q.c.Nlow, q.c.Nhigh);
    return q;
  }();
  return p;
}

sondrel::DesignChannelResult channel(const Pair& p, bool right) {
  double maxpole = 1;
  return sondrel::DesignChannel(
      right ? p.c.RCorrectionFilter : p.c.LCorrectionFilter, right ? p.c.dBRCorrectionFilter : p.c.dBLCorrectionFilter,
      p.f, p.w, p.wt, M<double>(static_cast<double>(p.c.Nlow)), M<double>(static_cast<double>(p.c.Nhigh)),
      M<double>(20), M<double>(-2), M<double>(2 - 1.0 / 16384), M<double>(right ? p.right_initial : p.left_initial),
      M<double>::text(right ? "R" : "L"), maxpole);
}

void BM_ChannelPairOneThread(benchmark::State& state) {
  const Pair& p = realistic_pair();
  Silent silent;
  const sondrel::ScopedThreadReporter quiet(silent);
  for (auto _ : state) {
    benchmark::DoNotOptimize(channel(p, false));
    benchmark::DoNotOptimize(channel(p, true));
  }
}
BENCHMARK(BM_ChannelPairOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelPairTwoThreads(benchmark::State& state) {
  const Pair& p = realistic_pair();
  Silent silent;
  const sondrel::ScopedThreadReporter quiet(silent);
  for (auto _ : state) {
    auto both = sondrel::detail::run_two_channels([&] { return channel(p, false); }, [&] { return channel(p, true); });
    benchmark::DoNotOptimize(both);
  }
}
BENCHMARK(BM_ChannelPairTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeftChannel(benchmark::State& state) {
  const Pair& p = realistic_pair();
  Silent silent;
  const sondrel::ScopedThreadReporter quiet(silent);
  for (auto _ : state) benchmark::DoNotOptimize(channel(p, false));
}
BENCHMARK(BM_LeftChannel)->Unit(benchmark::kMillisecond);

void BM_RightChannel(benchmark::State& state) {
  const Pair& p = realistic_pair();
  Silent silent;
  const sondrel::ScopedThreadReporter quiet(silent);
  for (auto _ : state) benchmark::DoNotOptimize(channel(p, true));
}
BENCHMARK(BM_RightChannel)->Unit(benchmark::kMillisecond);

// One channel with the helpers working ahead (1) and without them (0): the results are
// identical; the difference is the helpers' gain on this machine.
void BM_LeftChannelFitsAhead(benchmark::State& state) {
  const Pair& p = realistic_pair();
  Silent silent;
  const sondrel::ScopedThreadReporter quiet(silent);
  sondrel::DesignOptions options;
  options.fits_ahead = state.range(0) ? sondrel::FitsAheadUse::always : sondrel::FitsAheadUse::never;
  for (auto _ : state) {
    double maxpole = 1;
    benchmark::DoNotOptimize(sondrel::detail::design_channel(
        p.c.LCorrectionFilter, p.c.dBLCorrectionFilter, p.f, p.w, p.wt, M<double>(static_cast<double>(p.c.Nlow)),
        M<double>(static_cast<double>(p.c.Nhigh)), M<double>(20), M<double>(-2), M<double>(2 - 1.0 / 16384),
        M<double>(p.left_initial), M<double>::text("L"), maxpole, options, nullptr));
  }
}
BENCHMARK(BM_LeftChannelFitsAhead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
