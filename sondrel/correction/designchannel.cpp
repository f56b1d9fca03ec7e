#include "sondrel/correction/designchannel.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sondrel/correction/channel_steps.h"
#include "sondrel/correction/db.h"
#include "sondrel/correction/invfreqz.h"
#include "sondrel/correction/limit_ans.h"
#include "sondrel/correction/minimum_phase.h"
#include "sondrel/correction/polystab.h"
#include "sondrel/correction/sos2psos.h"
#include "sondrel/frame/detail/two_channels.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

using detail::design_bins;

namespace {

// The limit falls by this much before every designed section.
constexpr double pole_step = 0.000005;

// ---- the inputs ---------------------------------------------------------------------------

// A curve on the 4096 bins, as the bank responses it is divided by; any other shape is
// the matrix layer's dimension error of that division.
void require_bins(const M<double>& x) {
  if (x.rows() != design_bins || x.cols() != 1)
    raise("Matrix dimensions must agree: ./ of " + x.shape() + " and 4096x1.");
}

void require_finite(const M<double>& x, const char* name) {
  if (!istrue(finite(x))) raise(std::string("DesignChannel: ") + name + " must be finite.");
}

double real_scalar(const M<double>& x, const char* what) {
  if (!x.is_scalar() || x.is_complex() || x.is_text())
    raise(std::string("DesignChannel: ") + what + " must be a real number, not a " + x.shape() + " value.");
  return x(1);
}

// The fixed inputs of one channel's design.
struct Channel {
  M<double> correction;  // LCorrectionFilter
  M<double> dBcorrection;
  M<double> f;
  M<double> wT;  // w transposed, as the fit takes it
  M<double> wt;
  index_t Nlow = 0, Nhigh = 0, S = 0;
  double minv = 0, maxv = 0, initial = 0;
  bool right = false;
  double half_limit = 0;  // half the starting pole limit: no attempt may end below it
  ChannelStats* stats = nullptr;
};

Channel read_inputs(const M<double>& CorrectionFilter, const M<double>& dBCorrectionFilter, const M<double>& f,
                    const M<double>& w, const M<double>& wt, const M<double>& Nlow, const M<double>& Nhigh,
                    const M<double>& FilterOrder, const M<double>& minbiquadvalue, const M<double>& maxbiquadvalue,
                    const M<double>& InitialError, const M<double>& side, double maxpole) {
  Channel ch;
  if (!side.is_text() || (side.str() != "L" && side.str() != "R"))
    raise("DesignChannel: the side must be the text \"L\" or \"R\".");
  ch.right = side.str() == "R";
  require_bins(CorrectionFilter);
  require_bins(dBCorrectionFilter);
  require_bins(f);
  require_bins(wt);
  if (!w.is_vector()) raise("Matrix dimensions must agree: ./ of " + w.shape() + " and 4096x1.");
  require_bins(column(w));
  require_finite(CorrectionFilter, "CorrectionFilter");
  require_finite(dBCorrectionFilter, "dBCorrectionFilter");
  require_finite(f, "f");
  require_finite(w, "w");
  require_finite(wt, "wt");

  const double order = real_scalar(FilterOrder, "FilterOrder");
  if (!(order >= 2 && order <= 200)) raise("DesignChannel: FilterOrder must be a number from 2 to 200.");
  ch.S = static_cast<index_t>(std::floor(order / 2));
  ch.minv = real_scalar(minbiquadvalue, "minbiquadvalue");
  ch.maxv = real_scalar(maxbiquadvalue, "maxbiquadvalue");
  if (!(ch.minv <= 0 && ch.maxv >= 0) || !std::isfinite(ch.minv) || !std::isfinite(ch.maxv))
    raise("DesignChannel: the coefficient range from minbiquadvalue to maxbiquadvalue must contain 0.");
  const double lo = real_scalar(Nlow, "Nlow"), hi = real_scalar(Nhigh, "Nhigh");
  if (!(lo >= 1 && lo <= hi && hi <= design_bins) || lo != std::floor(lo) || hi != std::floor(hi))
    raise("DesignChannel: Nlow and Nhigh must be bin positions with 1 <= Nlow <= Nhigh <= 4096.");
  ch.Nlow = static_cast<index_t>(lo);
  ch.Nhigh = static_cast<index_t>(hi);
  ch.initial = real_scalar(InitialError, "InitialError");
  if (!std::isfinite(ch.initial)) raise("DesignChannel: InitialError must be a finite number.");
  if (!(maxpole > 0) || !std::isfinite(maxpole))
    raise("DesignChannel: the starting pole limit must be a finite number above 0.");

  ch.half_limit = 0.5 * maxpole;

  ch.correction = CorrectionFilter;
  ch.dBcorrection = dBCorrectionFilter;
  ch.f = f;
  ch.wT = transpose(w);
  ch.wt = wt;
  return ch;
}

// ---- the cascade, one node per designed section -------------------------------------------

// A candidate section of one node, in the order the selection takes them.
struct Candidate {
  index_t J = 0;  // its segment; 0 for the pass-through section
  M<double> tempB, tempA;
  double temppole = 0;
};

// A candidate's fit made ahead on the helper thread: its result or failure, the events it
// reported and the call state it left, all handed to the walk when it reaches the
// candidate, as if the fit ran there and then.
struct AheadFit {
  explicit AheadFit(bool wants_displays) : events(wants_displays) {}
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  Candidate result;
  std::exception_ptr failure;
  detail::BufferedEvents events;
  CallState after;
};

// The residual a section is designed for, with the candidates taken from it so far. The
// fits depend on the residual only, never on the pole limit, so a kept node serves every
// attempt that reaches it.
struct Node {
  M<double> residual;  // LCorrectionFilter2
  M<double> dB;        // dBLCorrectionFilter2
  detail::Segments seg;
  M<double> areas;  // LArea, each candidate's entry set to 0 once it is taken
  std::vector<Candidate> candidates;
  // The next candidate, chosen and being fitted ahead (its entry in `areas` already 0).
  std::shared_ptr<AheadFit> ahead;
  index_t ahead_J = 0;
  bool ended = false;  // the last candidate is the pass-through section
  // The node after the accepted candidate `child_of` (kept between attempts).
  std::size_t child_of = static_cast<std::size_t>(-1);
  std::unique_ptr<Node> child;
};

std::unique_ptr<Node> make_node(M<double> residual, M<double> dB, const Channel& ch) {
  auto node = std::make_unique<Node>();
  node->residual = std::move(residual);
  node->dB = std::move(dB);
  // Step 3.2: segmentation; 3.3: areas.
  node->seg = detail::segment_boundaries(node->dB);
  node->areas = detail::segment_areas(node->dB, ch.f, node->seg);
  return node;
}

bool all_finite(const M<double>& x) { return istrue(finite(x)); }

// Steps 4.3 to 4.6 for a segment's target: the minimum-phase target, the fit and its
// stabilising. A function of its inputs alone, so it may run on any thread.
Candidate fit_candidate(index_t J, const M<double>& target_in, const Channel& ch) {
  Candidate c;
  c.J = J;
  const M<double> target = MakeMinimumPhase(target_in);
  InvfreqzResult ba = invfreqz(target, ch.wT, M<double>(2), M<double>(2), ch.wt, M<double>(2));
  c.tempB = ba.b;
  c.tempA = ba.a;
  // A fit that is not finite has no pole radius to judge; it is rejected like a section
  // whose poles lie beyond any limit.
  c.temppole = INFINITY;
  if (all_finite(c.tempA) && all_finite(c.tempB)) {
    if (detail::largest_root_magnitude(c.tempA) > 1) {
      // Step 4.5: reflect the poles inside, keeping the norms' ratio as the gain.
      const M<double> A0 = c.tempA, B0 = c.tempB;
      const M<double> As = polystab(A0), Bs = polystab(B0);
      const double gain = norm(As) / norm(A0);
      c.tempA = As;
      c.tempB = M<double>(gain) * Bs * M<double>(norm(B0) / norm(Bs));
    }
    if (all_finite(c.tempA) && all_finite(c.tempB)) c.temppole = detail::largest_root_magnitude(c.tempA);
  }
  return c;
}

// Steps 4.1 and 4.2: the node's next segment, the largest remaining area (0 when no
// segment or only areas of 0 remain: the pass-through section), taken from the areas.
index_t choose_segment(Node& node) {
  if (node.areas.numel() == 0) return 0;
  const Extreme e = max(node.areas);
  // NaN counts as nonzero, as the test Y ~= 0 does.
  if (e.value(1) == 0) return 0;
  const index_t J = static_cast<index_t>(e.index(1));
  node.areas(J) = 0;  // taken: a later candidate of this node is the next largest
  return J;
}

// The segment's target: 1 everywhere but on the segment, where it is the residual.
M<double> target_of(const Node& node, index_t J) {
  const index_t istart = node.seg.LI[static_cast<std::size_t>(J - 1)] - 1;
  const index_t iend = node.seg.LI[static_cast<std::size_t>(J)] - 1;
  M<double> target = M<double>::ones(design_bins, 1);
  target.assign(span(istart, iend), node.residual(span(istart, iend)));
  return target;
}

Candidate pass_through(Node& node) {
  Candidate c;
  c.tempB = M<double>::row({1, 0, 0});
  c.tempA = M<double>::row({1, 0, 0});
  c.temppole = 0;
  node.ended = true;
  return c;
}

// Fits made ahead: one helper thread per channel design takes the fit of a node's next
// candidate while the walk goes on, with the walk's call state and its events kept. A
// fit made ahead and never reached is dropped with everything it reported.
class FitsAhead {
 public:
  explicit FitsAhead(bool enabled) : enabled_(enabled) {}
  FitsAhead(const FitsAhead&) = delete;
  FitsAhead& operator=(const FitsAhead&) = delete;
  ~FitsAhead() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
      jobs_.clear();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  bool enabled() const noexcept { return enabled_; }

