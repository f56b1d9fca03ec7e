// A cascade of second-order sections turned into a parallel bank.
#include "sondrel/correction/sos2psos.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sondrel/frame/frame.h"
#include "tests/correction/correction_support.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::near_each;

const double frequencies[] = {0.0, 0.3, 1.1, 2.0, 2.9, pi};

// The bank equals the cascade at every test frequency, relative to the size of the
// bank's terms (|K| + sum |Bi/Ai|, which can cancel to a small response). `rel` protects
// the residues, products of 2N factors each.
void expect_same_response(const Md& SOS, const ParallelSections& bank, double rel) {
  for (double w : frequencies) {
    const cplx want = test::cascade_at(SOS, w), got = test::bank_at(bank.A, bank.B, bank.K, w);
    double scale = std::abs(bank.K.scalar());
    for (index_t i = 1; i <= bank.A.rows(); ++i)
      scale += std::abs(test::filter_at(bank.B.row_at(i), bank.A.row_at(i), w));
    EXPECT_LE(std::abs(got - want), rel * scale) << "w=" << w << " got " << got << " want " << want;
  }
}

TEST(Sos2psos, OneSectionIsItsOwnPartialFractions) {
  const Md SOS = Md::row({0.5, 0.2, 0.1, 1, -0.6, 0.25});
  const ParallelSections bank = sos2psos(SOS);
  // Poles 0.3 +- 0.4i; residues of the section at each, summed back over [1 a1 a2].
  const cplx p1(0.3, 0.4), p2(0.3, -0.4);
  auto residue = [](cplx p, cplx other) {
    const cplx x = 1.0 / p;  // z^-1 at the pole
    return (0.5 + 0.2 * x + 0.1 * x * x) / (1.0 - other * x);
  };
  const cplx r1 = residue(p1, p2), r2 = residue(p2, p1);
  EXPECT_TRUE(near_each(bank.A, Md::row({1, -0.6, 0.25}), 1e-15));
  // 1e-12: roots of the section against the closed-form poles.
  EXPECT_TRUE(near_each(bank.B, Md::row({(r1 + r2).real(), (-(r1 * p2 + r2 * p1)).real(), 0}), 1e-12, 1e-14));
  EXPECT_NEAR(bank.K.scalar(), 0.1 / 0.25, 1e-15);
  expect_same_response(SOS, bank, 1e-12);
}

// Random cascades of stable sections, complex and real poles mixed: the bank gives the
// cascade's response, A holds the input denominators re-ordered, B's third column is 0,
// and everything is real.
TEST(Sos2psos, RandomCascadesKeepTheirResponse) {
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    test::Random rnd(seed);
    SCOPED_TRACE(rnd.seed_text());
    const index_t N = 1 + static_cast<index_t>(seed % 5);
    Md SOS(N, 6);
    for (index_t i = 1; i <= N; ++i) {
      const Md a = test::stable_denominator(rnd, rnd.uniform(0, 1) < 0.3);
      for (index_t c = 1; c <= 3; ++c) {
        SOS(i, c) = rnd.uniform(-1.5, 1.5);
        SOS(i, c + 3) = a(c);
      }
    }
    const ParallelSections bank = sos2psos(SOS);
    ASSERT_EQ(bank.A.rows(), N);
    ASSERT_EQ(bank.B.rows(), N);
    EXPECT_FALSE(bank.A.is_complex() || bank.B.is_complex() || bank.K.is_complex());
    for (index_t i = 1; i <= N; ++i) {
      EXPECT_EQ(bank.B(i, 3), 0.0);
      bool found = false;
      for (index_t j = 1; j <= N; ++j) found = found || isequal(bank.A.row_at(i), SOS(Sel(j), span(4, 6)));
      EXPECT_TRUE(found) << "row " << i << " of A is no input denominator";
    }
    // 1e-9: residues of up to ten poles as products of pole ratios.
    expect_same_response(SOS, bank, 1e-9);
  }
}

// Sections ordered by |imag| of their poles, largest first; real-pole sections last, in
// reverse of their input order.
TEST(Sos2psos, SectionsAreOrderedByTheImaginaryPartOfTheirPoles) {
  auto pair = [](double re, double im) { return Md::row({1, -2 * re, re * re + im * im}); };
  auto real_pair = [](double p1, double p2) { return Md::row({1, -(p1 + p2), p1 * p2}); };
  const Md dens[] = {real_pair(0.5, -0.3), pair(0.2, 0.1), real_pair(0.7, 0.1), pair(-0.4, 0.5), pair(0.6, 0.3)};
  Md SOS(5, 6);
  for (index_t i = 1; i <= 5; ++i) {
    SOS.assign(Sel(i), span(1, 3), Md::row({1, 0.1 * static_cast<double>(i), 0.05}));
    SOS.assign(Sel(i), span(4, 6), dens[i - 1]);
  }
  const ParallelSections bank = sos2psos(SOS);
  const int order[] = {4, 5, 2, 3, 1};  // imag 0.5, 0.3, 0.1, then the real ones reversed
  for (index_t i = 1; i <= 5; ++i) EXPECT_TRUE(identical(bank.A.row_at(i), dens[order[i - 1] - 1])) << "row " << i;
  expect_same_response(SOS, bank, 1e-10);
}

// A section whose a0 is not 1: the bank still equals the cascade (the recombined
// numerator carries the section's a0).
TEST(Sos2psos, LeadingDenominatorCoefficientsOtherThanOneAreHonoured) {
  const Md SOS{{1, 0.2, 0.1, 2, -1, 0.5}, {0.7, -0.1, 0.2, 0.5, 0.1, 0.08}};
  const ParallelSections bank = sos2psos(SOS);
  expect_same_response(SOS, bank, 1e-12);
}

TEST(Sos2psos, PolesAtZeroGiveNonFiniteValuesWithoutAnError) {
  const ParallelSections bank = sos2psos(Md::row({1, 0, 0, 1, 0, 0}));
  EXPECT_FALSE(istrue(finite(bank.K)));
  EXPECT_FALSE(istrue(finite(bank.B(Sel(1), span(1, 2)))));
}

TEST(Sos2psos, SectionsWithoutTwoRootsFail) {
  EXPECT_THROW_MSG(
      sos2psos(Md::row({1, 0.2, 0.1, 0, 1, 0.5})),
      "In an assignment A(I) = B, the number of elements in B and I must be the same: 2 positions, a 1x1 value.");
  EXPECT_THROW_MSG(
      sos2psos(Md{{1, 0.2, 0.1, 1, 0.1, 0.2}, {0, 0, 1, 1, 0.1, 0.2}}),
      "In an assignment A(I) = B, the number of elements in B and I must be the same: 2 positions, a 0x1 value.");
  EXPECT_THROW_HAS(sos2psos(Md::row({1, 0.2, 0.1, 1, 0.5})), "Index exceeds matrix dimensions");
}

}  // namespace
}  // namespace sondrel
