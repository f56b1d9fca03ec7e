// The correction routines that scripts can call by name.
#include "sondrel/correction/db.h"
#include "sondrel/correction/designchannel.h"
#include "sondrel/correction/invfreqz.h"
#include "sondrel/correction/limit_ans.h"
#include "sondrel/correction/minimum_phase.h"
#include "sondrel/correction/polystab.h"
#include "sondrel/correction/solvecorrection.h"
#include "sondrel/correction/sos2psos.h"
#include "sondrel/frame/budget.h"
#include "sondrel/frame/callstate.h"
#include "sondrel/frame/error.h"
#include "sondrel/routine_table.h"

#include <algorithm>
#include <cmath>

namespace sondrel {

namespace {

// A real number given as one value, or NaN when the input is anything else (the routine's
// own checks judge that).
double real_number(const M<double>& x) {
  // The count is tested first, so z(1) is read only from a value that has exactly one element; an
  // empty value or a vector gives NaN. NaN then passes check_budget, because no comparison with it
  // is true, so a malformed input gets the routine's own error and not a misleading one about the
  // budget.
  if (x.numel() != 1 || x.is_text() || x.z(1).imag() != 0.0) return std::nan("");
  return x.z(1).real();
}

// The fit's budget, checked before it starts: its points, its orders and its iteration
// limit (the values after g and w as the routine reads them, a text option first moving
// them one place on).
void check_fit_budget(const Values& in) {
  // Only the length of g is measured here. A length equal to the limit passes, since check_budget
  // refuses only what lies above it.
  check_budget("invfreqz", "the length of g", static_cast<double>(input(in, 0).numel()),
               static_cast<double>(budget::max_fit_points), "frequency samples");
  // With numbers only, nb, na, wt and iter sit at positions 2, 3, 4 and 5. A text at position 2
  // moves them to 3, 4, 5 and 6. The size is tested before in[2] is touched, so a call with two
  // values stays within the list.
  const std::size_t first = in.size() > 2 && in[2].is_text() ? 3 : 2;
  check_budget("invfreqz", "nb", real_number(input(in, first)), budget::max_filter_order, "(the numerator's order)");
  check_budget("invfreqz", "na", real_number(input(in, first + 1)), budget::max_filter_order,
               "(the denominator's order)");
  // The step from na to iter is two places because wt lies between them and has no budget of its
  // own.
  check_budget("invfreqz", "iter", real_number(input(in, first + 3)), budget::max_fit_iterations,
               "(the iteration limit)");
}

// The channel design's and the solver's filter order.
void check_order_budget(const char* routine, const M<double>& FilterOrder) {
  // An order that is not one real number becomes NaN in real_number and passes, which leaves its
  // error to the routine that is called next.
  check_budget(routine, "FilterOrder", real_number(FilterOrder), budget::max_filter_order);
}

}  // namespace

// Appends one entry for each routine to the caller's table and leaves what is already there. In
// every entry the number after the two name lists equals the count of output names, and the
// function returns its values in the order of those names, so a change to one of the three needs
// the others changed too.
void register_correction(std::vector<RoutineEntry>& table) {
  table.push_back({"db",
                   {"cplxnum"},
                   {"realnum"},
                   1,
                   [](const Values& in, int nargout) {
                     // The counts are set before the call because db receives only its value, not
                     // how many inputs and outputs the script gave. The other entries keep the
                     // same order: counts first, routine second.
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     return Values{db(input(in, 0))};
                   },
                   "20*log10 of the magnitude, element by element"});
  table.push_back({"polystab",
                   {"a"},
                   {"b"},
                   1,
                   [](const Values& in, int nargout) {
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     return Values{polystab(input(in, 0))};
                   },
                   "polynomial with its roots outside the unit circle reflected inside"});
  // The values after g and w pass through as given: the routine reads their count, and
  // a text third value is the option, which moves the others one place on.
  table.push_back({"invfreqz",
                   {"g", "w", "option or nb", "nb or na", "na or wt", "wt or iter", "iter or tol", "tol or pf", "pf"},
                   {"b", "a"},
                   2,
                   [](const Values& in, int nargout) {
                     // The budget comes before everything else, so a request that is too large
                     // raises before any fitting work is done.
                     check_fit_budget(in);
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     // The cap at 2 keeps the start iterator inside the list: one input gives
                     // begin + 1, which is the end, and so an empty rest. Five inputs give a rest
                     // of three values, beginning with nb or the text option.
                     const Values rest(in.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(in.size(), 2)),
                                       in.end());
                     auto r = invfreqz(input(in, 0), input(in, 1), rest);
                     return Values{r.b, r.a};
                   },
                   "rational filter fitted to a complex frequency response"});
  table.push_back({"MakeMinimumPhase",
                   {"nonmindata"},
                   {"mindata"},
                   1,
                   [](const Values& in, int nargout) {
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     return Values{MakeMinimumPhase(input(in, 0))};
                   },
                   "minimum-phase spectrum of the same magnitude as a half spectrum"});
  table.push_back({"sos2psos",
                   {"SOS"},
                   {"A", "B", "K"},
                   3,
                   [](const Values& in, int nargout) {
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     // The result is kept in r so that its three parts can be listed in the order
                     // of the output names: A, B, K.
                     auto r = sos2psos(input(in, 0));
                     return Values{r.A, r.B, r.K};
                   },
                   "cascade of second-order sections to a parallel bank"});
  // The first three inputs have the names and order of sos2psos's results, so a bank from there
  // can be passed on with the two limits added. The results keep that layout as well.
  table.push_back({"LimitAns",
                   {"A", "B", "K", "minval", "maxval"},
                   {"A", "B", "K"},
                   3,
                   [](const Values& in, int nargout) {
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     auto r = LimitAns(input(in, 0), input(in, 1), input(in, 2), input(in, 3), input(in, 4));
                     return Values{r.A, r.B, r.K};
                   },
                   "parallel bank brought into coefficient limits, response unchanged"});

