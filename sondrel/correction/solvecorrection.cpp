#include "sondrel/correction/solvecorrection.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sondrel/correction/channel_steps.h"
#include "sondrel/correction/db.h"
#include "sondrel/frame/detail/parallel_parts.h"
#include "sondrel/frame/detail/two_channels.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

namespace {

using detail::design_bins;

// A curve as the design uses it must be a column of the 4096 bins of the bank responses
// it is compared with; anything else is the matrix layer's dimension error.
void require_bins(const M<double>& as_used) {
  if (as_used.rows() != design_bins || as_used.cols() != 1)
    raise("Matrix dimensions must agree: ./ of " + as_used.shape() + " and 4096x1.");
}

void require_finite(const M<double>& x, const char* name) {
  if (!istrue(finite(x))) raise(std::string("solvecorrection: ") + name + " must be finite.");
}

double real_number(const M<double>& x, const char* name) {
  if (!x.is_scalar() || x.is_complex() || x.is_text())
    raise(std::string("solvecorrection: ") + name + " must be a real number, not a " + x.shape() + " value.");
  if (!std::isfinite(x(1))) raise(std::string("solvecorrection: ") + name + " must be finite.");
  return x(1);
}

// The first position k at which |f(k) - x| is smallest: min(abs(f - x)), of a real f
// without forming the two curves.
index_t nearest(const M<double>& f, double x) {
  if (f.is_complex() || f.isempty()) return static_cast<index_t>(min(abs(f - M<double>(x))).index(1));
  const double* v = f.re_data();
  index_t best = 0;
  for (index_t k = 1; k < f.numel(); ++k)
    if (std::fabs(v[k] - x) < std::fabs(v[best] - x)) best = k;
  return best + 1;
}

// 1/f-weighted mean of curve(lowI..hiI).
double weighted_mean(const M<double>& curve, index_t lowI, index_t hiI, const M<double>& invf) {
  return (sum(times(curve(span(lowI, hiI)), invf)) / sum(invf)).scalar();
}

// Step 7 for one range first..last of a correction: the bins whose boost is strictly
// above `limit_db` become the limit. The positions are found within the range and
// shifted back by first - 1 onto the whole correction.
void limit_boost(M<double>& correction, index_t first, index_t last, double limit_db) {
  if (!correction.is_complex() && first >= 1 && last <= correction.numel()) {
    // A real correction bin by bin: each bin's test reads its own value only.
    double* v = correction.re_data();
    const double limit = std::pow(10.0, limit_db / 20);
    for (index_t k = first; k <= last; ++k)
      if (20 * std::log10(std::fabs(v[k - 1])) > limit_db) v[k - 1] = limit;
    return;
  }
  const M<double> part = correction(span(first, last));
  const M<double> Iover = find(gt(M<double>(20) * log10(abs(part)), M<double>(limit_db)));
  if (Iover.isempty()) return;
  correction.assign(Sel(Iover + M<double>(static_cast<double>(first - 1))), M<double>(std::pow(10.0, limit_db / 20)));
}

// A correction of -Inf dB (a target of 0) inside the band cannot be fitted.
void require_finite_correction(const M<double>& dB, const char* side) {
  for (index_t k = 1; k <= dB.numel(); ++k)
    if (!std::isfinite(dB(k)))
      raise(std::string("solvecorrection: ITF is 0 at bin ") + std::to_string(k) +
            ", inside the corrected band, so the " + side + " correction there is -Inf dB.");
}

}  // namespace

