// The response analysis of one channel as the calibration runs it: transferfunction on
// an 8192-sample response at 48 kHz with MaxTime 0.02 s (threshold bin 71, so 69 longer
// gates) and IdealTF on the 4096-bin grid. For scale: one 8192-point real transform,
// the least that transferfunction has to do.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "sondrel/analysis/idealtf.h"
#include "sondrel/analysis/transferfunction.h"
#include "sondrel/frame/frame.h"

namespace {

using sondrel::Md;
using sondrel::index_t;

constexpr index_t N = 8192;
constexpr double Fs = 48000;

Md grid() {
  Md f(1, N / 2);
  for (index_t k = 1; k <= N / 2; ++k) f(k) = static_cast<double>(k - 1) * Fs / N;
  return f;
}

// A decaying noise response with its main peak at sample 300.
Md response() {
  std::mt19937 gen(1);
  std::normal_distribution<double> g(0, 1);
  Md x(N, 1);
  for (index_t k = 1; k <= N; ++k) x(k) = 0.05 * g(gen) * std::exp(-static_cast<double>(k) / 800);
  x(300) = 1;
  return x;
}

void BM_TransferFunction8192(benchmark::State& state) {
  const Md ir = response(), f = grid(), none;
  for (auto _ : state) {
    Md TF = sondrel::transferfunction(265, 960, none, 0.02, ir, Fs, none, f, none, none);
    benchmark::DoNotOptimize(TF.re_data());
  }
}
BENCHMARK(BM_TransferFunction8192)->Unit(benchmark::kMicrosecond);

void BM_IdealTF4096(benchmark::State& state) {
  const Md f = grid(), IdealF = Md::row({0, 1000, 24000}), IdealA = Md::row({0, -3, -6});
  for (auto _ : state) {
    Md ITF = sondrel::IdealTF(100, Fs, f, IdealF, IdealA);
    benchmark::DoNotOptimize(ITF.re_data());
  }
}
BENCHMARK(BM_IdealTF4096)->Unit(benchmark::kMicrosecond);

void BM_RealTransform8192(benchmark::State& state) {
  const Md ir = response();
  std::vector<sondrel::cplx> out(N / 2 + 1);
  for (auto _ : state) {
    sondrel::detail::rdft(ir.re_data(), out.data(), N);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RealTransform8192)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
