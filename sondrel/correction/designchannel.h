// One channel's correction filter: a greedy cascade of fitted biquads, turned into a
// parallel bank, limited, quantised to fixed-point steps and checked; repeated under a
// slightly stricter pole-radius limit until a bank passes.
//
//   double maxpole = 1;  // the solver starts every channel at 1
//   DesignChannelResult r = DesignChannel(correction, dB, f, w, wt, M<double>(Nlow), M<double>(Nhigh),
//                                         M<double>(20), M<double>(-2), M<double>(2 - 1.0 / 16384),
//                                         M<double>(initial_error), M<double>::text("L"), maxpole);
//   // r.AQ, r.BQ: 10-by-3 quantised bank; r.K its direct term; r.H its response.
#pragma once

#include "sondrel/frame/matrix.h"

namespace sondrel {

// The results, for the left channel named LAQ, LBQ, LK, HL and for the right channel
// RAQ, RBQ, RK, HR; all from the attempt that passed the check.
struct DesignChannelResult {
  M<double> AQ;  // S-by-3 denominators [a0 a1 a2], multiples of 2^-14
  M<double> BQ;  // S-by-3 numerators, multiples of 2^-14, inside [minbiquadvalue, maxbiquadvalue]
  M<double> K;   // 1-by-1 direct term after limiting, NOT quantised (the caller folds its
                 // level gain in first)
  M<double> H;   // 4096-by-1 complex: response of the quantised bank (AQ, BQ, round(K*2^15)/2^15)
};

// DesignChannel(CorrectionFilter, dBCorrectionFilter, f, w, wt, Nlow, Nhigh, FilterOrder,
//               minbiquadvalue, maxbiquadvalue, InitialError, side, maxpole)
//   -> AQ, BQ, K, H ("math/DesignChannel").
//   CorrectionFilter    wanted correction magnitude, linear, 4096-by-1 (bins 1..Nlow and
//                       Nhigh..4096 normally exactly 1)
//   dBCorrectionFilter  the same in dB, 4096-by-1
//   f                   grid frequencies in Hz, 4096-by-1, f(k) = (k-1)*Fs/8192
//   w                   grid in rad/sample, a vector of 4096, w(k) = pi*(k-1)/4096
//   wt                  fit weights, 4096-by-1 (the solver passes 1./(f+1))
//   Nlow, Nhigh         bounds of the corrected band, bin positions, 1 <= Nlow <= Nhigh <= 4096
//   FilterOrder         S = floor(FilterOrder/2) sections per attempt; from 2 to 200
//   minbiquadvalue, maxbiquadvalue  range of the quantised coefficients; must contain 0
//   InitialError        weighted dB error of dBCorrectionFilter over Nlow..Nhigh,
//                       sum |dB(k)|/(f(k)+10): a bank that leaves more fails
//   side                the text "L" or "R"; only the right channel displays each rejected
//                       section's pole radius and then the pole limit (two displays)
//   maxpole             in: the starting pole-radius limit (the solver gives 1), finite and
//                       above 0; out: the limit after the last designed section. It falls
//                       by 0.000005 per designed section.
// Every attempt designs S sections from the full correction; a section whose pole radius
// is above the limit gives way to the next largest segment, and the pass-through section
// [1 0 0 1 0 0] stands in when none is left. A candidate whose fit is not finite (a
// singular fit problem, such as a segment whose minimum-phase target is flat) has no
// pole radius and is rejected like one beyond any limit. A pass-through section is kept
// as the row A = [1 0 0], B = [0 0 0] of the parallel bank, a factor of 1 in its
// conversion.
//
// The attempts go on until a bank passes, however many that takes, except that no
// attempt is started that would end with the pole limit below half its starting value
// (from a start of 1 that allows floor(0.5/(0.000005*S)) attempts, e.g. 33333 for
// S = 3 and 10000 for S = 10). Attempts that accept the same sections as the one
// before cost little, so long runs of them are quick.
//
// Errors (exact texts):
//   "DesignChannel: no valid filter for the left channel after N attempts (pole limit P)."
//     (right channel likewise) when the next attempt would take the limit below half
//     its start; N attempts were made, P is the limit they left (printf "%.6g")
//   "DesignChannel: the side must be the text \"L\" or \"R\"."
//   "DesignChannel: FilterOrder must be a real number, not a 1x2 value." (likewise Nlow,
//     Nhigh, minbiquadvalue, maxbiquadvalue, InitialError)
//   "DesignChannel: FilterOrder must be a number from 2 to 200."
//   "DesignChannel: the coefficient range from minbiquadvalue to maxbiquadvalue must contain 0."
//   "DesignChannel: Nlow and Nhigh must be bin positions with 1 <= Nlow <= Nhigh <= 4096."
//   "DesignChannel: InitialError must be a finite number."
//   "DesignChannel: the starting pole limit must be a finite number above 0."
//   "DesignChannel: CorrectionFilter must be finite." (likewise dBCorrectionFilter, w, wt)
//   the matrix layer's dimension error for curves that are not 4096-by-1 (w: not a
//   vector of 4096), and the errors of the helpers it calls.
DesignChannelResult DesignChannel(const M<double>& CorrectionFilter, const M<double>& dBCorrectionFilter,
                                  const M<double>& f, const M<double>& w, const M<double>& wt, const M<double>& Nlow,
                                  const M<double>& Nhigh, const M<double>& FilterOrder, const M<double>& minbiquadvalue,
                                  const M<double>& maxbiquadvalue, const M<double>& InitialError, const M<double>& side,
                                  double& maxpole);

// How the attempts are run. An attempt that accepts the same sections as the attempt
// before it gives the same bank and fails the same way; with `reuse_unchanged_attempts`
// the candidate fits of every node of the current cascade are kept and such an attempt
// only lowers the limit and repeats its displays. Both ways give identical results and
// displays (the trace differs: kept fits are not run again). For comparisons and
// benchmarks of the design itself; the routine always reuses.
//
// With fits made ahead, helper threads work ahead of the walk on the attempts to come.
// The pole limit falls by the same step before every section whatever the attempts
// accept, and a candidate once beyond it stays beyond it, so the attempt that will reject
// a node's accepted candidate, and the limit at every node in it, are known as soon as
// the candidate is accepted: a helper fits the node's next candidate and, if that
// attempt would accept it, the nodes after it as the walk would make them then (their
// residuals and candidates, several candidates of a node at once), and offers the same
// for each node it makes, the work wanted soonest first. The walk takes what is ready,
// takes back what no helper has started and does it itself, and goes on by itself where
// the attempts went otherwise. Every fit and residual depends on its inputs alone, so
// results, displays and statistics are those of one thread; work that reported anything
// (a warning, a trace line) or failed is never used: the walk does it again itself, so
// its events and errors come in one thread's order. Tracing turns the helpers off.
// `automatic` uses up to `ahead_helpers` helpers (shared by the designs that run at
// once) on machines with at least eight hardware threads, leaving three threads free;
// `always` uses them on any machine; `never` works alone. Measured on the realistic pair
// (bench_two_channels, BM_LeftChannelFitsAhead): most of the walk's time beyond its
// first cascade is then waiting for nodes the helpers are still making; a channel whose
// first bank passes pays for the helpers' work it never uses.
enum class FitsAheadUse { automatic, always, never };
struct DesignOptions {
  bool reuse_unchanged_attempts = true;
  FitsAheadUse fits_ahead = FitsAheadUse::automatic;
  int ahead_helpers = 5;  // helper threads for the work made ahead (shared by all designs)
  // The walk waits for work no helper has started instead of doing it itself, so that
  // everything made ahead that the walk reaches is used whatever the machine's load (for
  // tests of that work; results are the same either way).
  bool wait_for_helpers = false;
};

// What a channel design did.
struct ChannelStats {
  int attempts = 0;         // attempts made, the passing one included
  int fits = 0;             // candidate sections fitted (MakeMinimumPhase + invfreqz)
  int fits_made_ahead = 0;  // of those, the ones a helper fitted ahead of the walk
  int banks = 0;            // banks converted, limited, quantised and checked
};

namespace detail {

// The channel design's fit weights at the grid frequencies f (Hz): 1 ./ (f + 1).
M<double> fit_weights(const M<double>& f);

// Readies the helper threads that work ahead of the channel designs before a design
// needs them, while its caller does other work (the analyses): each makes one fit of a
// made-up target on the grid (f in Hz and w in rad/sample, 4096 real values each, as
// solvecorrection takes them) with the fit weights of f, which makes its workspace and
// its weights and, on the process's first, the grid's e^-ikw table (shared by every
// thread's fits, the designs' own threads included) and the transform plans; a thread
// that has fitted before does nothing. Results are not touched: the tables are
// rebuilt for a fit on other frequencies or weights. Nothing happens for another grid,
// or where the designs would have no helpers under `options` (few hardware threads,
// tracing, fits ahead turned off).
void warm_fit_helpers(const M<double>& f, const M<double>& w, const DesignOptions& options);

// warm_fit_helpers on the calibration's grid at 48 kHz under the default options, for a
// caller that starts it before it has the design's own grid (while it reads the inputs):
// a thread readied so is ready for any grid, whose tables its first fit then makes.
void ready_fit_helpers();

DesignChannelResult design_channel(const M<double>& CorrectionFilter, const M<double>& dBCorrectionFilter,
                                   const M<double>& f, const M<double>& w, const M<double>& wt, const M<double>& Nlow,
                                   const M<double>& Nhigh, const M<double>& FilterOrder,
                                   const M<double>& minbiquadvalue, const M<double>& maxbiquadvalue,
                                   const M<double>& InitialError, const M<double>& side, double& maxpole,
                                   const DesignOptions& options, ChannelStats* stats);

// The parallel form of a cascade (S-by-6) with its pass-through rows taken as factors
// of 1: the other rows go through sos2psos, and each pass-through row becomes A = [1 0 0],
// B = [0 0 0], placed where sos2psos places a section whose poles are real (after the
// sections with complex poles, all such rows in reverse of their input order). With no
// other row, K = 1.
struct ParallelForm {
  M<double> A, B;
  double K = 0;
};
ParallelForm parallel_form(const M<double>& sos);

}  // namespace detail

}  // namespace sondrel
