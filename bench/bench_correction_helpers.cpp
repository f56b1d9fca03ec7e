// The correction design's per-candidate work: MakeMinimumPhase of a 4096-bin target and
// the program's fit invfreqz(target, w', 2, 2, wt, 2) on the 4096-point grid; polystab,
// which every line-search trial calls, for scale.
// Goal: OneCandidateSection under 310 us. The minimum phase is near its floor (two real
// 8192-point transforms and 4097 sines and cosines; the logarithm is skipped where the
// target is exactly 1). The fit forms its normal equations without the explicit 8192-by-5
// design matrix but with exactly its operations and the matrix library's summation order
// (the fits are ill-conditioned and a change of their rounding changes the designs): what
// remains is the 20 sums of 8192 products per normal-equation pass (three per fit), the
// element-wise rows, and about four evaluations with two divisions per frequency. Where the
// processor has AVX2 these loops run four bins per instruction (the same bits: see
// sondrel/correction/detail/fit_kernels.h); the portable build's figures are those of two
// bins per instruction. The minimum phase writes its sines and cosines straight into a
// buffer and makes the bins in a second pass (no stall after each sine-cosine call).
#include <benchmark/benchmark.h>

#include <cmath>

#include "sondrel/correction/invfreqz.h"
#include "sondrel/correction/minimum_phase.h"
#include "sondrel/correction/polystab.h"
#include "sondrel/frame/frame.h"

namespace {

using sondrel::index_t;
using sondrel::Md;

constexpr index_t bins = 4096;

// A correction target as the channel design builds it: ones with one band holding a
// boost, at fs = 44100.
Md band_target() {
  Md target = Md::ones(bins, 1);
  for (index_t k = 60; k <= 400; ++k) target(k) = 1 + 0.9 * std::sin(sondrel::pi * static_cast<double>(k - 60) / 340);
  return target;
}

Md grid_row() {
  Md w(1, bins);
  for (index_t k = 1; k <= bins; ++k) w(k) = sondrel::pi * static_cast<double>(k - 1) / bins;
  return w;
}

Md weights() {
  Md wt(bins, 1);
  for (index_t k = 1; k <= bins; ++k) wt(k) = 1 / (44100.0 * static_cast<double>(k - 1) / 8192 + 1);
  return wt;
}

void BM_MakeMinimumPhase4096(benchmark::State& state) {
  const Md target = band_target();
  for (auto _ : state) benchmark::DoNotOptimize(sondrel::MakeMinimumPhase(target));
}
BENCHMARK(BM_MakeMinimumPhase4096)->Unit(benchmark::kMicrosecond);

void BM_InvfreqzProgramCall4096(benchmark::State& state) {
  const Md target = sondrel::MakeMinimumPhase(band_target());
  const Md w = grid_row(), wt = weights();
  const Md two(2.0);
  for (auto _ : state) benchmark::DoNotOptimize(sondrel::invfreqz(target, w, two, two, wt, two));
}
BENCHMARK(BM_InvfreqzProgramCall4096)->Unit(benchmark::kMicrosecond);

void BM_OneCandidateSection(benchmark::State& state) {
  const Md target = band_target();
  const Md w = grid_row(), wt = weights();
  const Md two(2.0);
  for (auto _ : state) {
    const Md mp = sondrel::MakeMinimumPhase(target);
    benchmark::DoNotOptimize(sondrel::invfreqz(mp, w, two, two, wt, two));
  }
}
BENCHMARK(BM_OneCandidateSection)->Unit(benchmark::kMicrosecond);

void BM_PolystabBiquad(benchmark::State& state) {
  const Md a = Md::row({1, -2.5, 1});
  for (auto _ : state) benchmark::DoNotOptimize(sondrel::polystab(a));
}
BENCHMARK(BM_PolystabBiquad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
