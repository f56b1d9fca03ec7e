// The gated, smoothed magnitude response: unit samples, a literal reference with full
// transforms, the smoothing bands, non-finite samples and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sondrel/analysis/hanning.h"
#include "sondrel/analysis/transferfunction.h"
#include "sondrel/frame/frame.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near;
using test::near_each;

constexpr index_t N = 8192;
constexpr double Fs = 48000;

// The calibration grid: f(k) = (k-1)*Fs/8192, a row of 4096.
M<double> grid(index_t n = N, double rate = Fs) {
  return colon(0, static_cast<double>(n / 2 - 1)) * (rate / static_cast<double>(n));
}

M<double> unit_sample(index_t at, index_t n = N) {
  M<double> x = zeros(n, 1);
  x(at) = 1;
  return x;
}

M<double> tf(double xmin, double xmax, double MaxTime, const M<double>& ir, const M<double>& f = grid()) {
  return transferfunction(xmin, xmax, M<double>(), MaxTime, ir, Fs, M<double>(), f, M<double>(), M<double>());
}

// The falling half of hanning(2X) as one column.
M<double> falling(index_t X) {
  set_argcounts(1, 1);
  const M<double> w = hanning(static_cast<double>(2 * X));
  return X == 0 ? zeros(0, 1) : w(span(X + 1, 2 * X));
}

// The routine's steps done literally: a full transform for every longer gate and a
// separate mean for every band.
M<double> reference(index_t xmin, index_t xmax, double MaxTime, const M<double>& ir, double rate, const M<double>& f) {
  const index_t n = ir.numel();
  const M<double> Impulse = vcat({ir(span(1, xmin - 1)) * 0.0, ir(span(xmin, n))});
  M<double> win = vcat({ones(xmin + 35, 1), falling(xmax), zeros(n - xmax - xmin - 35, 1)});
  M<double> TF = fft(times(Impulse, win))(span(1, n / 2));
  const index_t I = static_cast<index_t>(min(abs(f - 1.8 / (MaxTime * 0.22))).index.scalar());
  for (index_t J = I - 1; J >= 2; --J) {
    double X = std::round(rate * 1.8 / (f(J) * 0.22));
    X = std::min(X, static_cast<double>(n - 1 - xmin));
    const index_t x = static_cast<index_t>(X);
    win = vcat({ones(xmin, 1), falling(x), zeros(n - x - xmin, 1)});
    TF.zref(J) = fft(times(Impulse, win)).z(J);
  }
  TF.zref(1) = 0;
  TF = abs(TF);
  M<double> TF2 = TF;
  for (index_t i = 2; i <= 4096; ++i) {
    const index_t s = static_cast<index_t>(std::round(static_cast<double>(i) * std::pow(2.0, -1.0 / 6)));
    const double up = std::round(static_cast<double>(i) * std::pow(2.0, 1.0 / 6));
    const index_t e = std::min<index_t>(static_cast<index_t>(up), 4096);
    TF2(i) = mean(TF(span(s, e))).scalar();
  }
  return TF2;
}

M<double> random_response(unsigned seed, index_t n = N) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0, 1);
  M<double> x(n, 1);
  for (index_t k = 1; k <= n; ++k) x(k) = g(gen) * std::exp(-static_cast<double>(k) / 900.0);
  return x;
}

TEST(TransferFunction, AUnitSampleAtTheWindowStartIsFlat) {
  const M<double> TF = tf(200, 960, 0.02, unit_sample(200));
  ASSERT_EQ(TF.shape(), "4096x1");
  EXPECT_EQ(TF(1), 0.0);
  // 1e-12: sums of unit-modulus twiddles times one sample.
  EXPECT_TRUE(near_each(TF(span(2, 4096)), ones(4095, 1), 1e-12));
}

// Ten samples later the base gate still has weight 1, but each longer gate weights the
// sample by its tenth taper value, slightly below 1; the smoothing spreads that upwards.
TEST(TransferFunction, AUnitSampleTenSamplesLaterMeetsTheLongerGatesTaper) {
  const index_t xmin = 200;
  const M<double> TF = tf(xmin, 960, 0.02, unit_sample(xmin + 10));
  // The threshold 409.09 Hz is bin 71; bins 70 .. 2 come from the longer gates.
  M<double> unsmoothed = ones(4096, 1);
  unsmoothed(1) = 0;
  for (index_t J = 2; J <= 70; ++J) {
    const double X = std::min(std::round(Fs * 1.8 / (grid()(J) * 0.22)), static_cast<double>(N - 1 - xmin));
    unsmoothed(J) = falling(static_cast<index_t>(X))(10);
  }
  // Bin 2 (5.859375 Hz) has the longest gate, capped at 8191 - xmin; its band is bin 2 alone.
  EXPECT_NEAR(TF(2), falling(N - 1 - xmin)(10), 1e-13);
  EXPECT_LT(TF(2), 1.0);
  M<double> expect = unsmoothed;
  for (index_t i = 2; i <= 4096; ++i) {
    const detail::Band b = detail::smoothing_band(i);
    expect(i) = mean(unsmoothed(span(b.Istart, b.Iend))).scalar();
  }
  // 1e-12: single-bin sums of one sample against the closed-form taper values.
  EXPECT_TRUE(near_each(TF, expect, 1e-12, 1e-15));
  EXPECT_LT(TF(76), 1.0);           // band 68 .. 85 holds gate bins
  EXPECT_NEAR(TF(90), 1.0, 1e-12);  // band 80 .. 101 does not
}