namespace detail {

Corrections prepare_corrections(const M<double>& ITF, const M<double>& LTF_in, const M<double>& RTF_in,
                                const M<double>& f, const M<double>& TransitionF, const M<double>& MaxBoostLF,
                                const M<double>& MaxBoostHF, const M<double>& w, const M<double>& AveFreq,
                                const M<double>& LFLimit, const M<double>& HFLimit, Routine* r) {
  auto step = [r](int k) {
    if (r) r->step(k);
  };
  // The inputs: curves on the 4096 bins in their orientations, finite, and the limits.
  require_bins(transpose(ITF));
  require_bins(LTF_in);
  require_bins(RTF_in);
  require_bins(transpose(f));
  require_bins(w.is_vector() ? column(w) : w);
  require_finite(ITF, "ITF");
  require_finite(LTF_in, "LTF");
  require_finite(RTF_in, "RTF");
  require_finite(f, "f");
  require_finite(w, "w");
  const double transition = real_number(TransitionF, "TransitionF");
  const double boost_lf = real_number(MaxBoostLF, "MaxBoostLF");
  const double boost_hf = real_number(MaxBoostHF, "MaxBoostHF");
  const double ave = real_number(AveFreq, "AveFreq");
  const double lf = real_number(LFLimit, "LFLimit");
  const double hf = real_number(HFLimit, "HFLimit");
  if (!(lf < hf)) raise("solvecorrection: LFLimit must lie below HFLimit.");

  Corrections c;
  step(1);
  // Step 1.
  c.LTF = abs(LTF_in);
  c.RTF = abs(RTF_in);

  step(2);
  // Step 2.
  c.hiI = nearest(f, hf);
  c.lowI = nearest(f, lf);
  if (!(f(c.lowI) > 0))
    raise("solvecorrection: the level band must lie above 0 Hz, but f at the LFLimit bin is " + num2str(f(c.lowI)) +
          " Hz.");
  const M<double> invf = transpose(rdivide(M<double>(1), f(span(c.lowI, c.hiI))));

  step(3);
  // Step 3.
  const double meanLTF = weighted_mean(c.LTF, c.lowI, c.hiI, invf);
  const double meanRTF = weighted_mean(c.RTF, c.lowI, c.hiI, invf);
  if (!(meanLTF > 0) || !std::isfinite(meanLTF))
    raise("solvecorrection: the left measurement has no level between LFLimit and HFLimit.");
  if (!(meanRTF > 0) || !std::isfinite(meanRTF))
    raise("solvecorrection: the right measurement has no level between LFLimit and HFLimit.");
  M<double> LTF2 = c.LTF / M<double>(meanLTF);
  M<double> RTF2 = c.RTF / M<double>(meanRTF);

  step(4);
  // Step 4: one averaged measurement for both channels up to the AveFreq bin.
  c.n = nearest(f, ave);
  const M<double> shared = LTF2(span(1, c.n)) / M<double>(2) + RTF2(span(1, c.n)) / M<double>(2);
  LTF2.assign(span(1, c.n), shared);
  RTF2.assign(span(1, c.n), shared);

  step(5);
  // Step 5.
  LTF2(1) = 0.0001;
  RTF2(1) = 0.0001;
  c.LCorrectionFilter = rdivide(transpose(ITF), LTF2);
  c.RCorrectionFilter = rdivide(transpose(ITF), RTF2);

  step(6);
  // Step 6: the ends of the spectrum are left alone.
  c.Nlow = nearest(f, lf);
  c.Nhigh = nearest(f, hf);
  for (M<double>* x : {&c.LCorrectionFilter, &c.RCorrectionFilter}) {
    x->assign(span(1, c.Nlow), M<double>(1));
    x->assign(span(c.Nhigh, design_bins), M<double>(1));
  }

  step(7);
  // Step 7: boost limits, strict tests, positions above the transition bin shifted by it.
  c.m = nearest(f, transition);
  for (M<double>* x : {&c.LCorrectionFilter, &c.RCorrectionFilter}) {
    limit_boost(*x, 1, c.m, boost_lf);
    limit_boost(*x, c.m + 1, design_bins, boost_hf);
  }

  step(8);
  // Step 8.
  c.LCorrectionFilter = abs(c.LCorrectionFilter);
  c.RCorrectionFilter = abs(c.RCorrectionFilter);
  c.dBLCorrectionFilter = db(c.LCorrectionFilter);
  c.dBRCorrectionFilter = db(c.RCorrectionFilter);
  require_finite_correction(c.dBLCorrectionFilter, "left");
  require_finite_correction(c.dBRCorrectionFilter, "right");
  return c;
}

SolveCorrectionResult match_levels(const Corrections& c, const M<double>& f, const DesignChannelResult& left,
                                   const DesignChannelResult& right, Routine* r) {
  SolveCorrectionResult out = matched_banks(c, f, left, right);
  add_display_curves(out, c, r);
  return out;
}

SolveCorrectionResult matched_banks(const Corrections& c, const M<double>& f, const DesignChannelResult& left,
                                    const DesignChannelResult& right) {
  const M<double>& LTF = c.LTF;
  const M<double>& RTF = c.RTF;
  const index_t lowI = c.lowI, hiI = c.hiI;
  const M<double> invf = rdivide(M<double>(1), f(span(lowI, hiI)));
  const double meanLResponse = weighted_mean(abs(times(left.H, LTF)), lowI, hiI, invf);
  const double meanRResponse = weighted_mean(abs(times(right.H, RTF)), lowI, hiI, invf);
  if (!(meanLResponse > 0 && meanRResponse > 0) || !std::isfinite(meanLResponse) || !std::isfinite(meanRResponse))
    raise("solvecorrection: a corrected response has no level between LFLimit and HFLimit.");
  double LGain, RGain;
  if (meanLResponse >= meanRResponse) {
    LGain = meanRResponse / meanLResponse;
    RGain = 1 - std::ldexp(1.0, -15);
  } else {
    RGain = meanLResponse / meanRResponse;
    LGain = 1 - std::ldexp(1.0, -15);
  }
  double LK = LGain * left.K.scalar();
  double RK = RGain * right.K.scalar();
  LK = quantise(LK, 32768);
  RK = quantise(RK, 32768);
  LGain = quantise(LGain, 32768);
  RGain = quantise(RGain, 32768);

  SolveCorrectionResult out;
  out.LA = left.AQ;
  out.LB = left.BQ;
  out.RA = right.AQ;
  out.RB = right.BQ;
  out.LK = M<double>(LK);
  out.RK = M<double>(RK);
  out.LGain = M<double>(LGain);
  out.RGain = M<double>(RGain);
  out.f = f;
  return out;
}

void add_display_curves(SolveCorrectionResult& out, const Corrections& c, Routine* r) {
  if (r) r->step(12);
  const M<double>& LTF = c.LTF;
  const M<double>& RTF = c.RTF;
  const index_t lowI = c.lowI, hiI = c.hiI;
  const M<double> invf = rdivide(M<double>(1), out.f(span(lowI, hiI)));
  const double LK = out.LK.scalar(), RK = out.RK.scalar(), LGain = out.LGain.scalar(), RGain = out.RGain.scalar();
  // The display curves: the measurements normalised as in steps 2-3 only, each scaled by
  // the other channel's gain, and the corrected responses. The two channels' curves are
  // formed side by side (a bank's error, the only one there can be, comes from the left
  // one first), with their dB values; when tracing, those come after, in the order they
  // are traced.
  const bool traced = tracing();
  M<double> TF2d[2], corrected[2];
  M<double>* const response_db[2] = {&out.LResponse, &out.RResponse};
  M<double>* const measured_db[2] = {&out.LTF2, &out.RTF2};
  detail::run_parts(std::min(2, detail::parts_for(2 * design_bins)), [&](int side) {
    const bool is_left = side == 0;
    const M<double>& TF = is_left ? LTF : RTF;
    TF2d[side] = (TF / M<double>(weighted_mean(TF, lowI, hiI, invf))) * M<double>(is_left ? RGain : LGain);
    const M<double> H = is_left ? bank_response(out.LA, out.LB, LK, LGain) : bank_response(out.RA, out.RB, RK, RGain);
    corrected[side] = times(H, TF2d[side]);
    if (traced) return;
    *response_db[side] = db(corrected[side]);
    *measured_db[side] = db(TF2d[side]);
  });
  if (traced) {
    out.LResponse = db(corrected[0]);
    out.RResponse = db(corrected[1]);
    out.LTF2 = db(TF2d[0]);
    out.RTF2 = db(TF2d[1]);
  }
}

}  // namespace detail

