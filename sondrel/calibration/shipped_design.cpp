// The correction solver's stages run by the calibration flow, so that the banks that ship
// keep the boost limits: each channel's design is checked as it will ship and designed
// again where it overshoots.
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

#include "sondrel/calibration/detail/collecting_reporter.h"
#include "sondrel/calibration/detail/design_steps.h"
#include "sondrel/calibration/detail/distance.h"
#include "sondrel/correction/channel_steps.h"
#include "sondrel/correction/db.h"
#include "sondrel/frame/detail/parallel_parts.h"
#include "sondrel/frame/detail/two_channels.h"
#include "sondrel/frame/frame.h"

namespace sondrel::detail {

namespace {

// Redesigns after the first design at one number of sections.
constexpr int max_redesigns = 8;
// Where a bank overshoots, the wanted correction is lowered by the excess over the limit
// plus this margin, and so are the bins within this margin below the limit: the greedy fit
// answers a lowered target unevenly, and aiming only at the limit leaves it just above.
constexpr double lowering_margin_db = boost_tolerance_db;

const char* side_name(int c) { return c == 0 ? "left" : "right"; }

std::string sections_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " section" : " sections"); }

struct Candidate {
  DesignChannelResult design;
  int attempts = 0;
  std::size_t sections = 0;
  BoostCheck boost;
  double verified_db = std::numeric_limits<double>::quiet_NaN();
};

// Where and by how much a check found the largest excess over the limit.
std::string overshoot_text(const BoostCheck& b, const std::vector<double>& f) {
  std::size_t at = 0;
  for (std::size_t k = 1; k < b.excess_db.size(); ++k)
    if (b.excess_db[k] > b.excess_db[at]) at = k;
  return sprintf("by %.1f dB at %.0f Hz", b.worst_excess_db, f[at]);
}

// One channel's designs against the limits.
class ChannelDesigner {
 public:
  ChannelDesigner(const Analysis& a, const Corrections& c, const M<double>& f, const ImpulseResponses& ir,
                  SampleRate rate, const Settings& s, int side)
      : a_(a),
        c_(c),
        f_(f),
        rate_(rate),
        s_(s),
        side_(side),
        ir_(side == 0 ? ir.left : ir.right),
        wt_(fit_weights(f_)),
        f_hz_(values_of(f_)),
        target_(values_of(a_.ITF), f_hz_, s_.design.band),
        limits_(boost_limits(s_.design)) {}

  // The design at `order` of the solver's own wanted correction (bit for bit what the
  // solver designs) or of a lowered one.
  std::optional<Candidate> design(const M<double>& wanted, const M<double>& wanted_db, int order, bool check = true) {
    Candidate k;
    try {
      double maxpole = 1;
      ChannelStats stats;
      const double initial = weighted_db_error(wanted_db, f_, c_.Nlow, c_.Nhigh);
      k.design =
          design_channel(wanted, wanted_db, f_, a_.w, wt_, M<double>(static_cast<double>(c_.Nlow)),
                         M<double>(static_cast<double>(c_.Nhigh)), M<double>(order),
                         M<double>(s_.design.coefficients.min), M<double>(s_.design.coefficients.max),
                         M<double>(initial), M<double>::text(side_ == 0 ? "L" : "R"), maxpole, DesignOptions{}, &stats);
      k.attempts = stats.attempts;
      k.sections = static_cast<std::size_t>(k.design.AQ.rows());
      if (check) judge(k);
    } catch (const Error& e) {
      failure_ = e.text();
      return std::nullopt;
    }
    return k;
  }

