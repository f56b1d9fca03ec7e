// The real fit's AVX2 kernels against its portable loops: the same bits in every result.
// One changed bit in a fit moves whole channel designs, so nothing here has a tolerance:
// the fits, the kernels' sums and a channel design are compared bit for bit, with the
// portable loops forced by detail::PortableFitKernels. Where the processor has no AVX2
// the kernels never run and the tests skip.
#include "sondrel/correction/detail/fit_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sondrel/correction/channel_steps.h"
#include "sondrel/correction/designchannel.h"
#include "sondrel/correction/detail/ordered_sums.h"
#include "sondrel/correction/invfreqz.h"
#include "sondrel/correction/minimum_phase.h"
#include "sondrel/correction/solvecorrection.h"
#include "sondrel/frame/frame.h"
#include "tests/correction/measurement_pair.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;

#define SKIP_WITHOUT_AVX2()                                                                       \
  if (!detail::avx2_fit_kernels_available())                                                      \
  GTEST_SKIP() << "this build or processor has no AVX2 kernels: the portable loops are the only " \
                  "path, and nothing is to be compared"

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// A fit's outcome: b and a, or the error text it raised.
struct Outcome {
  std::optional<InvfreqzResult> result;
  std::string error;
};

Outcome fit(const Md& g, const Md& w, double nb, double na, const Md& wt, double iter) {
  Outcome o;
  try {
    o.result = invfreqz(g, w, Md(nb), Md(na), wt, Md(iter));
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return o;
}

void expect_same(const Outcome& avx2, const Outcome& portable) {
  ASSERT_EQ(avx2.result.has_value(), portable.result.has_value()) << avx2.error << " / " << portable.error;
  if (!portable.result) {
    EXPECT_EQ(avx2.error, portable.error);
    return;
  }
  EXPECT_TRUE(identical(avx2.result->b, portable.result->b));
  EXPECT_TRUE(identical(avx2.result->a, portable.result->a));
}

// The grid of L frequencies over [0, pi) as a row.
Md grid(index_t L) {
  Md w(1, L);
  for (index_t k = 1; k <= L; ++k) w(k) = pi * static_cast<double>(k - 1) / static_cast<double>(L);
  return w;
}

// The targets a fit meets: a random complex response, the minimum phase of a correction
// (ones with a band boost, as the channel design fits it), and values far out of the plain
// quotients' range, where the general complex division decides bins.
enum class Target { random, minimum_phase, huge, tiny };

Md target(Target kind, index_t L, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  if (kind == Target::minimum_phase && L >= 2) {
    Md m = Md::ones(L, 1);
    for (index_t k = L / 8 + 1; k <= L / 3 + 1; ++k) m(k) = 1.5 + 0.5 * u(rng);
    return MakeMinimumPhase(m);
  }
  const double scale = kind == Target::huge ? 1e305 : kind == Target::tiny ? 1e-303 : 1.0;
  Md g = Md::complex_zeros(L, 1);
  for (index_t k = 0; k < L; ++k) g.cx_data()[k] = cplx(scale * (1.2 + u(rng)), scale * u(rng));
  return g;
}

// Random positive weights with some bins at 0, or none (all ones).
Md weights(index_t L, bool given, std::mt19937_64& rng) {
  if (!given) return Md();
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Md wt(L, 1);
  for (index_t k = 1; k <= L; ++k) wt(k) = u(rng) < 0.05 ? 0.0 : u(rng);
  return wt;
}

TEST(FitKernels, FitsAreBitIdenticalToThePortableLoops) {
  SKIP_WITHOUT_AVX2();
  // Lengths around the kernels' four-bin steps and the tiles of 256 rows (2 L rows per
  // fit), odd ones, and the channel design's 4096.
  const index_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 9, 127, 128, 129, 130, 255, 257, 1001, 4093, 4096};
  const Target targets[] = {Target::random, Target::minimum_phase, Target::huge, Target::tiny};
  std::mt19937_64 rng(2027);
  int compared = 0;
  for (const index_t L : lengths) {
    const Md w = grid(L);
    for (const Target kind : targets) {
      const Md g = target(kind, L, rng);
      const Md wt = weights(L, kind != Target::tiny, rng);
      for (int nb = 0; nb <= 4; ++nb) {
        for (int na = 0; na <= 4; ++na) {
          // The refinement only on a part of the table, to keep the test short; the
          // biquad of the channel design always.
          const double iter = (na == 2 && nb == 2) || (na + nb + L) % 3 == 0 ? 3 : 0;
          SCOPED_TRACE("L " + std::to_string(L) + ", target " + std::to_string(static_cast<int>(kind)) + ", nb " +
                       std::to_string(nb) + ", na " + std::to_string(na) + ", iter " + std::to_string(iter));
          // Either path first: the second reuses what the first kept of the frequencies.
          auto portable_fit = [&] {
            const detail::PortableFitKernels force;
            EXPECT_FALSE(detail::fit_uses_avx2());
            return fit(g, w, nb, na, wt, iter);
          };
          const bool portable_first = compared % 2 == 1;
          Outcome portable = portable_first ? portable_fit() : Outcome{};
          ASSERT_TRUE(detail::fit_uses_avx2());
          const Outcome fast = fit(g, w, nb, na, wt, iter);
          if (!portable_first) portable = portable_fit();
          expect_same(fast, portable);
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 17 * 4 * 25);
}

TEST(FitKernels, NonFiniteTargetsAndWeightsTakeThePortablePathsOutcome) {
  // Infinities and NaN in the target or the weights: the estimate is not finite or the
  // stabilising refuses it; in either case both paths must end alike.
  SKIP_WITHOUT_AVX2();
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const index_t L = 37;
  const Md w = grid(L);
  std::mt19937_64 rng(5);
  struct Case {
    index_t bin;
    double target, weight;
  };
  const Case cases[] = {{0, inf, 1}, {5, nan, 1}, {36, -inf, 1}, {4, 1, inf}, {17, 1, nan}, {3, inf, 0}};
  for (const Case& c : cases) {
    Md g = target(Target::random, L, rng);
    Md wt = weights(L, true, rng);
    g.cx_data()[c.bin] = cplx(c.target, 0.0);
    wt(c.bin + 1) = c.weight;
    SCOPED_TRACE("bin " + std::to_string(c.bin) + ", target " + std::to_string(c.target) + ", weight " +
                 std::to_string(c.weight));
    const Outcome fast = fit(g, w, 2, 2, wt, 3);
    Outcome portable;
    {
      const detail::PortableFitKernels force;
      portable = fit(g, w, 2, 2, wt, 3);
    }
    expect_same(fast, portable);
  }
}

TEST(FitKernels, TileSumsAreTheLibrarysDotProducts) {
  // add_tile's four-lane accumulators against ordered_dot (itself held to the matrix
  // library's dot): every column pair and every column with the right-hand side, over
  // several tiles, with values over many binades, signed zeros and non-finite values.
  SKIP_WITHOUT_AVX2();
  const index_t rows = detail::fit_tile_rows;
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (const index_t n : {1, 2, 3, 5, 7}) {
    for (const index_t count : {index_t(4), index_t(252), rows}) {
      const int tiles = 3;
      std::vector<std::vector<double>> columns(static_cast<std::size_t>(n + 1));
      for (auto& c : columns) {
        c.resize(static_cast<std::size_t>(tiles * count));
        for (double& v : c) v = std::ldexp(mantissa(rng), exponent(rng));
      }
      columns[0][1] = -0.0;
      if (n >= 3) columns[2][5] = std::numeric_limits<double>::infinity();
      if (n >= 5) columns[4][2] = std::numeric_limits<double>::quiet_NaN();
      std::vector<detail::OrderedSum> sums(static_cast<std::size_t>(n * (n + 1) / 2 + n));
      std::vector<double> tile(static_cast<std::size_t>((n + 1) * rows));
      for (int t = 0; t < tiles; ++t) {
        for (index_t c = 0; c <= n; ++c)
          std::memcpy(tile.data() + c * rows, columns[static_cast<std::size_t>(c)].data() + t * count,
                      static_cast<std::size_t>(count) * sizeof(double));
        detail::avx2::add_tile(tile.data(), n, reinterpret_cast<double*>(sums.data()), count);
      }
      auto expect_dot = [&](std::size_t sum, index_t x, index_t y) {
        const double mine = detail::finish_dot(sums[sum], nullptr, nullptr, 0);
        const double library = detail::ordered_dot(columns[static_cast<std::size_t>(x)].data(),
                                                   columns[static_cast<std::size_t>(y)].data(), tiles * count);
        if (std::isnan(library))
          EXPECT_TRUE(std::isnan(mine)) << "columns " << x << ", " << y;
        else
          EXPECT_EQ(bits(mine), bits(library)) << "n " << n << ", rows " << count << ", columns " << x << ", " << y;
      };
      for (index_t k = 0; k < n; ++k) {
        for (index_t l = 0; l <= k; ++l) expect_dot(static_cast<std::size_t>(k * (k + 1) / 2 + l), k, l);
        expect_dot(static_cast<std::size_t>(n * (n + 1) / 2 + k), k, n);
      }
    }
  }
}

TEST(FitKernels, SpecialQuotientsAreLeftForTheGeneralDivision) {
  // A denominator of which |A|^2 leaves the plain range (or is not finite) at one bin makes
  // the kernels answer "not plain", wherever the bin lies among the four lanes or the rest;
  // elsewhere they hold the plain quotients.
  SKIP_WITHOUT_AVX2();
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const index_t L = 11;
  std::vector<double> ar(L, 0.5), ai(L, -0.25), gcr(L, 2.0), gci(L, 1.0), pr(L), pi_(L), qr(L), qi(L), q(L);
  const double specials[][2] = {{1e-101, 0}, {0, 0}, {1e101, 1}, {inf, 0}, {nan, 1}, {1, inf}};
  auto arrays = [&](std::vector<double>& a_r, std::vector<double>& a_i) {
    for (index_t j = 0; j < L; ++j) q[j] = a_r[j] * a_r[j] + a_i[j] * a_i[j];
    detail::FitArrays x;
    x.L = L;
    x.Ar = a_r.data();
    x.Ai = a_i.data();
    x.qA = q.data();
    x.GCr = gcr.data();
    x.GCi = gci.data();
    x.Pr = pr.data();
    x.Pi = pi_.data();
    x.Qr = qr.data();
    x.Qi = qi.data();
    return x;
  };
  EXPECT_TRUE(detail::avx2::jacobian_factors(arrays(ar, ai)));
  for (const auto& s : specials) {
    for (index_t bin : {index_t(0), index_t(3), index_t(8), index_t(10)}) {
      std::vector<double> a_r = ar, a_i = ai;
      a_r[static_cast<std::size_t>(bin)] = s[0];
      a_i[static_cast<std::size_t>(bin)] = s[1];
      EXPECT_FALSE(detail::avx2::jacobian_factors(arrays(a_r, a_i)))
          << "A(" << bin << ") = " << s[0] << " + i " << s[1];
      for (index_t j = 0; j < L; ++j) {
        if (j == bin) continue;
        EXPECT_EQ(bits(pr[j]), bits(0.5 / 0.3125));
        EXPECT_EQ(bits(pi_[j]), bits(0.25 / 0.3125));
      }
    }
  }
}

TEST(FitKernels, TheRealisticPairsChannelDesignIsBitIdentical) {
  // The whole channel design on both channels of the synthesised measurement pair: a
  // thousand fits and more, each of which must give the same bits for the attempts, the
  // sections and the response to come out the same.
  SKIP_WITHOUT_AVX2();
  const test::CorrectionCase pair = test::realistic_case();
  const detail::Corrections p =
      detail::prepare_corrections(pair.ITF, pair.LTF, pair.RTF, pair.f, Md(pair.TransitionF), Md(pair.MaxBoostLF),
                                  Md(pair.MaxBoostHF), pair.w, Md(pair.AveFreq), Md(pair.LFLimit), Md(pair.HFLimit));
  const Md f = transpose(pair.f);
  const Md wt = rdivide(Md(1), f + Md(1));
  struct Side {
    const char* name;
    const Md &correction, &dB;
  } sides[] = {{"L", p.LCorrectionFilter, p.dBLCorrectionFilter}, {"R", p.RCorrectionFilter, p.dBRCorrectionFilter}};
  for (const Side& side : sides) {
    SCOPED_TRACE(std::string("side ") + side.name);
    const double initial = detail::weighted_db_error(side.dB, f, p.Nlow, p.Nhigh);
    auto design = [&](double& maxpole) {
      test::RecordingReporter quiet;
      return DesignChannel(side.correction, side.dB, f, pair.w, wt, Md(static_cast<double>(p.Nlow)),
                           Md(static_cast<double>(p.Nhigh)), Md(pair.FilterOrder), Md(pair.minbiquadvalue),
                           Md(pair.maxbiquadvalue), Md(initial), Md::text(side.name), maxpole);
    };
    double fast_pole = 1, portable_pole = 1;
    const DesignChannelResult fast = design(fast_pole);
    DesignChannelResult portable;
    {
      const detail::PortableFitKernels force;
      portable = design(portable_pole);
    }
    EXPECT_EQ(bits(fast_pole), bits(portable_pole));
    EXPECT_TRUE(identical(fast.AQ, portable.AQ));
    EXPECT_TRUE(identical(fast.BQ, portable.BQ));
    EXPECT_TRUE(identical(fast.K, portable.K));
    EXPECT_TRUE(identical(fast.H, portable.H));
  }
}

}  // namespace
}  // namespace sondrel