SolveCorrectionResult solvecorrection(const M<double>& ITF, const M<double>& LTF, const M<double>& RTF,
                                      const M<double>& f, const M<double>& TransitionF, const M<double>& MaxBoostLF,
                                      const M<double>& MaxBoostHF, const M<double>& FilterOrder,
                                      const M<double>& CornerF, const M<double>& w, const M<double>& iter,
                                      const M<double>& wMaxGrpDelay, const M<double>& Fs,
                                      const M<double>& minbiquadvalue, const M<double>& maxbiquadvalue,
                                      const M<double>& AveFreq, const M<double>& LFLimit, const M<double>& HFLimit) {
  return solvecorrection(ITF, LTF, RTF, f, TransitionF, MaxBoostLF, MaxBoostHF, FilterOrder, CornerF, w, iter,
                         wMaxGrpDelay, Fs, minbiquadvalue, maxbiquadvalue, AveFreq, LFLimit, HFLimit, DesignOptions{},
                         nullptr);
}

SolveCorrectionResult solvecorrection(const M<double>& ITF, const M<double>& LTF_in, const M<double>& RTF_in,
                                      const M<double>& f_in, const M<double>& TransitionF, const M<double>& MaxBoostLF,
                                      const M<double>& MaxBoostHF, const M<double>& FilterOrder,
                                      const M<double>& /*CornerF*/, const M<double>& w, const M<double>& /*iter*/,
                                      const M<double>& /*wMaxGrpDelay*/, const M<double>& /*Fs*/,
                                      const M<double>& minbiquadvalue, const M<double>& maxbiquadvalue,
                                      const M<double>& AveFreq, const M<double>& LFLimit, const M<double>& HFLimit,
                                      const DesignOptions& options, SolveStats* stats) {
  using detail::Corrections, detail::design_channel, detail::match_levels, detail::prepare_corrections,
      detail::weighted_db_error;
  Routine r("math/solvecorrection", 18, 13);
  // The design limits first, so that a bad one is reported before any work.
  const double order = real_number(FilterOrder, "FilterOrder");
  if (!(order >= 2 && order <= 200)) raise("solvecorrection: FilterOrder must be a number from 2 to 200.");
  const double minv = real_number(minbiquadvalue, "minbiquadvalue");
  const double maxv = real_number(maxbiquadvalue, "maxbiquadvalue");
  if (!(minv <= 0 && maxv >= 0))
    raise("solvecorrection: the coefficient range from minbiquadvalue to maxbiquadvalue must contain 0.");

  // The helpers get ready while the corrections are prepared (nothing when a design's
  // analyses have readied them), on the frequencies and weights of the fits below.
  detail::warm_fit_helpers(f_in, w, options);
  const Corrections c = prepare_corrections(ITF, LTF_in, RTF_in, f_in, TransitionF, MaxBoostLF, MaxBoostHF, w, AveFreq,
                                            LFLimit, HFLimit, &r);
  const index_t Nlow = c.Nlow, Nhigh = c.Nhigh;
  const M<double>& LCorrectionFilter = c.LCorrectionFilter;
  const M<double>& RCorrectionFilter = c.RCorrectionFilter;
  const M<double>& dBLCorrectionFilter = c.dBLCorrectionFilter;
  const M<double>& dBRCorrectionFilter = c.dBRCorrectionFilter;
  M<double> f = f_in;

  r.step(9);
  f = transpose(f);

  r.step(10);
  const double InitialLeftError = weighted_db_error(dBLCorrectionFilter, f, Nlow, Nhigh);
  const double InitialRightError = weighted_db_error(dBRCorrectionFilter, f, Nlow, Nhigh);
  const M<double> wt = detail::fit_weights(f);
  const M<double> NlowM(static_cast<double>(Nlow)), NhighM(static_cast<double>(Nhigh));
  // Each channel starts from its own pole limit; the two designs share only read-only
  // inputs, so they run on two threads with their events in the one-thread order.
  auto [left, right] = detail::run_two_channels(
      [&] {
        double maxpole = 1;
        return design_channel(LCorrectionFilter, dBLCorrectionFilter, f, w, wt, NlowM, NhighM, FilterOrder,
                              minbiquadvalue, maxbiquadvalue, M<double>(InitialLeftError), M<double>::text("L"),
                              maxpole, options, stats ? &stats->left : nullptr);
      },
      [&] {
        double maxpole = 1;
        return design_channel(RCorrectionFilter, dBRCorrectionFilter, f, w, wt, NlowM, NhighM, FilterOrder,
                              minbiquadvalue, maxbiquadvalue, M<double>(InitialRightError), M<double>::text("R"),
                              maxpole, options, stats ? &stats->right : nullptr);
      });

  r.step(11);
  const SolveCorrectionResult out = match_levels(c, f, left, right, &r);

  r.step(13);
  return out;
}

}  // namespace sondrel