  std::shared_ptr<AheadFit> submit(index_t J, M<double> target, const Channel& ch) {
    auto slot = std::make_shared<AheadFit>(reporter().wants_displays());
    {
      std::lock_guard<std::mutex> hold(lock_);
      jobs_.push_back(Job{slot, J, std::move(target), &ch, call_state()});
    }
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    wake_.notify_one();
    return slot;
  }

  // The candidate, once its fit is done, with its events replayed to the walk's reporter
  // and, after a failure, the call state it left; a failure is raised here.
  static Candidate take(AheadFit& slot) {
    std::unique_lock<std::mutex> hold(slot.lock);
    slot.finished.wait(hold, [&] { return slot.done; });
    slot.events.replay(reporter());
    if (slot.failure) {
      call_state() = slot.after;
      std::rethrow_exception(slot.failure);
    }
    return std::move(slot.result);
  }

 private:
  struct Job {
    std::shared_ptr<AheadFit> slot;
    index_t J;
    M<double> target;
    const Channel* ch;
    CallState state;
  };

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // A fit whose node is gone (a replaced cascade) has no one to wait for it.
      if (job.slot.use_count() == 1) continue;
      AheadFit& slot = *job.slot;
      call_state() = job.state;
      Candidate c;
      std::exception_ptr failure;
      {
        const ScopedThreadReporter scope(slot.events);
        try {
          c = fit_candidate(job.J, job.target, *job.ch);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      {
        std::lock_guard<std::mutex> hold(slot.lock);
        slot.result = std::move(c);
        slot.failure = failure;
        slot.after = call_state();
        slot.done = true;
      }
      slot.finished.notify_all();
    }
  }

