#include "sondrel/correction/designchannel.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sondrel/correction/channel_steps.h"
#include "sondrel/correction/db.h"
#include "sondrel/correction/invfreqz.h"
#include "sondrel/correction/limit_ans.h"
#include "sondrel/correction/minimum_phase.h"
#include "sondrel/correction/polystab.h"
#include "sondrel/correction/sos2psos.h"
#include "sondrel/frame/detail/helper_threads.h"
#include "sondrel/frame/detail/two_channels.h"
#include "sondrel/frame/frame.h"

namespace sondrel {

using detail::design_bins;
using detail::HelperThreads;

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
  double half_limit = 0;          // half the starting pole limit: no attempt may end below it
  bool wait_for_helpers = false;  // the walk never takes work back from the helpers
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

struct Node;
struct AheadWork;

// A hold on work made ahead for the walk. Letting go of it tells the helper that nobody
// waits for that work any more, so that it stops.
class AheadHold {
 public:
  AheadHold() = default;
  explicit AheadHold(std::shared_ptr<AheadWork> work) noexcept : work_(std::move(work)) {}
  AheadHold(AheadHold&& other) noexcept = default;
  AheadHold& operator=(AheadHold&& other) noexcept {
    if (this != &other) {
      release();
      work_ = std::move(other.work_);
    }
    return *this;
  }
  AheadHold(const AheadHold&) = delete;
  AheadHold& operator=(const AheadHold&) = delete;
  ~AheadHold() { release(); }

  AheadWork* get() const noexcept { return work_.get(); }
  explicit operator bool() const noexcept { return work_ != nullptr; }
  void release() noexcept;

