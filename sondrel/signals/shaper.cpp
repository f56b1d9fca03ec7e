/*
 * Builds four padded stereo signals from a filtered sequence pair, and separately a raised-cosine
 * taper. In shaper the sizes are checked first, the left signals are built next, and the right
 * ones are mirrored from them.
 */
#include "sondrel/signals/shaper.h"

#include "sondrel/frame/budget.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

// A non-negative whole count from a routine input, for sizes.
index_t count_of(const M<double>& v, const char* what) {
  const double x = v.scalar();
  // Written as a negation so that NaN fails too; +Inf passes here and is left to the budget check.
  if (!(x >= 0) || x != std::floor(x)) raise(std::string(what) + " must be a non-negative integer.");
  check_budget("shaper", what, x, static_cast<double>(budget::max_signal_samples), "samples");
  return static_cast<index_t>(x);
}

}  // namespace

ShaperResult shaper(const M<double>& B, const M<double>& A, const M<double>& GolayLength, const M<double>& GolayPair,
                    const M<double>& pad) {
  Routine r("math/shaper", 5, 4);
  const index_t n = count_of(GolayLength, "GolayLength");
  const index_t p = count_of(pad, "pad");
  ShaperResult out;
  r.step(1);
  // The silent channel has n rows, so hcat also enforces that the sequence has GolayLength rows.
  out.LTestSig1 = hcat({filter(B, A, GolayPair.col(1)), zeros(n, 1)});
  r.step(2);
  // With n = 4 and p = 2 this gives 8 rows by 2 columns.
  out.LTestSig1 = vcat({zeros(p, 2), out.LTestSig1, zeros(p, 2)});
  r.step(3);
  out.LTestSig2 = hcat({filter(B, A, GolayPair.col(2)), zeros(n, 1)});
  out.LTestSig2 = vcat({zeros(p, 2), out.LTestSig2, zeros(p, 2)});
  r.step(4);
  // Swapping the two columns moves the sound to the right channel without filtering again.
  out.RTestSig1 = fliplr(out.LTestSig1);
  out.RTestSig2 = fliplr(out.LTestSig2);
  r.step(5);
  return out;
}

M<double> rcos(const M<double>& num) {
  Routine r("math/rcos", 1, 1);
  r.step(1);
  const double steps = num.scalar();
  // Inf makes the step zero and the taper empty: no work to refuse.
  if (std::isfinite(steps)) check_budget("rcos", "num", steps, budget::max_taper_steps, "steps");
  // For num = 4 the range is 0, 0.25, 0.5, 0.75, 1 and the taper about 1, 0.854, 0.5, 0.146, 0.
  M<double> rc = (cos(pi * colon(0, 1 / steps, 1)) + 1) / 2;
  r.step(2);
  disp(rc);
  return rc;
}

}  // namespace sondrel