  bool enabled_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  std::thread worker_;
};

// Chooses the node's next candidate after the ones it has and, when it needs a fit,
// hands the fit to the helper.
void fit_next_ahead(Node& node, const Channel& ch, FitsAhead& ahead) {
  if (!ahead.enabled() || node.ahead || node.ended) return;
  const index_t J = choose_segment(node);
  if (J == 0) {
    // The pass-through section needs no fit; it is the node's last candidate.
    node.candidates.push_back(pass_through(node));
    return;
  }
  node.ahead_J = J;
  node.ahead = ahead.submit(J, target_of(node, J), ch);
}

// Steps 4.1 to 4.6 for the next candidate of a node: the largest remaining segment, its
// minimum-phase target, the fit and its stabilising; with fits made ahead, the one made
// on the helper when there is one, and the fit of the candidate after it handed on.
Candidate next_candidate(Node& node, const Channel& ch, FitsAhead& ahead) {
  if (node.ahead) {
    const std::shared_ptr<AheadFit> slot = std::move(node.ahead);
    node.ahead.reset();
    Candidate c = FitsAhead::take(*slot);
    if (ch.stats) ++ch.stats->fits;
    fit_next_ahead(node, ch, ahead);
    return c;
  }
  if (node.ended)
    raise("DesignChannel: the pole limit fell below 0, so not even the pass-through section can be accepted.");
  const index_t J = choose_segment(node);
  if (J == 0) return pass_through(node);
  M<double> target = target_of(node, J);
  fit_next_ahead(node, ch, ahead);
  Candidate c = fit_candidate(J, target, ch);
  if (ch.stats) ++ch.stats->fits;
  return c;
}

// Step 4: the first candidate whose pole radius is within the limit; the right channel
// displays each rejected radius and the limit (formatted only when someone listens).
std::size_t select(Node& node, const Channel& ch, double maxpole, FitsAhead& ahead) {
  for (std::size_t k = 0;; ++k) {
    if (k == node.candidates.size()) {
      // The pass-through section chosen ahead was pushed after the pending fit's place:
      // the pending candidate comes first.
      Candidate c = next_candidate(node, ch, ahead);
      node.candidates.insert(node.candidates.begin() + static_cast<std::ptrdiff_t>(k), std::move(c));
    }
    const Candidate& c = node.candidates[k];
    if (!(c.temppole > maxpole)) return k;
    if (ch.right && reporter().wants_displays()) {
      disp(M<double>(c.temppole));
      disp(M<double>(maxpole));
    }
  }
}

// Step 5: the node after accepting a candidate, from the residual it leaves.
std::unique_ptr<Node> accept(const Node& node, const Candidate& c, const Channel& ch) {
  const M<double> Hs = detail::section_response(c.tempB, c.tempA);
  // |residual ./ Hs|, bin by bin (the residual is real and non-negative).
  M<double> residual(design_bins, 1);
  const double* r = node.residual.re_data();
  const cplx* h = Hs.cx_data();
  double* out = residual.re_data();
  for (index_t k = 0; k < design_bins; ++k) out[k] = std::abs(r[k]) / std::abs(h[k]);
  M<double> dB = db(residual);
  return make_node(std::move(residual), std::move(dB), ch);
}

// ---- finishing an attempt -----------------------------------------------------------------

struct Finished {
  DesignChannelResult result;
  bool valid = false;
};

// Step 6: parallel form, limiting, quantising, the response of the quantised bank and the
// check.
Finished finish(const M<double>& Lsos, const Channel& ch) {
  if (ch.stats) ++ch.stats->banks;
  const detail::ParallelForm pf = detail::parallel_form(Lsos);
  const ParallelSections lim = LimitAns(pf.A, pf.B, M<double>(pf.K), M<double>(ch.minv), M<double>(ch.maxv));
  Finished out;
  out.result.AQ = detail::quantise(lim.A, 16384);
  out.result.BQ = detail::quantise(lim.B, 16384);
  out.result.K = lim.K;
  const double LKQ = detail::quantise(lim.K.scalar(), 32768);
  out.result.H = detail::bank_response(out.result.AQ, out.result.BQ, LKQ, 1);
  const M<double> LLeftOver = rdivide(ch.correction, out.result.H);
  const detail::BankCheck check = detail::check_bank(out.result.AQ, out.result.BQ, LKQ, out.result.H, db(LLeftOver),
                                                     ch.f, ch.Nlow, ch.Nhigh, ch.initial, ch.minv, ch.maxv);
  out.valid = check.valid;
  return out;
}

M<double> cascade_of(const std::vector<const Candidate*>& accepted) {
  M<double> Lsos;
  for (const Candidate* c : accepted) Lsos = vcat({Lsos, hcat({c->tempB, c->tempA})});
  return Lsos;
}

// Whether the next attempt would take the limit below half its start: the limit it
// would end on, lowered section by section exactly as the attempt lowers it.
bool next_attempt_ends_below_half(const Channel& ch, double maxpole) {
  for (index_t n = 1; n <= ch.S; ++n) maxpole = maxpole - pole_step;
  return maxpole < ch.half_limit;
}

[[noreturn]] void attempts_exhausted(const Channel& ch, int attempts, double maxpole) {
  raise(std::string("DesignChannel: no valid filter for the ") + (ch.right ? "right" : "left") + " channel after " +
        std::to_string(attempts) + " attempts (pole limit " + sprintf("%.6g", maxpole) + ").");
}

}  // namespace