// The single-bin sums equal bin J of full transforms: the whole routine against the
// literal steps, for several windows and a response longer than 8192 of odd length.
TEST(TransferFunction, MatchesTheStepsDoneWithFullTransforms) {
  struct Case {
    index_t xmin, xmax, n;
    double MaxTime;
  };
  const Case cases[] = {{2, 960, N, 0.02}, {150, 400, N, 0.01}, {965, 2000, N, 0.05}, {40, 960, 8201, 0.02}};
  unsigned seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE("xmin=" + std::to_string(c.xmin) + " n=" + std::to_string(c.n) + " seed=" + std::to_string(seed));
    const M<double> ir = random_response(seed++, c.n);
    const M<double> f = grid(c.n);
    const M<double> TF = tf(static_cast<double>(c.xmin), static_cast<double>(c.xmax), c.MaxTime, ir, f);
    ASSERT_EQ(TF.numel(), c.n / 2);
    // 1e-12: direct sums against transforms of 8192 points, both to rounding.
    EXPECT_TRUE(near_each(TF, reference(c.xmin, c.xmax, c.MaxTime, ir, Fs, f), 1e-12, 1e-14));
  }
}

TEST(TransferFunction, ASingleBinSumIsBinJOfTheFullTransform) {
  const M<double> real_ir = random_response(5);
  M<double> complex_ir = real_ir;
  complex_ir.make_complex();
  for (index_t k = 1; k <= N; k += 3) complex_ir.zref(k) += cplx(0, 0.5 * real_ir(k));
  struct Case {
    index_t xmin, X, J;
  };
  const Case cases[] = {{2, 8189, 2}, {100, 8091, 9}, {100, 971, 70}, {35, 0, 5}, {300, 1500, 4000}, {10, 20, 8192}};
  for (const M<double>& ir : {real_ir, complex_ir}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("xmin=" + std::to_string(c.xmin) + " X=" + std::to_string(c.X) + " J=" + std::to_string(c.J));
      const M<double> Impulse = vcat({ir(span(1, c.xmin - 1)) * 0.0, ir(span(c.xmin, N))});
      const M<double> win = vcat({ones(c.xmin, 1), falling(c.X), zeros(N - c.X - c.xmin, 1)});
      const cplx full = fft(times(Impulse, win)).z(c.J);
      // 1e-12 of the bin's scale: both sums are rounded to about 1e-15 of it.
      EXPECT_NEAR(std::abs(detail::gate_bin(Impulse, c.xmin, c.X, c.J) - full), 0.0, 1e-12 * (1 + std::abs(full)));
    }
  }
}

