#include "sondrel/analysis/hanning.h"

#include <cmath>

#include "sondrel/frame/budget.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

CheckOrderResult check_order(const M<double>& n) {
  Routine r("toolbox/signal/private/check_order", 1, 3);
  r.step(1);
  CheckOrderResult out{n, M<double>(), M<double>(0.0)};
  if (!n.isempty()) {
    const double v = n.scalar();
    r.step(2);
    if (v < 0) raise("Order cannot be less than zero.");
    // NaN and +Inf are no length at all; refuse them before any window is sized.
    if (!std::isfinite(v)) raise("Order must be finite.");
    r.step(3);
    if (v != std::floor(v)) {
      out.n_out = round(n);
      warning("Rounding order to nearest integer.");
    }
  }
  r.step(4);
  if (out.n_out.isempty() || out.n_out.scalar() == 0) {
    out.w = zeros(0, 1);
    out.trivalwin = 1.0;
  } else if (out.n_out.scalar() == 1) {
    out.w = 1.0;
    out.trivalwin = 1.0;
  }
  return out;
}

M<double> hanning(const M<double>& n, const M<double>& sflag) {
  Routine r("toolbox/signal/hanning", 2, 1);
  r.step(1);
  set_argcounts(1, 3);
  CheckOrderResult checked = check_order(n);
  r.step(2);
  // The sampling text is checked even when the length is trivial: a bad option is an
  // error whatever the length.
  bool periodic = false;
  if (r.nargin() >= 2 && !sflag.isempty()) {
    const std::string s = sflag.is_text() ? lower(sflag.str()) : std::string();
    if (s == "periodic")
      periodic = true;
    else if (s != "symmetric")
      raise("Sampling must be either 'symmetric' or 'periodic'");
  }
  if (istrue(checked.trivalwin)) return checked.w;
  r.step(3);
  const double len = checked.n_out.scalar();
  // A length over the budget is refused before the window is sized.
  check_budget("hanning", "n", len, static_cast<double>(budget::max_signal_samples), "samples");
  const index_t count = static_cast<index_t>(len);
  M<double> w(count, 1);
  double* out = w.re_data();
  if (periodic) {
    for (index_t k = 1; k <= count; ++k) out[k - 1] = 0.5 * (1 - std::cos(2 * pi * static_cast<double>(k - 1) / len));
  } else {
    for (index_t k = 1; k <= count; ++k) out[k - 1] = 0.5 * (1 - std::cos(2 * pi * static_cast<double>(k) / (len + 1)));
  }
  return w;
}

}  // namespace sondrel