  // Designs at `order`, starting from `first` when given (the first design already made),
  // lowering the wanted correction by the excess where a bank overshoots, up to
  // max_redesigns times; the candidate that keeps the limits with the smallest verified
  // distance, if any.
  std::optional<Candidate> search(int order, std::optional<Candidate> first, int& designs) {
    std::vector<double> wanted_db = values_of(side_ == 0 ? c_.dBLCorrectionFilter : c_.dBRCorrectionFilter);
    std::optional<Candidate> current = std::move(first);
    if (!current) {
      current = design(side_ == 0 ? c_.LCorrectionFilter : c_.RCorrectionFilter,
                       side_ == 0 ? c_.dBLCorrectionFilter : c_.dBRCorrectionFilter, order);
      ++designs;
    }
    std::optional<Candidate> best;
    for (int redesign = 0;; ++redesign) {
      if (!current) break;
      if (!current->boost.keeps) {
        if (!first_overshoot_) first_overshoot_ = current->boost;
        last_overshoot_ = current->boost;
      }
      if (current->boost.keeps) {
        current->verified_db = verified_distance(current->design);
        if (!best || better(current->verified_db, best->verified_db)) best = current;
      }
      if (!(current->boost.worst_excess_db > 0) || redesign == max_redesigns) break;
      for (std::size_t k = 0; k < wanted_db.size(); ++k)
        wanted_db[k] -= std::max(0.0, current->boost.excess_db[k] + lowering_margin_db);
      const M<double> lowered_db = M<double>::col(wanted_db);
      M<double> lowered(lowered_db.rows(), 1);
      for (index_t k = 1; k <= lowered.numel(); ++k) lowered(k) = std::pow(10.0, lowered_db(k) / 20);
      current = design(lowered, lowered_db, order);
      ++designs;
    }
    return best;
  }

  // The candidate against the limits, its level gain 1.
  void judge(Candidate& k) const {
    k.boost = check_boost(unit_gain_bank(k.design), f_hz_, limits_, static_cast<std::size_t>(s_.exports.fir_taps));
  }

  const std::string& failure() const { return failure_; }
  const std::optional<BoostCheck>& first_overshoot() const { return first_overshoot_; }
  const std::optional<BoostCheck>& last_overshoot() const { return last_overshoot_; }
  const std::vector<double>& f_hz() const { return f_hz_; }

 private:
  // A finite distance beats NaN; otherwise the smaller one.
  static bool better(double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; }

  ParallelBank unit_gain_bank(const DesignChannelResult& d) const {
    return ParallelBank::from_solver(d.AQ, d.BQ, M<double>(quantise(d.K.scalar(), 32768)), M<double>(1.0), rate_,
                                     side_name(side_));
  }

  double verified_distance(const DesignChannelResult& d) const {
    try {
      const ChannelAnalysis v = verified_analysis(ir_, unit_gain_bank(d), {a_.f, a_.w}, rate_, s_, side_name(side_));
      return target_.distance_db(values_of(db(v.TF)));
    } catch (const Error&) {
      return std::numeric_limits<double>::quiet_NaN();
    }
  }

  const Analysis& a_;
  const Corrections& c_;
  const M<double>& f_;
  SampleRate rate_;
  const Settings& s_;
  int side_;
  const std::vector<double>& ir_;
  M<double> wt_;
  std::vector<double> f_hz_;
  TargetInBand target_;
  BoostLimits limits_;
  std::string failure_;
  std::optional<BoostCheck> first_overshoot_, last_overshoot_;
};

DesignChannelResult pass_through_design() {
  DesignChannelResult d;
  d.AQ = M<double>::zeros(0, 3);
  d.BQ = M<double>::zeros(0, 3);
  d.K = M<double>(1.0);
  d.H = M<double>::ones(design_bins, 1);
  return d;
}

ChannelOutcome pass_through_outcome() {
  ChannelOutcome o;
  o.design = pass_through_design();
  o.pass_through = true;
  return o;
}

// One channel after its first design overshot the limits (or failed: `first` empty): the
// search at its order, then with fewer sections, then the pass-through.
ChannelOutcome design_within_limits(ChannelDesigner& designer, int order, std::optional<Candidate> first,
                                    CollectingReporter& events, std::vector<std::string>& notes, int side) {
  const std::string name = side_name(side);
  ChannelOutcome out;
  int designs = 1;
  std::optional<Candidate> kept;
  if (first) {
    designer.judge(*first);
    kept = designer.search(order, std::move(first), designs);
  }
  int sections = order / 2;
  while (!kept && sections > 1) {
    sections /= 2;
    kept = designer.search(2 * sections, std::nullopt, designs);
  }
  out.redesigns = designs - 1;
  if (!kept) {
    ChannelOutcome fallback = pass_through_outcome();
    fallback.redesigns = out.redesigns;
    const std::string why = designer.last_overshoot()
                                ? "no design kept the boost limits (the last overshot them " +
                                      overshoot_text(*designer.last_overshoot(), designer.f_hz()) + ")"
                                : "its design failed: " + designer.failure();
    events.warn("the " + name + " channel ships without correction (a pass-through bank at its level gain): " + why);
    return fallback;
  }
  out.design = kept->design;
  out.attempts = kept->attempts;
  out.sections = kept->sections;
  if (kept->sections < static_cast<std::size_t>(order / 2))
    events.warn("the " + name + " correction keeps the boost limits only with " + sections_text(kept->sections) +
                " instead of " + std::to_string(order / 2) + " (FilterOrder " + std::to_string(order) + ")");
  if (designer.first_overshoot())
    notes.push_back("the " + name + " correction overshot the boost limits " +
                    overshoot_text(*designer.first_overshoot(), designer.f_hz()) + "; designed again " +
                    std::to_string(out.redesigns) + (out.redesigns == 1 ? " time" : " times") + " to keep them");
  return out;
}