// The longer gates' bins are shared out over threads in runs of bins, each run gating the
// response afresh: the routine gives, bit for bit, its own steps with every bin a single
// sum of its own, from a few bins to hundreds, a real and a complex response, and a
// response with a NaN (every sum over all samples).
TEST(TransferFunction, TheLongerGatesInPartsAreEachBinsOwnSumBitForBit) {
  struct Case {
    index_t xmin, xmax;
    double MaxTime;
    bool complex, nan;
  };
  const Case cases[] = {{200, 960, 0.02, false, false},
                        {60, 400, 0.005, false, false},
                        {965, 2000, 0.15, false, false},
                        {120, 960, 0.01, true, false},
                        {200, 960, 0.01, false, true}};
  unsigned seed = 31;
  for (const Case& c : cases) {
    SCOPED_TRACE("MaxTime=" + std::to_string(c.MaxTime) + " complex=" + std::to_string(c.complex) +
                 " nan=" + std::to_string(c.nan));
    M<double> ir = random_response(seed++);
    if (c.complex) {
      const M<double> re = ir;
      ir.make_complex();
      for (index_t k = 1; k <= N; k += 2) ir.zref(k) += cplx(0, 0.25 * re(k));
    }
    if (c.nan) ir(5000) = NAN;
    const M<double> f = grid();
    // The routine's steps with the library's operations, the longer gates bin by bin.
    const double x0 = static_cast<double>(c.xmin), taper = static_cast<double>(c.xmax);
    const M<double> Impulse = vcat({ir(Sel(colon(1, x0 - 1))) * 0.0, ir(Sel(colon(x0, static_cast<double>(N))))});
    set_argcounts(1, 1);
    M<double> win = hanning(2 * M<double>(taper));
    win = win(Sel(colon(taper + 1, 2 * taper)));
    win = vcat({ones(c.xmin + 35, 1), win, zeros(N - c.xmax - c.xmin - 35, 1)});
    const M<double> gated = times(Impulse, win);
    std::vector<cplx> bins(N / 2 + 1);
    if (c.complex) {
      const M<double> all = fft(gated);
      std::copy(all.cx_data(), all.cx_data() + N / 2, bins.begin());
    } else {
      rdft(gated.re_data(), bins.data(), N);
    }
    const index_t I = static_cast<index_t>(min(abs(f - 1.8 / (c.MaxTime * 0.22))).index.scalar());
    for (index_t J = I - 1; J >= 2; --J) {
      const double X = std::min(std::round(Fs * 1.8 / (f(J) * 0.22)), static_cast<double>(N - 1 - c.xmin));
      bins[static_cast<std::size_t>(J - 1)] = detail::gate_bin(Impulse, c.xmin, static_cast<index_t>(X), J);
    }
    bins[0] = 0;
    M<double> magnitude(N / 2, 1);
    for (index_t k = 0; k < N / 2; ++k) magnitude.re_data()[k] = std::abs(bins[static_cast<std::size_t>(k)]);
    M<double> expect(N / 2, 1);
    detail::smooth_bands(magnitude.re_data(), expect.re_data(), N / 2);
    EXPECT_TRUE(identical(tf(x0, taper, c.MaxTime, ir), expect));
  }
}

TEST(TransferFunction, TheSmoothingBands) {
  const std::tuple<index_t, index_t, index_t> bands[] = {{2, 2, 2},         {3, 3, 3},          {4, 4, 4},
                                                         {5, 4, 6},         {10, 9, 11},        {100, 89, 112},
                                                         {1000, 891, 1122}, {3649, 3251, 4096}, {4096, 3649, 4096}};
  for (auto [I, s, e] : bands) {
    const detail::Band b = detail::smoothing_band(I);
    EXPECT_EQ(b.Istart, s) << I;
    EXPECT_EQ(b.Iend, e) << I;
  }
}

// The running sums match separate means to rounding even where a band's sum is tiny
// against the sum of the bins below it, and a non-finite bin reaches only its bands.
TEST(TransferFunction, RunningSumsMatchSeparateMeans) {
  const index_t len = 4100;
  M<double> TF(len, 1);
  for (index_t k = 1; k <= len; ++k)
    TF(k) = std::pow(10.0, 8 - 16 * static_cast<double>(k) / 4096) * (1.5 + std::sin(0.3 * static_cast<double>(k)));
  auto naive = [&](const M<double>& in) {
    M<double> out = in;
    for (index_t i = 2; i <= 4096; ++i) {
      const detail::Band b = detail::smoothing_band(i);
      out(i) = mean(in(span(b.Istart, b.Iend))).scalar();
    }
    return out;
  };
  M<double> TF2(len, 1);
  detail::smooth_bands(TF.re_data(), TF2.re_data(), len);
  // 1e-14 per element: each mean to a few roundings, over 16 decades.
  EXPECT_TRUE(near_each(TF2, naive(TF), 1e-14));
  EXPECT_EQ(TF2(4100), TF(4100));  // above 4096 unsmoothed

  TF(1000) = NAN;
  TF(3000) = INFINITY;
  detail::smooth_bands(TF.re_data(), TF2.re_data(), len);
  const M<double> expect = naive(TF);
  EXPECT_TRUE(near_each(TF2, expect, 1e-14));
  // The bands holding bin 1000 are those of bins 891 .. 1123.
  EXPECT_TRUE(std::isnan(TF2(1000)) && std::isnan(TF2(891)) && std::isnan(TF2(1123)));
  EXPECT_TRUE(std::isfinite(TF2(890)) && std::isfinite(TF2(1124)));
  EXPECT_EQ(TF2(3000), INFINITY);
  EXPECT_TRUE(std::isfinite(TF2(2500)));
}

