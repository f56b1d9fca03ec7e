// The channel design with helpers working ahead of the walk (next candidates, the nodes
// after them, several candidates at once) must be the design of one thread: the same
// bank, pole limit and statistics, the same displays, trace lines and warnings in the
// same order, and the same error when the attempts run out (work made ahead and never
// reached is dropped; work that reported something is done again by the walk).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sondrel/correction/designchannel.h"
#include "sondrel/correction/solvecorrection.h"
#include "sondrel/frame/frame.h"
#include "tests/correction/measurement_pair.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using test::identical;
using test::RecordingReporter;

struct Pair {
  detail::Corrections c;
  M<double> f, w, wt;
};

const Pair& realistic_pair() {
  static const Pair p = [] {
    const test::CorrectionCase k = test::realistic_case();
    Pair q;
    q.c = detail::prepare_corrections(k.ITF, k.LTF, k.RTF, k.f, M<double>(k.TransitionF), M<double>(k.MaxBoostLF),
                                      M<double>(k.MaxBoostHF), k.w, M<double>(k.AveFreq), M<double>(k.LFLimit),
                                      M<double>(k.HFLimit));
    q.f = transpose(k.f);
    q.w = k.w;
    q.wt = rdivide(M<double>(1), q.f + M<double>(1));
    return q;
  }();
  return p;
}

double weighted_error(const M<double>& dB, const M<double>& f, index_t lo, index_t hi) {
  double e = 0;
  for (index_t k = lo; k <= hi; ++k) e += std::abs(dB(k)) / (f(k) + 10);
  return e;
}

// Everything a channel design gives back or reports.
struct Outcome {
  std::optional<DesignChannelResult> result;
  std::string error;
  double maxpole = 0;
  ChannelStats stats;
  std::vector<std::string> displays, traces, warnings;
};

struct Case {
  const char* name;
  bool right;
  double order;
  double start;  // the starting pole limit
  bool trace;
  bool unreachable = false;  // an initial error no bank can beat: the attempts run out
  bool warns = false;        // frequencies beyond pi: every fit warns
};

Outcome design(const Case& k, FitsAheadUse use) {
  const Pair& p = realistic_pair();
  const M<double>& corr = k.right ? p.c.RCorrectionFilter : p.c.LCorrectionFilter;
  const M<double>& corr_db = k.right ? p.c.dBRCorrectionFilter : p.c.dBLCorrectionFilter;
  DesignOptions options;
  options.fits_ahead = use;
  // The walk waits for the helpers, so that what they make is used on a loaded machine too.
  options.wait_for_helpers = true;
  // Frequencies a little beyond pi at the top: every fit warns that it aliases them.
  M<double> w = p.w;
  if (k.warns)
    for (index_t j = w.numel() - 7; j <= w.numel(); ++j) w(j) = pi + 1e-3 * static_cast<double>(j - w.numel() + 8);
  Outcome out;
  RecordingReporter rec;
  set_trace(k.trace);
  out.maxpole = k.start;
  try {
    out.result = detail::design_channel(
        corr, corr_db, p.f, w, p.wt, M<double>(static_cast<double>(p.c.Nlow)),
        M<double>(static_cast<double>(p.c.Nhigh)), M<double>(k.order), M<double>(-2), M<double>(2 - 1.0 / 16384),
        M<double>(k.unreachable ? -1.0 : weighted_error(corr_db, p.f, p.c.Nlow, p.c.Nhigh)),
        M<double>::text(k.right ? "R" : "L"), out.maxpole, options, &out.stats);
  } catch (const Error& e) {
    out.error = e.text();
  }
  set_trace(false);
  out.displays = rec.displays;
  out.traces = rec.traces;
  out.warnings = rec.warnings;
  return out;
}

