// The response analysis of one channel as the calibration runs it: transferfunction on
// an 8192-sample response at 48 kHz with MaxTime 0.02 s (threshold bin 71, so 69 longer
// gates) and IdealTF on the 4096-bin grid. For scale: one 8192-point real transform,
// the least that transferfunction has to do, and the longer gates done as the steps
// read, one full transform per gate (what the single-bin sums replace).
// Goal: IdealTF4096 under 150 us (it was 750 us, then 510 us). What has to stay, to
// give the same numbers: per bin one sine and cosine, one power (the shelf curve of
// BM_IdealTF4096; the default flat curve of BM_IdealTF4096FlatCurve takes it once), the
// magnitude's hypot, the four polynomial values and two complex divisions (written out
// inline). BM_IdealTFFloor times the three library calls alone on the same 4096 bins:
// that floor is above the goal on the shelf curve for one thread. On machines with 8
// hardware threads or more the bins are shared out among the caller and up to three
// helper threads (detail::run_parts); elsewhere one thread forms them all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "sondrel/analysis/hanning.h"
#include "sondrel/analysis/idealtf.h"
#include "sondrel/analysis/transferfunction.h"
#include "sondrel/frame/frame.h"

namespace {

using sondrel::index_t;
using sondrel::Md;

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

// Steps 6.1 to 6.4 with a full real transform of each of the 69 gated responses.
void BM_LongerGatesByFullTransforms(benchmark::State& state) {
  const Md ir = response(), f = grid();
  const index_t xmin = 265;
  const Md Impulse = sondrel::vcat({Md::zeros(xmin - 1, 1), ir(sondrel::span(xmin, N))});
  for (auto _ : state) {
    sondrel::cplx sum = 0;
    for (index_t J = 70; J >= 2; --J) {
      const double X = std::min(std::round(Fs * 1.8 / (f(J) * 0.22)), static_cast<double>(N - 1 - xmin));
      const auto x = static_cast<index_t>(X);
      sondrel::set_argcounts(1, 1);
      const Md half = sondrel::hanning(2 * X)(sondrel::span(x + 1, 2 * x));
      const Md win = sondrel::vcat({Md::ones(xmin, 1), half, Md::zeros(N - x - xmin, 1)});
      const Md gated = sondrel::times(Impulse, win);
      sum += sondrel::fft(gated, N).z(J);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_LongerGatesByFullTransforms)->Unit(benchmark::kMicrosecond);

void BM_IdealTF4096(benchmark::State& state) {
  const Md f = grid(), IdealF = Md::row({0, 1000, 24000}), IdealA = Md::row({0, -3, -6});
  for (auto _ : state) {
    Md ITF = sondrel::IdealTF(100, Fs, f, IdealF, IdealA);
    benchmark::DoNotOptimize(ITF.re_data());
  }
}
BENCHMARK(BM_IdealTF4096)->Unit(benchmark::kMicrosecond);

// The calibration's own call: the default curve, flat at 0 dB from 0 Hz to Fs/2.
void BM_IdealTF4096FlatCurve(benchmark::State& state) {
  const Md f = grid(), IdealF = Md::row({0, Fs / 2}), IdealA = Md::row({0, 0});
  for (auto _ : state) {
    Md ITF = sondrel::IdealTF(100, Fs, f, IdealF, IdealA);
    benchmark::DoNotOptimize(ITF.re_data());
  }
}
BENCHMARK(BM_IdealTF4096FlatCurve)->Unit(benchmark::kMicrosecond);

// The library calls IdealTF cannot leave out, alone: per bin of the grid the sine and
// cosine of w, the power of the shelf curve's level and the hypot of the magnitude, each
// call in its own pass over the bins (as IdealTF makes them, so that they overlap).
void BM_IdealTFFloor(benchmark::State& state) {
  const Md f = grid();
  const double* q = f.re_data();
  const std::size_t n = static_cast<std::size_t>(f.numel());
  std::vector<double> sn(n), cs(n), gain(n), out(n);
  for (auto _ : state) {
    for (std::size_t k = 0; k < n; ++k) sondrel::sin_cos(2 * sondrel::pi * q[k] / Fs, sn[k], cs[k]);
    for (std::size_t k = 0; k < n; ++k) gain[k] = std::pow(10.0, (-3 - 3 * (q[k] - 1000) / 23000) / 20);
    for (std::size_t k = 0; k < n; ++k) out[k] = std::abs(sondrel::cplx(cs[k] * gain[k], sn[k] * gain[k]));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IdealTFFloor)->Unit(benchmark::kMicrosecond);

void BM_Transform8192(benchmark::State& state) {
  const Md ir = response();
  for (auto _ : state) {
    const Md out = sondrel::fft(ir, N);
    benchmark::DoNotOptimize(out.re_data());
  }
}
BENCHMARK(BM_Transform8192)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