TEST(TransferFunction, ANoTaperBaseGateEndsAfterXminPlus35) {
  // MaxTime = 1 s puts the threshold below bin 3: no longer gates.
  const M<double> inside = tf(100, 0, 1.0, unit_sample(135));
  const M<double> outside = tf(100, 0, 1.0, unit_sample(136));
  EXPECT_TRUE(near_each(inside(span(2, 4096)), ones(4095, 1), 1e-12));
  EXPECT_TRUE(identical(outside, zeros(4096, 1)));
}

TEST(TransferFunction, ALargeMaxTimeLeavesEveryBinToTheBaseGate) {
  // Ten samples in: weight 1 in the base gate, below 1 in any longer gate.
  const M<double> TF = tf(100, 1000, 1.0, unit_sample(110));
  EXPECT_TRUE(near_each(TF(span(2, 4096)), ones(4095, 1), 1e-12));
}

TEST(TransferFunction, TheUnusedInputsAreNotRead) {
  const M<double> ir = random_response(3);
  const M<double> a = tf(60, 960, 0.02, ir);
  const M<double> b = transferfunction(60, 960, M<double>::text("x"), 0.02, ir, Fs, M<double>{{1, 2}}, grid(), NAN,
                                       M<double>::row({1, 2, 3}));
  EXPECT_TRUE(identical(a, b));
}

TEST(TransferFunction, SamplesBeforeTheWindowStartNeverCountUnlessNotFinite) {
  const M<double> ir = random_response(4);
  const M<double> base = tf(300, 960, 0.02, ir);
  M<double> loud = ir;
  loud(10) = 1e12;
  loud(299) = -3;
  EXPECT_TRUE(identical(tf(300, 960, 0.02, loud), base));

  M<double> nan_early = ir;
  nan_early(10) = NAN;  // 0 * NaN is NaN: every bin of every transform
  const M<double> TF = tf(300, 960, 0.02, nan_early);
  EXPECT_EQ(TF(1), 0.0);
  for (index_t k = 2; k <= 4096; ++k) ASSERT_TRUE(std::isnan(TF(k))) << k;
}

TEST(TransferFunction, AnInfiniteSampleMakesEveryBinButTheFirstNonFinite) {
  for (index_t at : {400, 2000, 8000}) {  // in the base taper, in longer tapers only, past all gates
    M<double> ir = random_response(6);
    ir(at) = INFINITY;
    const M<double> TF = tf(300, 960, 0.02, ir);
    EXPECT_EQ(TF(1), 0.0);
    for (index_t k = 2; k <= 4096; ++k) ASSERT_FALSE(std::isfinite(TF(k))) << "sample " << at << ", bin " << k;
  }
}

TEST(TransferFunction, BadInputsRaiseTheErrorsOfTheOperations) {
  const M<double> ir = random_response(8);
  EXPECT_THROW_HAS(tf(100, 960, 0.02, transpose(ir)), "Dimensions of matrices being concatenated are not consistent");
  EXPECT_THROW_MSG(tf(100, 8058, 0.02, ir), "Matrix dimensions must agree: times of 8192x1 and 8193x1.");
  EXPECT_NO_THROW(tf(100, 8057, 0.02, ir));  // exactly N weights
  EXPECT_THROW_HAS(tf(100, 960, 0.02, ir(span(1, 8190)), grid()), "Index exceeds matrix dimensions");
  EXPECT_THROW_MSG(tf(100, -5, 0.02, ir), "Order cannot be less than zero.");
  M<double> f = grid();
  f(40) = -f(40);
  EXPECT_THROW_MSG(tf(100, 960, 0.02, ir, f), "Order cannot be less than zero.");
  EXPECT_THROW_HAS(tf(0, 960, 0.02, ir), "Subscript indices must be real positive integers");
  EXPECT_THROW_HAS(tf(2.5, 960, 0.02, ir), "Subscript indices must be real positive integers");
  EXPECT_THROW_HAS(tf(NAN, 960, 0.02, ir), "Subscript indices must be real positive integers");
  EXPECT_THROW_HAS(tf(100, 960, 0.02, M<double>()), "Index exceeds matrix dimensions");
  EXPECT_THROW_HAS(tf(1, 960, 0.02, M<double>()), "Matrix dimensions must agree");
}

TEST(TransferFunction, TheIndexErrorOfAShortResponseNamesTheFirstBandPastItsEnd) {
  // N = 8000: 4000 bins; the band of bin 3565, 3176 .. 4002, is the first past them.
  const M<double> ir = random_response(9, 8000);
  EXPECT_THROW_MSG(tf(100, 960, 0.02, ir, grid(8000)),
                   "Index exceeds matrix dimensions: index position 4002 of a 4000x1 value.");
}

}  // namespace
}  // namespace sondrel