  // ---- the channel design and the correction solver ----
  // The channel design's results carry the side's names; the starting pole limit is an
  // optional last input (default 1, also when given empty).
  table.push_back({"DesignChannel",
                   {"CorrectionFilter", "dBCorrectionFilter", "f", "w", "wt", "Nlow", "Nhigh", "FilterOrder",
                    "minbiquadvalue", "maxbiquadvalue", "InitialError", "side", "maxpole"},
                   {"LAQ", "LBQ", "LK", "HL"},
                   4,
                   [](const Values& in, int nargout) {
                     // This value stands when the call has fewer than 13 inputs or when the
                     // thirteenth is empty.
                     double maxpole = 1;
                     if (in.size() > 12 && !input(in, 12).isempty()) {
                       const M<double>& start = input(in, 12);
                       if (!start.is_scalar() || start.is_complex() || start.is_text())
                         raise("DesignChannel: the starting pole limit must be a finite number above 0.");
                       maxpole = start(1);
                     }
                     // Position 7 is FilterOrder in the input names above. solvecorrection has it
                     // at the same position, so both entries read the same index for this check.
                     check_order_budget("DesignChannel", input(in, 7));
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     auto r = DesignChannel(input(in, 0), input(in, 1), input(in, 2), input(in, 3), input(in, 4),
                                            input(in, 5), input(in, 6), input(in, 7), input(in, 8), input(in, 9),
                                            input(in, 10), input(in, 11), maxpole);
                     // The result's fields carry no side in their names; the function further down
                     // supplies the names for the side. The order here must match both of its
                     // lists.
                     return Values{r.AQ, r.BQ, r.K, r.H};
                   },
                   "one channel's correction bank: fitted biquads, parallel form, limited, quantised, checked",
                   -1,
                   [](const Values& in) -> std::vector<std::string> {
                     // Chooses the output names from the side given at position 11. Only the text
                     // R selects the right channel's names; any other value gives the left names,
                     // which are also the entry's fixed list. The values themselves and their
                     // order do not depend on this choice. The text test comes first, so str() is
                     // called only on a text.
                     const M<double>& side = input(in, 11);
                     if (side.is_text() && side.str() == "R") return {"RAQ", "RBQ", "RK", "HR"};
                     return {"LAQ", "LBQ", "LK", "HL"};
                   },
                   detail::ready_fit_helpers});
  table.push_back(
      {"solvecorrection",
       {"ITF", "LTF", "RTF", "f", "TransitionF", "MaxBoostLF", "MaxBoostHF", "FilterOrder", "CornerF", "w", "iter",
        "wMaxGrpDelay", "Fs", "minbiquadvalue", "maxbiquadvalue", "AveFreq", "LFLimit", "HFLimit"},
       {"LA", "LB", "LK", "RA", "RB", "RK", "f", "LGain", "RGain", "LResponse", "RResponse", "LTF2", "RTF2"},
       13,
       [](const Values& in, int nargout) {
         check_order_budget("solvecorrection", input(in, 7));
         set_argcounts(static_cast<int>(in.size()), nargout);
         auto r =
             solvecorrection(input(in, 0), input(in, 1), input(in, 2), input(in, 3), input(in, 4), input(in, 5),
                             input(in, 6), input(in, 7), input(in, 8), input(in, 9), input(in, 10), input(in, 11),
                             input(in, 12), input(in, 13), input(in, 14), input(in, 15), input(in, 16), input(in, 17));
         // The thirteen values follow the output names one for one: the left bank, the right bank,
         // then the frequencies, gains, responses and transfer functions. A swap here would go
         // unnoticed by the compiler, since the list carries no names.
         return Values{r.LA,    r.LB,    r.LK,        r.RA,        r.RB,   r.RK,  r.f,
                       r.LGain, r.RGain, r.LResponse, r.RResponse, r.LTF2, r.RTF2};
       },
       "both channels' fixed-point correction banks, level gains and display curves",
       -1,
       nullptr,
       detail::ready_fit_helpers});
}

}  // namespace sondrel
