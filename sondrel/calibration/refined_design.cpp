#include "sondrel/calibration/refined_design.h"

#include <cmath>

#include "sondrel/calibration/boost_limits.h"
#include "sondrel/calibration/detail/bank_fit.h"
#include "sondrel/calibration/detail/distance.h"

namespace sondrel {

namespace {

// The fit reads every bin up to this one (about 560 Hz at 48 kHz), then one per 1/64
// octave: the wanted curve is smooth there, and the thinned bins carry the weight of the
// bins they stand for.
constexpr std::size_t dense_bins = 96;
constexpr double bins_per_octave = 64;
// The fixed-point steps of the section coefficients.
constexpr double coefficient_step = 1.0 / 16384;

}  // namespace

namespace {

RefinedChannel refined_from(const detail::FitBank& kept, double start_cost, double kept_cost) {
  RefinedChannel out;
  out.A = kept.a_rows();
  out.B = kept.b_rows();
  out.K = kept.direct;
  out.fit_before_db = std::sqrt(start_cost);
  out.fit_after_db = std::sqrt(kept_cost);
  return out;
}

}  // namespace

std::vector<RefinedChannel> refined_candidates(const std::vector<double>& wanted_db, const std::vector<double>& f_hz,
                                               const DesignSettings& d, const M<double>& A, const M<double>& B,
                                               double K) {
  detail::FitProblem p;
  p.w.resize(f_hz.size());
  const double nyquist = f_hz.size() > 1 ? f_hz[1] * static_cast<double>(f_hz.size()) : 1;
  for (std::size_t k = 0; k < f_hz.size(); ++k) p.w[k] = M_PI * f_hz[k] / nyquist;
  p.wanted_db = wanted_db;
  p.limit_db = limit_db(f_hz, boost_limits(d));
  p.max_radius = refined_pole_radius;
  p.coeff_min = d.coefficients.min;
  p.coeff_max = d.coefficients.max;
  p.direct_min = -1;
  p.direct_max = 1 - std::ldexp(1.0, -15);
  const std::size_t lo = detail::nearest_bin(f_hz, d.band.low().hz) - 1;
  const std::size_t hi = detail::nearest_bin(f_hz, d.band.high().hz) - 1;
  detail::choose_fit_bins(p, f_hz, lo, hi, dense_bins, bins_per_octave);

  const detail::FitBank start = detail::FitBank::from_rows(A, B, K);
  // The start as the seed's own bound judges it (poles below 1), so that a seed bank with a
  // pole beyond refined_pole_radius still has a cost to beat.
  detail::FitProblem seed_bound = p;
  seed_bound.max_radius = 1;
  const double start_cost = detail::fit_cost(seed_bound, start);

  // Each candidate is the start itself where it does not fit better.
  auto candidate = [&](const detail::FitBank& b) {
    const double cost = detail::fit_cost(p, b);
    return cost <= start_cost ? refined_from(b, start_cost, cost) : refined_from(start, start_cost, start_cost);
  };
  const detail::FitBank fitted = detail::fit_bank(p, start);
  std::vector<RefinedChannel> out;
  if (d.coefficient_format == CoefficientFormat::floating) out.push_back(candidate(fitted));
  out.push_back(candidate(detail::quantise_bank(p, fitted, coefficient_step)));
  return out;
}

RefinedChannel refine_channel(const std::vector<double>& wanted_db, const std::vector<double>& f_hz,
                              const DesignSettings& d, const M<double>& A, const M<double>& B, double K) {
  return refined_candidates(wanted_db, f_hz, d, A, B, K).front();
}

}  // namespace sondrel
