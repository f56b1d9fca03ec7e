// The minimum-phase spectrum of a half spectrum.
#include "sondrel/correction/minimum_phase.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/frame/frame.h"
#include "tests/correction/correction_support.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near;
using test::near_each;

// Bin k of M stands for w = pi*(k-1)/M.
double bin_frequency(index_t k, index_t M) { return pi * static_cast<double>(k - 1) / static_cast<double>(M); }

Md magnitude_of(const Md& b, const Md& a, index_t M) {
  Md x(M, 1);
  for (index_t k = 1; k <= M; ++k) x(k) = std::abs(test::filter_at(b, a, bin_frequency(k, M)));
  return x;
}

TEST(MakeMinimumPhase, OnesGiveOnes) {
  for (index_t M : {2, 3, 8, 4096}) {
    SCOPED_TRACE("M=" + std::to_string(M));
    const Md out = MakeMinimumPhase(Md::ones(M, 1));
    ASSERT_EQ(out.rows(), M);
    ASSERT_EQ(out.cols(), 1);
    ASSERT_TRUE(out.is_complex());
    // 1e-14: a zero cepstrum through four transforms.
    EXPECT_TRUE(near_each(out, Md::ones(M, 1), 1e-14, 1e-14));
  }
}

// The magnitude of a filter with every zero and pole inside the circle gives the filter
// itself back; one with zeros outside gives the filter with those zeros reflected
// (1 - 2x = 2(1 - x/2) in magnitude). Evaluated directly on the bins.
TEST(MakeMinimumPhase, RecoversTheMinimumPhaseFilterOfAMagnitude) {
  struct Case {
    const char* name;
    Md b, a;    // the filter whose magnitude goes in
    Md mb, ma;  // the minimum-phase filter expected back
  } cases[] = {
      {"minimum phase FIR", Md::row({1, 0.2, -0.15}), Md::row({1}), Md::row({1, 0.2, -0.15}), Md::row({1})},
      {"zero outside reflected", Md::row({1, -2}), Md::row({1}), Md::row({2, -1}), Md::row({1})},
      {"resonance", Md::row({0.5, 0.1}), Md::row({1, -1.2, 0.5}), Md::row({0.5, 0.1}), Md::row({1, -1.2, 0.5})},
  };
  const index_t M = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Md out = MakeMinimumPhase(magnitude_of(c.b, c.a, M));
    Md expected = Md::complex_zeros(M, 1);
    for (index_t k = 1; k <= M; ++k) expected.zref(k) = test::filter_at(c.mb, c.ma, bin_frequency(k, M));
    // Bin 1 is replaced by |bin 2| and the Nyquist bin copies bin M: relative changes of
    // about w(2)^2 = 6e-7 at one bin of 8192 each, which shift the phase of bins at a
    // distance d from them by about that change/(pi d). So 1e-6 for all bins, and 1e-8
    // from 100 bins away (which also covers the cepstrum's aliasing).
    EXPECT_TRUE(near_each(out(span(2, M)), expected(span(2, M)), 1e-6, 1e-12));
    EXPECT_TRUE(near_each(out(span(100, M - 100)), expected(span(100, M - 100)), 1e-8, 1e-12));
    EXPECT_NEAR(std::abs(out.z(1) - expected.z(1)), 0.0, 1e-6 * std::abs(expected.z(1)));
  }
}

// Only the phase changes: |result| equals |input| at bins 2..M and |input bin 2| at bin
// 1, for random magnitudes and several sizes, odd M included; bin 1 is real, as the
// spectrum of a real sequence is at 0 Hz.
TEST(MakeMinimumPhase, KeepsTheMagnitudeAtEverySize) {
  for (index_t M : {2, 5, 64, 1000, 4096}) {
    test::Random rnd(static_cast<std::uint64_t>(M));
    SCOPED_TRACE("M=" + std::to_string(M) + ", " + rnd.seed_text());
    Md x(M, 1);
    for (index_t k = 1; k <= M; ++k) x(k) = rnd.uniform(0.1, 3);
    const Md out = MakeMinimumPhase(x);
    ASSERT_EQ(out.rows(), M);
    Md expected = abs(x);
    expected(1) = x(2);
    // 1e-12: log and exp around the cepstrum, rounding of 2M-point transforms.
    EXPECT_TRUE(near_each(abs(out), expected, 1e-12));
    EXPECT_EQ(out.z(1).imag(), 0.0);
  }
}

TEST(MakeMinimumPhase, UsesOnlyTheMagnitudesOfComplexBins) {
  const index_t M = 256;
  test::Random rnd(7);
  SCOPED_TRACE(rnd.seed_text());
  Md magnitude(M, 1), with_phase = Md::complex_zeros(M, 1);
  for (index_t k = 1; k <= M; ++k) {
    magnitude(k) = rnd.uniform(0.5, 2);
    with_phase.zref(k) = std::polar(magnitude(k), rnd.uniform(-pi, pi));
  }
  // The last bin purely imaginary: its magnitude still counts, it does not become 0.
  with_phase.zref(M) = cplx(0, magnitude(M));
  const Md out = MakeMinimumPhase(with_phase);
  // 1e-13: |a+bi| of the polar values against the magnitudes they were made from.
  EXPECT_TRUE(near_each(out, MakeMinimumPhase(magnitude), 1e-13, 1e-15));
}

TEST(MakeMinimumPhase, SameInputSameBits) {
  const Md x = magnitude_of(Md::row({1, -0.3}), Md::row({1, -0.9, 0.3}), 4096);
  EXPECT_TRUE(identical(MakeMinimumPhase(x), MakeMinimumPhase(x)));
}

TEST(MakeMinimumPhase, BadShapesAreTheMatrixLayersErrors) {
  EXPECT_THROW_HAS(MakeMinimumPhase(Md::row({1, 2, 3})), "Dimensions of matrices being concatenated");
  EXPECT_THROW_HAS(MakeMinimumPhase(Md::ones(3, 2)), "Dimensions of matrices being concatenated");
  EXPECT_THROW_HAS(MakeMinimumPhase(Md(1.0)), "Index exceeds matrix dimensions");
  EXPECT_THROW_HAS(MakeMinimumPhase(Md()), "Index exceeds matrix dimensions");
}

TEST(MakeMinimumPhase, AZeroBinGivesANonFiniteResultWithoutAnError) {
  Md x = Md::ones(16, 1);
  x(5) = 0;
  const Md out = MakeMinimumPhase(x);
  ASSERT_EQ(out.rows(), 16);
  // The zero's log reaches every sample of the cepstrum, so no bin is finite.
  for (index_t k = 1; k <= 16; ++k) EXPECT_FALSE(std::isfinite(out.z(k).real()) && std::isfinite(out.z(k).imag())) << k;
}

}  // namespace
}  // namespace sondrel