namespace detail {

ParallelForm parallel_form(const M<double>& sos) {
  const index_t S = sos.rows();
  std::vector<bool> pass(static_cast<std::size_t>(S));
  index_t passes = 0;
  for (index_t i = 1; i <= S; ++i)
    if ((pass[static_cast<std::size_t>(i - 1)] = is_pass_through(sos.row_at(i)))) ++passes;
  if (passes == 0) {
    const ParallelSections p = sos2psos(sos);
    return {p.A, p.B, p.K.z(1).real()};
  }
  ParallelForm out;
  out.A = M<double>(S, 3);
  out.B = M<double>(S, 3);
  if (passes == S) {
    for (index_t i = 1; i <= S; ++i) out.A(i, 1) = 1;
    out.K = 1;  // the empty product
    return out;
  }
  // The other rows, and whether each one's largest pole is complex (those come first in
  // the conversion's order; real-pole rows follow in reverse of their input order).
  M<double> others;
  std::vector<bool> complex_pole(static_cast<std::size_t>(S), false);
  index_t nc = 0;
  for (index_t i = 1; i <= S; ++i) {
    if (pass[static_cast<std::size_t>(i - 1)]) continue;
    const M<double> row = sos.row_at(i);
    others = vcat({others, row});
    const M<double> p = roots(row(span(4, 6)));
    if (p.numel() > 0 && max(p).value.z(1).imag() != 0) {
      complex_pole[static_cast<std::size_t>(i - 1)] = true;
      ++nc;
    }
  }
  const ParallelSections p = sos2psos(others);
  index_t next = 1, row = 1;
  auto take = [&](index_t from) {
    out.A.assign(Sel(row), c_p, p.A.row_at(from));
    out.B.assign(Sel(row), c_p, p.B.row_at(from));
    ++row;
  };
  for (; next <= nc; ++next) take(next);
  for (index_t i = S; i >= 1; --i) {
    if (pass[static_cast<std::size_t>(i - 1)]) {
      out.A(row, 1) = 1;  // A = [1 0 0], B = [0 0 0]
      ++row;
    } else if (!complex_pole[static_cast<std::size_t>(i - 1)]) {
      take(next++);
    }
  }
  out.K = p.K.z(1).real();
  return out;
}

DesignChannelResult design_channel(const M<double>& CorrectionFilter, const M<double>& dBCorrectionFilter,
                                   const M<double>& f, const M<double>& w, const M<double>& wt, const M<double>& Nlow,
                                   const M<double>& Nhigh, const M<double>& FilterOrder,
                                   const M<double>& minbiquadvalue, const M<double>& maxbiquadvalue,
                                   const M<double>& InitialError, const M<double>& side, double& maxpole,
                                   const DesignOptions& options, ChannelStats* stats) {
  Routine r("math/DesignChannel", 13, 4);
  Channel ch = read_inputs(CorrectionFilter, dBCorrectionFilter, f, w, wt, Nlow, Nhigh, FilterOrder, minbiquadvalue,
                           maxbiquadvalue, InitialError, side, maxpole);
  ch.stats = stats;
  if (stats) *stats = ChannelStats{};

  std::unique_ptr<Node> root;  // kept between attempts when reusing
  // After root, so that the helper has stopped before the nodes go.
  const bool ahead_on = options.fits_ahead == FitsAheadUse::always ||
                        (options.fits_ahead == FitsAheadUse::automatic && std::thread::hardware_concurrency() >= 4);
  FitsAhead ahead(ahead_on);
  std::vector<std::size_t> path, last_path;
  Finished last;
  bool have_last = false;
  int attempts = 0;
  bool stable = false;
  r.step(1);
  while (!stable) {
    if (next_attempt_ends_below_half(ch, maxpole)) attempts_exhausted(ch, attempts, maxpole);
    ++attempts;
    if (stats) stats->attempts = attempts;
    r.step(2);
    // Every attempt starts from the full correction.
    if (!root || !options.reuse_unchanged_attempts) root = make_node(ch.correction, ch.dBcorrection, ch);
    Node* node = root.get();
    std::vector<const Candidate*> accepted;
    path.clear();
    for (index_t n = 1; n <= ch.S; ++n) {
      r.step(3);
      maxpole = maxpole - pole_step;
      r.step(4);
      const std::size_t k = select(*node, ch, maxpole, ahead);
      path.push_back(k);
      accepted.push_back(&node->candidates[k]);
      if (n == ch.S) break;  // the residual after the last section is not needed
      r.step(5);
      if (!node->child || node->child_of != k || !options.reuse_unchanged_attempts) {
        node->child = accept(*node, node->candidates[k], ch);
        node->child_of = k;
      }
      node = node->child.get();
    }
    r.step(6);
    // The same sections as the attempt before: the same bank, which failed.
    if (!(options.reuse_unchanged_attempts && have_last && path == last_path)) {
      last = finish(cascade_of(accepted), ch);
      last_path = path;
      have_last = true;
    }
    stable = last.valid;
  }
  r.step(7);
  return last.result;
}

}  // namespace detail

DesignChannelResult DesignChannel(const M<double>& CorrectionFilter, const M<double>& dBCorrectionFilter,
                                  const M<double>& f, const M<double>& w, const M<double>& wt, const M<double>& Nlow,
                                  const M<double>& Nhigh, const M<double>& FilterOrder, const M<double>& minbiquadvalue,
                                  const M<double>& maxbiquadvalue, const M<double>& InitialError, const M<double>& side,
                                  double& maxpole) {
  return detail::design_channel(CorrectionFilter, dBCorrectionFilter, f, w, wt, Nlow, Nhigh, FilterOrder,
                                minbiquadvalue, maxbiquadvalue, InitialError, side, maxpole, DesignOptions{}, nullptr);
}

}  // namespace sondrel