TEST(FitsAhead, TheDesignIsThatOfOneThread) {
  const Case cases[] = {
      // Many nodes take their second and third candidates: the fits made ahead are used.
      {"left channel", false, 20, 1, false},
      // The right channel displays each rejected pole radius and the limit.
      {"right channel under a lower starting limit", true, 20, 0.9993, false},
      // Every routine step of every fit in the trace, in one thread's order.
      {"left channel traced", false, 8, 1, true},
      // The attempts run out, every fitted candidate rejected on the way: the error of the
      // walk wins, fits made ahead and never reached are dropped.
      {"attempts run out", true, 20, 0.002, false, true},
      // Every fit warns: nothing made ahead is used, the walk fits and warns itself.
      {"every fit warns", false, 20, 1, false, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Outcome one = design(k, FitsAheadUse::never);
    const Outcome ahead = design(k, FitsAheadUse::always);
    ASSERT_EQ(one.result.has_value(), ahead.result.has_value());
    if (one.result) {
      EXPECT_TRUE(identical(ahead.result->AQ, one.result->AQ));
      EXPECT_TRUE(identical(ahead.result->BQ, one.result->BQ));
      EXPECT_TRUE(identical(ahead.result->K, one.result->K));
      EXPECT_TRUE(identical(ahead.result->H, one.result->H));
    }
    EXPECT_EQ(ahead.error, one.error);
    EXPECT_EQ(ahead.maxpole, one.maxpole);
    EXPECT_EQ(ahead.stats.attempts, one.stats.attempts);
    EXPECT_EQ(ahead.stats.fits, one.stats.fits);
    EXPECT_EQ(one.stats.fits_made_ahead, 0);
    EXPECT_EQ(ahead.stats.banks, one.stats.banks);
    EXPECT_EQ(ahead.displays, one.displays);
    EXPECT_EQ(ahead.traces, one.traces);
    EXPECT_EQ(ahead.warnings, one.warnings);
  }
}

TEST(FitsAhead, TheCasesExerciseWhatTheyName) {
  // Guards the table above against becoming vacuous: the left channel takes more fits than
  // attempts' first candidates, the lowered limit makes displays, the trace has lines and
  // the last case fails.
  const Outcome left = design({"left", false, 20, 1, false}, FitsAheadUse::always);
  EXPECT_GT(left.stats.fits, 10);
  EXPECT_GT(left.stats.attempts, 1);
  // Beyond its first cascade the walk takes the helpers' work: at least one whole
  // node after a rejected candidate (two fits or more) was made ahead.
  EXPECT_GE(left.stats.fits_made_ahead, 2);
  const Outcome warned = design({"warns", false, 20, 1, false, false, true}, FitsAheadUse::always);
  EXPECT_EQ(warned.stats.fits_made_ahead, 0);
  EXPECT_EQ(static_cast<int>(warned.warnings.size()), warned.stats.fits) << "one warning per fit";
  const Outcome right = design({"right", true, 20, 0.9993, false}, FitsAheadUse::always);
  EXPECT_FALSE(right.displays.empty());
  const Outcome traced = design({"traced", false, 8, 1, true}, FitsAheadUse::always);
  EXPECT_FALSE(traced.traces.empty());
  const Outcome out = design({"run out", true, 20, 0.002, false, true}, FitsAheadUse::always);
  EXPECT_FALSE(out.displays.empty());
  EXPECT_NE(out.error.find("no valid filter for the right channel"), std::string::npos) << out.error;
}

// The bits of a design's bank, as text.
std::string bank_bits(const Outcome& o) {
  if (!o.result) return "no bank: " + o.error;
  std::string text;
  for (const M<double>* x : {&o.result->AQ, &o.result->BQ, &o.result->K, &o.result->H}) {
    const std::size_t n = static_cast<std::size_t>(x->numel()) * (x->is_complex() ? 2 : 1);
    const double* v = x->is_complex() ? reinterpret_cast<const double*>(x->cx_data()) : x->re_data();
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over the values' bits
    for (std::size_t k = 0; k < n; ++k) {
      std::uint64_t b;
      std::memcpy(&b, &v[k], sizeof b);
      h = (h ^ b) * 1099511628211ULL;
    }
    text += std::to_string(h) + " ";
  }
  return text + "fits " + std::to_string(o.stats.fits);
}

const Case readied_case{"left channel", false, 20, 1, false};

// In a fresh process, helpers readied on another grid first (other frequencies and
// weights, as `call` readies them before it has read the design's own), then the design
// with them; its bank's bits go to the standard error.
void design_after_readying_on_another_grid() {
  const Pair& p = realistic_pair();
  detail::warm_fit_helpers(p.f * M<double>(1.1), p.w * M<double>(0.95), DesignOptions{});
  detail::ready_fit_helpers();
  // Time for the readying fits to end before the design (they would otherwise wait in the
  // queue behind it; the comparison holds either way).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Outcome ahead = design(readied_case, FitsAheadUse::always);
  std::fprintf(stderr, "bank %s made ahead %d\n", bank_bits(ahead).c_str(), ahead.stats.fits_made_ahead);
  std::exit(ahead.stats.fits_made_ahead > 0 ? 0 : 1);
}

// Such a design is the design of one thread in a process that readied nothing, bit for bit:
// each helper's first fit of the design makes that grid's tables. The one-thread bank is
// made here and handed to the fresh process (which runs this body again) through the
// environment, so that the fresh process fits nothing before its readying.
TEST(FitsAheadDeathTest, HelpersReadiedOnAnotherGridDesignAsOneThread) {
  const char* const key = "SONDREL_TEST_ONE_THREAD_BANK";
  const char* given = std::getenv(key);
  const std::string expected =
      given ? given : "bank " + bank_bits(design(readied_case, FitsAheadUse::never)) + " made ahead";
  ::setenv(key, expected.c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(design_after_readying_on_another_grid(), ::testing::ExitedWithCode(0), expected);
  ::unsetenv(key);
}

}  // namespace
}  // namespace sondrel