ChannelOutcome first_outcome(const Candidate& k) {
  ChannelOutcome o;
  o.design = k.design;
  o.attempts = k.attempts;
  o.sections = k.sections;
  return o;
}

// A shipped bank's check against the limits, or the error that forming the bank raised.
struct ShippedCheck {
  BoostCheck boost;
  std::exception_ptr failure;
};

ShippedCheck shipped_check(const SolveCorrectionResult& r, SampleRate rate, const std::vector<double>& f_hz,
                           const BoostLimits& limits, std::size_t taps, int side) {
  ShippedCheck out;
  try {
    const ParallelBank bank = side == 0 ? ParallelBank::from_solver(r.LA, r.LB, r.LK, r.LGain, rate, "left")
                                        : ParallelBank::from_solver(r.RA, r.RB, r.RK, r.RGain, rate, "right");
    if (!(bank.gain() > 0))
      throw DesignError(std::string("the ") + side_name(side) +
                        " channel's level gain rounds to 0: the two channels' levels lie too far apart to match");
    out.boost = check_boost(bank, f_hz, limits, taps);
  } catch (...) {
    out.failure = std::current_exception();
  }
  return out;
}

// Channel `side`'s verified analysis of its bank in `r`, into `ahead`: what it reports is
// kept there, what it raises too; no bank when the bank cannot be formed (channel_design
// then forms it and meets the error itself). Raises nothing.
void verify_ahead(VerifiedAhead& ahead, const SolveCorrectionResult& r, int side, const Analysis& a,
                  const ImpulseResponses& ir, SampleRate rate, const Settings& s) {
  const bool left = side == 0;
  const ScopedThreadReporter scope(ahead.events);
  try {
    ahead.bank = left ? ParallelBank::from_solver(r.LA, r.LB, r.LK, r.LGain, rate, "left")
                      : ParallelBank::from_solver(r.RA, r.RB, r.RK, r.RGain, rate, "right");
  } catch (...) {
    ahead.bank.reset();
    return;
  }
  try {
    ahead.analysis = verified_analysis(left ? ir.left : ir.right, *ahead.bank, {a.f, a.w}, rate, s, side_name(side));
  } catch (...) {
    ahead.failure = std::current_exception();
  }
}

}  // namespace