 private:
  std::shared_ptr<AheadWork> work_;
};

// A candidate section of one node, in the order the selection takes them.
struct Candidate {
  index_t J = 0;  // its segment; 0 for the pass-through section
  M<double> tempB, tempA;
  double temppole = 0;
  bool seen = false;        // the walk has looked at it (a fitted one counts as a fit then)
  bool made_ahead = false;  // fitted by a helper
  // Made ahead with the candidate: the nodes after it, as accepting it would make them.
  AheadHold after;
};

// The residual a section is designed for, with the candidates taken from it so far. The
// fits depend on the residual only, never on the pole limit, so a kept node serves every
// attempt that reaches it.
struct Node {
  M<double> residual;  // LCorrectionFilter2
  detail::Segments seg;
  M<double> areas;  // LArea, each candidate's entry set to 0 once it is taken
  std::vector<Candidate> candidates;
  // The next candidate, chosen and being fitted ahead (its entry in `areas` already 0).
  AheadHold ahead;
  index_t ahead_J = 0;
  bool ended = false;  // the last candidate is the pass-through section
  // The node after the accepted candidate `child_of` (kept between attempts).
  std::size_t child_of = static_cast<std::size_t>(-1);
  std::unique_ptr<Node> child;
};

// Work made ahead on a helper for a node of the walk: the node's next candidate and, when
// its pole radius is within the limit the walk had at that node, the nodes after it as
// the walk would make them if it accepted the candidate, each with the candidates a walk
// under that limit fits. The limit only falls, so a candidate beyond it now is rejected
// by every later attempt; one within it may still be rejected later, and the walk then
// goes on from there itself. Only work that reported nothing and raised nothing is handed
// to the walk; the walk does anything else again itself, so that its events and errors
// come in one thread's order.
struct AheadWork {
  enum class State { queued, running, fitted, done, taken };
  std::mutex lock;
  std::condition_variable changed;
  State state = State::queued;
  bool usable = false;  // the candidate was fitted without an event or a failure
  Candidate result;
  std::unique_ptr<Node> nodes;  // the node after the candidate, with those after it
  std::atomic<bool> abandoned{false};
  // Whose work it is and when it is wanted (its key among the helpers' tasks), and how
  // often the helper making its nodes has posted brief fits for them: the walk that waits
  // for the nodes makes those fits meanwhile when no helper has begun them.
  const void* owner = nullptr;
  long long key = 0;
  long long briefs_posted = 0;
};

void AheadHold::release() noexcept {
  if (!work_) return;
  work_->abandoned.store(true, std::memory_order_relaxed);
  work_.reset();
}

// Steps 3.2 and 3.3 for a residual: its segmentation and the segments' areas.
std::unique_ptr<Node> make_node(M<double> residual, const M<double>& dB, const Channel& ch) {
  auto node = std::make_unique<Node>();
  node->residual = std::move(residual);
  node->seg = detail::segment_boundaries(dB);
  node->areas = detail::segment_areas(dB, ch.f, node->seg);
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

// Step 5: the node after accepting a section, from the residual it leaves.
std::unique_ptr<Node> accept(const M<double>& node_residual, const M<double>& tempB, const M<double>& tempA,
                             const Channel& ch) {
  const M<double> Hs = detail::section_response(tempB, tempA);
  // |residual ./ Hs|, bin by bin (the residual is real and non-negative).
  M<double> residual(design_bins, 1);
  const double* r = node_residual.re_data();
  const cplx* h = Hs.cx_data();
  double* out = residual.re_data();
  for (index_t k = 0; k < design_bins; ++k) out[k] = std::abs(r[k]) / std::abs(h[k]);
  const M<double> dB = db(residual);
  return make_node(std::move(residual), dB, ch);
}

// How many attempts ahead of the walk a helper works at most.
constexpr double attempts_ahead = 50;
// How many candidates of a node a helper makes at once.
constexpr int side_by_side = 3;

// A reporter that notes whether anything was reported, for work made ahead.
class Silence : public Reporter {
 public:
  explicit Silence(bool wants_displays) : wants_displays_(wants_displays) {}
  void warning(std::string_view) override { heard_ = true; }
  void display(std::string_view) override { heard_ = true; }
  void trace(std::string_view) override { heard_ = true; }
  void debug(std::string_view) override { heard_ = true; }
  void clear_screen() override { heard_ = true; }
  void home() override { heard_ = true; }
  bool wants_displays() const noexcept override { return wants_displays_; }
  void measurement_pass(int, int, double, double) override { heard_ = true; }
  void recording_clipped(std::string_view, long, long) override { heard_ = true; }
  void microphone_noise(double, double) override { heard_ = true; }
  bool heard() const noexcept { return heard_; }

 private:
  bool wants_displays_;
  bool heard_ = false;
};

// Whether the calling thread has fitted a candidate ahead of the walk (or been readied
// for it by warm_fit_helpers).
bool& thread_has_fitted() noexcept {
  thread_local bool done = false;
  return done;
}

// What a helper needs for a node's next candidate and the nodes after it.
struct AheadJob {
  std::shared_ptr<AheadWork> work;
  index_t J = 0;
  M<double> target;    // the candidate's segment target
  M<double> residual;  // the node's residual
  double limit = 0;    // the limit at the node in the attempt that rejects its accepted candidate
  index_t n = 0;       // the node's section number
  long long when = 0;  // that attempt's section count, the order in which the work is wanted
  // The candidate made already, when only the nodes after it are wanted.
  bool made = false;
  M<double> tempB, tempA;
  CallState state;
  bool wants_displays = false;
};

// Helper threads of one channel design that make work ahead for its walk. The walk
// never waits for work that has not started: it takes that back and does it itself.
class AheadContext : public std::enable_shared_from_this<AheadContext> {
 public:
  AheadContext(int helpers, const Channel& ch) : helpers_(helpers), ch_(ch) { ch_.stats = nullptr; }

  // No more work is wanted: the queued work goes, the running work ends at its next step.
  void stop() {
    stopping_.store(true, std::memory_order_relaxed);
    HelperThreads::shared().drop(this);
  }

  // Once candidate k of a node is accepted at section n under `limit`, `when` sections
  // into the design: the node's next candidate, chosen now, with the nodes after it, for
  // the attempt that will reject candidate k. The limit falls by the same steps whatever
  // the attempts accept, so that attempt and its limit at every node are known: the
  // first whose limit here is below the candidate's pole radius, unless the design ends
  // before. The pass-through section needs no fit; it is the node's last candidate.
  void offer(Node& node, std::size_t k, double limit, long long when, index_t n, const CallState& state,
             bool wants_displays) {
    const Channel& ch = ch_;
    if (stopping_.load(std::memory_order_relaxed) || node.ahead || node.candidates.size() <= k) return;
    // A next candidate made already (several are made at once ahead) needs only the
    // nodes after it; a pass-through section is left to the walk.
    Candidate* next = node.candidates.size() > k + 1 ? &node.candidates[k + 1] : nullptr;
    if (next ? next->J == 0 || next->after : node.ended) return;
    const double pole = node.candidates[k].temppole;
    // A switch many attempts away is seldom reached: the design mostly ends before.
    if (!(limit - pole < attempts_ahead * (static_cast<double>(ch.S) * pole_step))) return;
    do {
      for (index_t s = 1; s <= ch.S; ++s) limit = limit - pole_step;
      when += ch.S;
      if (limit < ch.half_limit) return;  // the attempts run out first
    } while (!(pole > limit));
    AheadJob job;
    job.limit = limit;
    job.n = n;
    job.when = when;
    job.state = state;
    job.wants_displays = wants_displays;
    if (next) {
      if (next->temppole > limit) return;  // that attempt rejects it too
      job.made = true;
      job.tempB = next->tempB;
      job.tempA = next->tempA;
    } else {
      job.J = choose_segment(node);
      if (job.J == 0) {
        node.candidates.push_back(pass_through(node));
        return;
      }
      job.target = target_of(node, job.J);
      node.ahead_J = job.J;
    }
    job.residual = node.residual;
    AheadHold hold = submit(std::move(job));
    (next ? next->after : node.ahead) = std::move(hold);
  }

  // The candidate of a node's work, fitted ahead or, when the helper has not started it or
  // it reported or raised something, fitted here; the work stays with the candidate for
  // the nodes after it.
  static Candidate take_candidate(AheadHold hold, const Node& node, index_t J, const Channel& ch) {
    Candidate c;
    if (take_fitted(hold, c, !ch.wait_for_helpers)) {
      c.after = std::move(hold);
      return c;
    }
    return fit_candidate(J, target_of(node, J), ch);
  }

  // A fit handed to a helper, in `c`: false when the caller must make it itself (not
  // started yet and `take_back`, or it reported or raised something).
  static bool take_fitted(AheadHold& hold, Candidate& c, bool take_back) {
    AheadWork& work = *hold.get();
    std::unique_lock<std::mutex> wait(work.lock);
    if (take_back && work.state == AheadWork::State::queued) {
      work.state = AheadWork::State::taken;
      return false;
    }
    work.changed.wait(wait,
                      [&] { return work.state == AheadWork::State::fitted || work.state == AheadWork::State::done; });
    if (!work.usable) return false;
    c = std::move(work.result);
    return true;
  }

  // A fit handed to a helper, in `c`, when the helper has fitted it already without an
  // event; otherwise false, and the work is let go (a helper that has begun it stops
  // after the fit, one that has not never begins).
  static bool take_if_fitted(AheadHold& hold, Candidate& c) {
    AheadWork& work = *hold.get();
    {
      std::lock_guard<std::mutex> held(work.lock);
      if ((work.state == AheadWork::State::fitted || work.state == AheadWork::State::done) && work.usable) {
        c = std::move(work.result);
        return true;
      }
    }
    hold.release();
    return false;
  }

  // The nodes made ahead after a candidate, once the helper has finished them (none when
  // it made none). While it waits, the caller makes the brief fits the helper has posted
  // for those nodes (or others of the design as urgent) that no other helper has begun:
  // when the helpers are all busy, the helper making the nodes would otherwise make them
  // one after another itself.
  static std::unique_ptr<Node> take_nodes(AheadHold hold) {
    AheadWork& work = *hold.get();
    std::unique_lock<std::mutex> wait(work.lock);
    long long looked_at = -1;  // the posts already looked for
    while (work.state != AheadWork::State::done) {
      if (work.briefs_posted == looked_at) {
        work.changed.wait(wait);
        continue;
      }
      looked_at = work.briefs_posted;
      wait.unlock();
      const bool helped = HelperThreads::shared().run_brief(work.owner, work.key);
      wait.lock();
      if (helped) looked_at = -1;  // there may be more
    }
    return std::move(work.nodes);
  }

 private:
  static void finish(AheadWork& work, AheadWork::State state) {
    {
      std::lock_guard<std::mutex> hold(work.lock);
      work.state = state;
    }
    work.changed.notify_all();
  }

  void work_on(AheadJob& job) {
    AheadWork& work = *job.work;
    {
      std::lock_guard<std::mutex> hold(work.lock);
      // Taken back by the walk, or nobody waits for it any more.
      if (work.state != AheadWork::State::queued || work.abandoned.load(std::memory_order_relaxed)) return;
      work.state = AheadWork::State::running;
    }
    call_state() = job.state;
    thread_has_fitted() = true;
    const Channel& ch = ch_;
    Candidate c;
    bool usable = true;
    if (job.made) {
      c.tempB = job.tempB;
      c.tempA = job.tempA;
    } else {
      usable = attempt(job.wants_displays, [&] { c = fit_candidate(job.J, job.target, ch); });
      c.made_ahead = true;
    }
    const M<double> tempB = c.tempB, tempA = c.tempA;
    const bool within = job.made || !(c.temppole > job.limit);
    {
      std::lock_guard<std::mutex> hold(work.lock);
      work.result = std::move(c);
      work.usable = usable;
      work.state = AheadWork::State::fitted;
    }
    work.changed.notify_all();
    if (usable && within && job.n < ch.S) work.nodes = nodes_after(job, tempB, tempA);
    finish(work, AheadWork::State::done);
  }

  // Runs `step` with its events noted; whether it reported nothing and raised nothing.
  template <typename Step>
  static bool attempt(bool wants_displays, Step&& step) {
    Silence quiet(wants_displays);
    try {
      const ScopedThreadReporter scope(quiet);
      step();
    } catch (...) {
      return false;
    }
    return !quiet.heard();
  }

  // A node's candidates in the selection's order up to the first within `limit` (its
  // position in `chosen`; none when even the pass-through section is beyond it), made
  // `side_by_side` at a time: the first here, the others posted to the other helpers,
  // and taken back to be made here when no helper has started them. Once one is within
  // the limit, those after it are wanted only by an attempt that rejects it, for which
  // the offer after this node makes them: one a helper has fitted already stays, the
  // others are left and their segments given back to the node's areas, so that this
  // thread, on which the nodes after wait, makes no fit beyond the first within.
  // False when the work is no longer wanted or a candidate could not be made silently.
  bool candidates_within(Node& node, double limit, const AheadJob& job, std::size_t& chosen) {
    const Channel& ch = ch_;
    while (chosen == static_cast<std::size_t>(-1) && !node.ended) {
      if (!wanted(*job.work)) return false;
      index_t J[side_by_side];
      AheadHold posted[side_by_side];
      const M<double> areas = node.areas;  // as they are before this round's choices
      int count = 0;
      while (count < side_by_side && !node.ended) {
        J[count] = choose_segment(node);
        if (J[count] == 0) break;
        if (count > 0) {
          AheadJob fit_only;
          fit_only.J = J[count];
          fit_only.target = target_of(node, J[count]);
          fit_only.n = ch.S;  // no nodes after it
          fit_only.when = job.when;
          fit_only.state = job.state;
          fit_only.wants_displays = job.wants_displays;
          posted[count] = submit(std::move(fit_only));
        }
        ++count;
      }
      if (count > 1) {
        {
          std::lock_guard<std::mutex> hold(job.work->lock);
          ++job.work->briefs_posted;
        }
        job.work->changed.notify_all();
      }
      for (int i = 0; i < count; ++i) {
        Candidate c;
        bool made = false;
        if (i > 0 && chosen != static_cast<std::size_t>(-1)) {
          if (!take_if_fitted(posted[i], c)) {
            for (int left = i; left < count; ++left) node.areas(J[left]) = areas(J[left]);
            return true;
          }
          made = true;
        } else if (i > 0) {
          made = take_fitted(posted[i], c, true);
        }
        if (!made && !attempt(job.wants_displays, [&] { c = fit_candidate(J[i], target_of(node, J[i]), ch); }))
          return false;
        c.after.release();
        c.made_ahead = true;
        if (chosen == static_cast<std::size_t>(-1) && !(c.temppole > limit)) chosen = node.candidates.size();
        node.candidates.push_back(std::move(c));
      }
      if (count < side_by_side && !node.ended) {
        // The segments ran out: the pass-through section is the node's last candidate.
        Candidate c = pass_through(node);
        if (chosen == static_cast<std::size_t>(-1) && !(c.temppole > limit)) chosen = node.candidates.size();
        node.candidates.push_back(std::move(c));
      }
    }
    return true;
  }

  // Steps 3 to 5 after the job's candidate, section by section as the walk makes them
  // under the job's limit, for as long as the work is wanted and reports nothing.
  std::unique_ptr<Node> nodes_after(const AheadJob& job, M<double> tempB, M<double> tempA) {
    const Channel& ch = ch_;
    AheadWork& work = *job.work;
    std::unique_ptr<Node> first;
    Node* parent = nullptr;  // the last node made, where the next one hangs
    const M<double>* residual = &job.residual;
    double limit = job.limit;
    for (index_t n = job.n + 1; n <= ch.S; ++n) {
      if (!wanted(work)) break;
      std::unique_ptr<Node> node;
      if (!attempt(job.wants_displays, [&] { node = accept(*residual, tempB, tempA, ch); })) break;
      limit = limit - pole_step;
      // The node's candidates up to the first within the limit. A candidate that cannot
      // be made leaves the node out: its segment is already taken from the areas.
      std::size_t chosen = static_cast<std::size_t>(-1);
      const bool whole = candidates_within(*node, limit, job, chosen);
      if (!whole) break;
      Node* made = node.get();
      if (parent) {
        parent->child = std::move(node);
      } else {
        first = std::move(node);
      }
      if (chosen == static_cast<std::size_t>(-1)) break;
      offer(*made, chosen, limit, job.when + (n - job.n), n, job.state, job.wants_displays);
      if (n == ch.S) break;
      made->child_of = chosen;
      residual = &made->residual;
      tempB = made->candidates[chosen].tempB;
      tempA = made->candidates[chosen].tempA;
      parent = made;
    }
    return first;
  }

  bool wanted(const AheadWork& work) const noexcept {
    return !work.abandoned.load(std::memory_order_relaxed) && !stopping_.load(std::memory_order_relaxed);
  }

  AheadHold submit(AheadJob job) {
    auto work = std::make_shared<AheadWork>();
    work->owner = this;
    work->key = job.when;
    job.work = work;
    const long long when = job.when;
    const bool fit_only = job.n >= ch_.S;  // no nodes after it: one fit at most
    HelperThreads::shared().post(
        this, when, [self = shared_from_this(), job = std::move(job)]() mutable { self->work_on(job); }, helpers_,
        fit_only);
    return AheadHold(std::move(work));
  }

  int helpers_;
  Channel ch_;  // the channel's inputs, the helpers' own copy
  std::atomic<bool> stopping_{false};
};

// The work made ahead for one channel design. The helpers share the work's context, so
// that a design ends without waiting for their running steps.
class FitsAhead {
 public:
  FitsAhead(int helpers, const Channel& ch)
      : context_(helpers > 0 ? std::make_shared<AheadContext>(helpers, ch) : nullptr) {}
  FitsAhead(const FitsAhead&) = delete;
  FitsAhead& operator=(const FitsAhead&) = delete;
  ~FitsAhead() {
    if (context_) context_->stop();
  }

  // See AheadContext::offer.
  void offer(Node& node, std::size_t k, double limit, long long when, index_t n) {
    if (context_) context_->offer(node, k, limit, when, n, call_state(), reporter().wants_displays());
  }

 private:
  std::shared_ptr<AheadContext> context_;
};

// Helpers for the work made ahead: none while tracing (every traced fit would be done
// again by the walk for its trace lines) or on a machine with few hardware threads.
int ahead_helpers(const DesignOptions& options) {
  if (options.fits_ahead == FitsAheadUse::never || tracing()) return 0;
  if (options.fits_ahead == FitsAheadUse::always) return std::max(1, options.ahead_helpers);
  static const unsigned threads = std::thread::hardware_concurrency();  // a read of /sys each time
  // Two channel designs run at once and share the helpers; a core or two stays free.
  return threads >= 8 ? std::min(options.ahead_helpers, static_cast<int>(threads) - 3) : 0;
}

// Steps 4.1 to 4.6 for the next candidate of a node: the largest remaining segment, its
// minimum-phase target, the fit and its stabilising; the one made ahead when there is one.
Candidate next_candidate(Node& node, const Channel& ch) {
  if (node.ahead) return AheadContext::take_candidate(std::move(node.ahead), node, node.ahead_J, ch);
  if (node.ended)
    raise("DesignChannel: the pole limit fell below 0, so not even the pass-through section can be accepted.");
  const index_t J = choose_segment(node);
  if (J == 0) return pass_through(node);
  return fit_candidate(J, target_of(node, J), ch);
}

// Step 4: the first candidate whose pole radius is within the limit; the right channel
// displays each rejected radius and the limit (formatted only when someone listens).
std::size_t select(Node& node, const Channel& ch, double maxpole) {
  for (std::size_t k = 0;; ++k) {
    if (k == node.candidates.size()) node.candidates.push_back(next_candidate(node, ch));
    Candidate& c = node.candidates[k];
    if (!c.seen) {
      c.seen = true;
      if (c.J != 0 && ch.stats) {
        ++ch.stats->fits;
        if (c.made_ahead) ++ch.stats->fits_made_ahead;
      }
    }
    if (!(c.temppole > maxpole)) return k;
    c.after.release();  // rejected now and by every later attempt
    if (ch.right && reporter().wants_displays()) {
      disp(M<double>(c.temppole));
      disp(M<double>(maxpole));
    }
  }
}

// Step 5 for the walk: the node after accepting candidate k, made ahead when it was.
std::unique_ptr<Node> child_after(const Node& node, Candidate& c, const Channel& ch) {
  if (c.after) {
    std::unique_ptr<Node> made = AheadContext::take_nodes(std::move(c.after));
    if (made) return made;
  }
  return accept(node.residual, c.tempB, c.tempA, ch);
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

M<double> fit_weights(const M<double>& f) { return rdivide(M<double>(1), f + M<double>(1)); }

void warm_fit_helpers(const M<double>& f, const M<double>& w, const DesignOptions& options) {
  const int helpers = ahead_helpers(options);
  if (helpers == 0 || f.numel() != design_bins || w.numel() != design_bins || f.is_complex() || w.is_complex()) return;
  struct Inputs {
    M<double> target, wT, wt;
    CallState state;
  };
  auto in = std::make_shared<Inputs>();
  // A correction's shape: 1 but on one band, where it rises and falls again.
  in->target = M<double>::ones(design_bins, 1);
  for (index_t k = 60; k <= 180; ++k) in->target(k) = 1 + 0.5 * std::sin(pi * static_cast<double>(k - 60) / 120);
  in->wT = transpose(w);
  in->wt = fit_weights(transpose(f));
  in->state = call_state();
  static const char owner = 0;
  for (int k = 0; k < helpers; ++k)
    HelperThreads::shared().post(
        &owner, LLONG_MIN,
        [in] {
          if (thread_has_fitted()) return;
          call_state() = in->state;
          Silence quiet(false);
          try {
            const ScopedThreadReporter scope(quiet);
            const M<double> target = MakeMinimumPhase(in->target);
            (void)invfreqz(target, in->wT, M<double>(2), M<double>(2), in->wt, M<double>(2));
            // The accepting of a section reads the bins' delays, made once for the process at
            // its first use: here rather than in a walk's first accept.
            (void)detail::section_response(M<double>::row({1, 0.5, 0}), M<double>::row({1, -0.5, 0}));
          } catch (...) {
            // Only readying: the designs' own fits raise what there is to raise.
          }
          thread_has_fitted() = true;
        },
        helpers);
}

void ready_fit_helpers() {
  warm_fit_helpers(colon(0, 4095) * (48000.0 / 8192), colon(0, 4095) * (pi / 4096), DesignOptions{});
}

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
  ch.wait_for_helpers = options.wait_for_helpers;
  if (stats) *stats = ChannelStats{};

  FitsAhead ahead(ahead_helpers(options), ch);
  // After the helpers, so that the nodes go first and tell the helpers to stop.
  std::unique_ptr<Node> root;  // kept between attempts when reusing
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
      const std::size_t k = select(*node, ch, maxpole);
      ahead.offer(*node, k, maxpole, static_cast<long long>(attempts - 1) * ch.S + n, n);
      path.push_back(k);
      accepted.push_back(&node->candidates[k]);
      if (n == ch.S) break;  // the residual after the last section is not needed
      r.step(5);
      if (!node->child || node->child_of != k || !options.reuse_unchanged_attempts) {
        node->child = child_after(*node, node->candidates[k], ch);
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
