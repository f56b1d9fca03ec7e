// The analysis routines that scripts can call by name.
#include "sondrel/analysis/butter.h"
#include "sondrel/analysis/freqz.h"
#include "sondrel/analysis/hanning.h"
#include "sondrel/analysis/idealtf.h"
#include "sondrel/analysis/rfinder.h"
#include "sondrel/analysis/transferfunction.h"
#include "sondrel/frame/budget.h"
#include "sondrel/frame/callstate.h"
#include "sondrel/routine_table.h"

namespace sondrel {

// Appends one entry per routine, leaving those already in the table in place. The number in an
// entry equals its count of output names. Each adapter records the input and output counts, calls
// the C++ routine with inputs taken by position and returns the results in the order of the output
// names. The counts are set right before the call because a routine such as hanning() reads them
// to tell an omitted input from a given one.
void register_analysis(std::vector<RoutineEntry>& table) {
  table.push_back({"butter",
                   {"n", "Wn", "option1", "option2", "option3"},
                   {"num", "den"},
                   2,
                   [](const Values& in, int nargout) {
                     // Every input after the first two is an option (butter counts them).
                     const Values options(in.size() > 2 ? in.begin() + 2 : in.end(), in.end());
                     // The count includes the options, although butter() receives them as one
                     // list: five inputs record 5 and give three options.
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     auto r = butter(input(in, 0), input(in, 1), options);
                     return Values{r.num, r.den};
                   },
                   "digital or analog Butterworth filter: low, high, bandpass, stop"});
  table.push_back(
      {"iirchk",
       {"Wn", "option1", "option2", "option3"},
       {"btype", "analog", "errStr"},
       3,
       [](const Values& in, int nargout) {
         // Only Wn precedes the options here, so three inputs give two options. With one input or
         // none the range runs from end to end and the list is empty.
         const Values options(in.size() > 1 ? in.begin() + 1 : in.end(), in.end());
         set_argcounts(static_cast<int>(in.size()), nargout);
         auto r = iirchk(input(in, 0), options);
         // The flag goes back as 1 or 0, and the message as an ordinary text output.
         return Values{M<double>::text(r.btype), M<double>(r.analog ? 1.0 : 0.0), M<double>::text(r.errStr)};
       },
       "butter's option check: band type, analog flag and the message of a failed check"});
  table.push_back({"check_order",
                   {"n"},
                   {"n_out", "w", "trivalwin"},
                   3,
                   [](const Values& in, int nargout) {
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     auto r = check_order(input(in, 0));
                     // For n = 7.4 this is 7, a 0x0 window and 0; for n = 0 it is 0, a 0x1 column
                     // and 1.
                     return Values{r.n_out, r.w, r.trivalwin};
                   },
                   "hanning's length check: the length to use and the window of a trivial length"});
  table.push_back({"freqz",
                   {"b", "a", "f", "Fs"},
                   {"h"},
                   1,
                   [](const Values& in, int nargout) {
                     // A point count (one real value f) over the budget is refused before
                     // the transforms are sized.
                     const M<double>& f = input(in, 2);
                     // Two or more elements are a frequency list, not a count, and skip this
                     // check.
                     if (f.numel() == 1 && !f.is_text() && !f.is_complex())
                       check_budget("freqz", "N", f(1), static_cast<double>(budget::max_response_points), "points");
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     return Values{freqz(input(in, 0), input(in, 1), input(in, 2), input(in, 3))};
                   },
                   "complex frequency response at a list of frequencies or N points"});
  table.push_back({"hanning",
                   {"n", "sflag"},
                   {"w"},
                   1,
                   [](const Values& in, int nargout) {
                     // When a script passes n alone the count is 1, and hanning() then takes the
                     // symmetric window without looking at sflag.
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     return Values{hanning(input(in, 0), input(in, 1))};
                   },
                   "symmetric (or periodic) Hann window of n points, a column"});
  table.push_back({"IdealTF",
                   {"CornerF", "Fs", "f", "IdealF", "IdealA"},
                   {"ITF"},
                   1,
                   [](const Values& in, int nargout) {
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     // The five parameters share one type, so a swapped pair would still compile:
                     // these positions must follow the input names above.
                     return Values{IdealTF(input(in, 0), input(in, 1), input(in, 2), input(in, 3), input(in, 4))};
                   },
                   "target magnitude: user curve times the Butterworth roll-off"});
  table.push_back({"rfinder",
                   {"data", "reflect", "MaxTime", "Fs"},
                   {"xmin", "xmax"},
                   2,
                   [](const Values& in, int nargout) {
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     // The routine ignores reflect, but it still holds position 1, which keeps
                     // MaxTime at 2 and Fs at 3.
                     auto r = rfinder(input(in, 0), input(in, 1), input(in, 2), input(in, 3));
                     return Values{r.xmin, r.xmax};
                   },
                   "analysis window of an impulse response: start and taper length"});
  table.push_back({"transferfunction",
                   {"xmin", "xmax", "MinTime", "MaxTime", "ImpulseResponse", "Fs", "rc", "f", "F3", "slope"},
                   {"TF"},
                   1,
                   [](const Values& in, int nargout) {
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     // MinTime, rc, F3 and slope (positions 2, 6, 8 and 9) do not affect the
                     // result; they keep their places so that the inputs between them, such as f
                     // at 7, line up.
                     return Values{transferfunction(input(in, 0), input(in, 1), input(in, 2), input(in, 3),
                                                    input(in, 4), input(in, 5), input(in, 6), input(in, 7),
                                                    input(in, 8), input(in, 9))};
                   },
                   "gated, smoothed magnitude response of an impulse response"});
}

}  // namespace sondrel
