#include "sondrel/calibration/boost_limits.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "sondrel/calibration/detail/distance.h"
#include "sondrel/calibration/exports.h"
#include "sondrel/frame/fft.h"

namespace sondrel {

namespace {

constexpr std::size_t grid_points = 4096;
constexpr std::size_t grid_transform = 8192;

double gain_out_db(double magnitude, double gain) { return 20 * std::log10(magnitude / std::fabs(gain)); }

// The number of grid bins in the low region: those up to the bin nearest TransitionF.
std::size_t low_bins(std::span<const double> f, const BoostLimits& limits) {
  return detail::nearest_bin(std::vector<double>(f.begin(), f.end()), limits.transition.hz);
}

// The largest pole radius of a section (normalised by a0).
double pole_radius(const Biquad& s) {
  const double a1 = s.a1 / s.a0, a2 = s.a2 / s.a0;
  const double disc = a1 * a1 - 4 * a2;
  if (disc < 0) return std::sqrt(a2);
  const double r = std::sqrt(disc);
  return std::max(std::fabs(-a1 + r), std::fabs(-a1 - r)) / 2;
}

}  // namespace

double fir_deviation_bound(const ParallelBank& bank, std::size_t taps) {
  const std::size_t fade = taps / 100;
  const double n0 = static_cast<double>(taps - fade);
  double bound = 0;
  for (const Biquad& s : bank.sections()) {
    const double rho = pole_radius(s);
    if (!(rho < 1)) return std::numeric_limits<double>::infinity();
    // The impulse response of 1/A is sum_{k=0..n} p1^k p2^(n-k), at most (n+1) rho^n in
    // magnitude, so |h(n)| <= (|b0| + |b1| + |b2|) (n+1) rho^(n-2) / |a0|, and the sum of
    // (n+1) rho^(n-2) over n >= n0 is at most rho^(n0-2) ((n0+1)/(1-rho) + rho/(1-rho)^2).
    const double b = (std::fabs(s.b0) + std::fabs(s.b1) + std::fabs(s.b2)) / std::fabs(s.a0);
    if (rho == 0) continue;  // an FIR section: nothing after its third sample
    const double tail = std::pow(rho, n0 - 2) * ((n0 + 1) / (1 - rho) + rho / ((1 - rho) * (1 - rho)));
    bound += b * tail;
  }
  return bound;
}

BoostLimits boost_limits(const DesignSettings& d) { return {d.TransitionF, d.MaxBoostLF, d.MaxBoostHF}; }

namespace {

// limit_db and largest_boost for a grid of `bins` frequencies whose first m bins are low.
std::vector<double> limits_of(std::size_t bins, std::size_t m, const BoostLimits& limits) {
  std::vector<double> out(bins);
  for (std::size_t k = 0; k < bins; ++k) out[k] = k < m ? limits.lf.db : limits.hf.db;
  return out;
}

BoostFigures largest_of(std::span<const double> boost_db, std::size_t bins, std::size_t m) {
  BoostFigures b{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (std::size_t k = 0; k < boost_db.size() && k < bins; ++k) {
    double& region = k < m ? b.lf_db : b.hf_db;
    // A value that is not finite is the largest boost of all (NaN stays NaN).
    if (std::isnan(boost_db[k]) || std::isnan(region))
      region = std::numeric_limits<double>::quiet_NaN();
    else
      region = std::max(region, boost_db[k]);
  }
  return b;
}

}  // namespace

std::vector<double> limit_db(std::span<const double> f, const BoostLimits& limits) {
  return limits_of(f.size(), low_bins(f, limits), limits);
}

std::vector<double> bank_boost_db(const ParallelBank& bank, std::span<const double> f) {
  const std::vector<std::complex<double>> h = bank.response(f);
  std::vector<double> out(h.size());
  for (std::size_t k = 0; k < h.size(); ++k) out[k] = gain_out_db(std::abs(h[k]), bank.gain());
  return out;
}

std::vector<double> fir_boost_db(const ParallelBank& bank, std::size_t taps) {
  const Fir fir = bank_fir(bank, taps);
  // The grid's bins are every (n/8192)-th bin of an n-point transform, n a multiple of 8192;
  // the zeros after the taps leave the FIR's transform as it is.
  const std::size_t n = (taps + grid_transform - 1) / grid_transform * grid_transform;
  const std::size_t step = n / grid_transform;
  std::vector<double> x(n, 0.0);
  std::copy(fir.h.begin(), fir.h.end(), x.begin());
  std::vector<cplx> spectrum(n / 2 + 1);
  detail::rdft(x.data(), spectrum.data(), static_cast<index_t>(n));
  std::vector<double> out(grid_points);
  for (std::size_t k = 0; k < grid_points; ++k) out[k] = gain_out_db(std::abs(spectrum[k * step]), bank.gain());
  return out;
}

BoostFigures largest_boost(std::span<const double> boost_db, std::span<const double> f, const BoostLimits& limits) {
  return largest_of(boost_db, f.size(), low_bins(f, limits));
}

BoostCheck check_boost(const ParallelBank& bank, std::span<const double> f, const BoostLimits& limits,
                       std::size_t taps) {
  BoostCheck c;
  // The bins of the low region, found once for the limits and both sets of figures.
  const std::size_t low = low_bins(f, limits);
  const std::vector<double> limit = limits_of(f.size(), low, limits);
  c.excess_db.assign(f.size(), -std::numeric_limits<double>::infinity());
  c.worst_excess_db = -std::numeric_limits<double>::infinity();
  bool finite = true;
  auto judge = [&](const std::vector<double>& boost) {
    for (std::size_t k = 0; k < f.size() && k < boost.size(); ++k) {
      const double e = boost[k] - limit[k];
      if (std::isnan(e)) {
        finite = false;
        continue;
      }
      c.worst_excess_db = std::max(c.worst_excess_db, e);
      c.excess_db[k] = std::max(c.excess_db[k], e);
    }
  };
  const std::vector<double> on_grid = bank_boost_db(bank, f);
  judge(on_grid);
  c.figures = largest_of(on_grid, f.size(), low);
  c.keeps = finite && c.worst_excess_db <= boost_tolerance_db;
  // The FIR differs from the bank only after taps - taps/100 samples; when that part of the
  // impulse response is provably below 1e-9 of the level gain, the FIR's gain lies within
  // 20*log10(1 + 1e-6) dB of the bank's wherever the bank's is above -60 dB, so its
  // figures are the bank's.
  if (c.keeps && !(fir_deviation_bound(bank, taps) <= 1e-9 * std::fabs(bank.gain()))) {
    const std::vector<double> through_fir = fir_boost_db(bank, taps);
    judge(through_fir);
    const BoostFigures b = largest_of(through_fir, f.size(), low);
    c.figures.lf_db = std::max(c.figures.lf_db, b.lf_db);
    c.figures.hf_db = std::max(c.figures.hf_db, b.hf_db);
    c.keeps = finite && c.worst_excess_db <= boost_tolerance_db;
  }
  if (!finite) c.worst_excess_db = std::numeric_limits<double>::quiet_NaN();
  return c;
}

}  // namespace sondrel