Solution solve(const Analysis& a, const ImpulseResponses& ir, SampleRate rate, const Settings& s,
               CollectingReporter& events) {
  const DesignSettings& d = s.design;
  Solution out;
  // The wanted corrections, as the solver derives them (its steps 1 to 8).
  const Corrections c = prepare_corrections(
      a.ITF, a.LTF, a.RTF, a.f, M<double>(d.TransitionF.hz), M<double>(d.MaxBoostLF.db), M<double>(d.MaxBoostHF.db),
      a.w, M<double>(d.AveFreq.hz), M<double>(d.band.low().hz), M<double>(d.band.high().hz));
  out.corrections = c;
  out.left_wanted_db = values_of(c.dBLCorrectionFilter);
  out.right_wanted_db = values_of(c.dBRCorrectionFilter);
  const M<double> f = transpose(a.f);
  const int order = d.FilterOrder;

  // The first design of each channel, as the solver runs them: the two are independent, so
  // they run on two threads, their events in the order of left first. Each channel's
  // designer is made on its thread (its weights and target in the band are its own).
  std::optional<ChannelDesigner> designers[2];
  auto [first_left, first_right] = run_two_channels(
      [&] {
        designers[0].emplace(a, c, f, ir, rate, s, 0);
        return designers[0]->design(c.LCorrectionFilter, c.dBLCorrectionFilter, order, false);
      },
      [&] {
        designers[1].emplace(a, c, f, ir, rate, s, 1);
        return designers[1]->design(c.RCorrectionFilter, c.dBRCorrectionFilter, order, false);
      });
  std::optional<Candidate> first[2] = {std::move(first_left), std::move(first_right)};
  enum class Stage { designed, searched, fallback };
  Stage stage[2];
  for (int side = 0; side < 2; ++side) {
    ChannelOutcome& o = side == 0 ? out.left : out.right;
    if (first[side]) {
      o = first_outcome(*first[side]);
      stage[side] = Stage::designed;
    } else {
      o = design_within_limits(*designers[side], order, std::nullopt, events, out.notes, side);
      stage[side] = o.pass_through ? Stage::fallback : Stage::searched;
    }
  }

  // The banks as they ship, level gains included, against the limits. A first design that
  // overshoots is designed again; a redesigned bank that overshoots only with its level gain
  // (the gain's rounding in the direct term) falls back to the pass-through. The gains are
  // matched again after every change.
  const BoostLimits limits = boost_limits(d);
  const std::vector<double> f_hz = values_of(f);
  const auto taps = static_cast<std::size_t>(s.exports.fir_taps);
  for (int round = 0; round < 5; ++round) {
    // Both shipped banks are checked at once, on two threads; the right channel's check (or
    // its failure) counts only where one thread would have reached it, after the left one
    // kept the limits. In the first round (untraced: a traced design reports in one
    // thread's order) each channel's verified analysis of its bank is made beside its
    // check, on a helper: where both keep the limits, these banks ship and channel_design
    // takes it; and the banks' display curves are formed beside the checks, which read
    // only the banks (a curve's error is raised before the checks count, as it would be
    // before they ran).
    const bool ahead = round == 0 && helpers_available() && !OneThreadForChannels::active() && !tracing();
    if (ahead)
      out.result = matched_banks(c, f, out.left.design, out.right.design);
    else
      out.result = match_levels(c, f, out.left.design, out.right.design);
    SolveCorrectionResult curves;  // the display curves, formed apart from the banks the checks read
    const auto checked = [&](int side) {
      if (!ahead) return shipped_check(out.result, rate, f_hz, limits, taps, side);
      ShippedCheck check;
      auto verified = std::make_shared<VerifiedAhead>(reporter().wants_displays());
      run_parts(side == 0 ? 3 : 2, [&](int part) {
        if (part == 0) {
          check = shipped_check(out.result, rate, f_hz, limits, taps, side);
        } else if (part == 1) {
          verify_ahead(*verified, out.result, side, a, ir, rate, s);
        } else {
          curves = out.result;
          add_display_curves(curves, c);
        }
      });
      out.verified_ahead[side] = std::move(verified);
      return check;
    };
    auto [left_check, right_check] = run_two_channels([&] { return checked(0); }, [&] { return checked(1); });
    if (ahead) {
      out.result.LResponse = std::move(curves.LResponse);
      out.result.RResponse = std::move(curves.RResponse);
      out.result.LTF2 = std::move(curves.LTF2);
      out.result.RTF2 = std::move(curves.RTF2);
    }
    ShippedCheck* checks[2] = {&left_check, &right_check};
    bool again = false;
    for (int side = 0; side < 2 && !again; ++side) {
      ChannelOutcome& o = side == 0 ? out.left : out.right;
      if (checks[side]->failure) std::rethrow_exception(checks[side]->failure);
      o.boost = std::move(checks[side]->boost);
      if (o.boost.keeps || stage[side] == Stage::fallback) continue;
      again = true;
      if (stage[side] == Stage::designed) {
        o = design_within_limits(*designers[side], order, std::move(first[side]), events, out.notes, side);
        stage[side] = o.pass_through ? Stage::fallback : Stage::searched;
      } else {
        events.warn(std::string("the ") + side_name(side) +
                    " channel ships without correction (a pass-through bank at its level gain): with its level gain "
                    "the bank overshoots the boost limits " +
                    overshoot_text(o.boost, f_hz));
        const int redesigns = o.redesigns;
        o = pass_through_outcome();
        o.redesigns = redesigns;
        stage[side] = Stage::fallback;
      }
    }
    if (!again) break;
  }
  return out;
}

}  // namespace sondrel::detail
