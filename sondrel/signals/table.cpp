// The test-signal routines that scripts can call by name.
#include "sondrel/frame/callstate.h"
#include "sondrel/routine_table.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"

namespace sondrel {

// Entries may be added in any sequence, because routine_table sorts them by name afterwards. None
// of these four sets rate_input, so it stays -1: they take no sampling rate.
void register_signals(std::vector<RoutineEntry>& table) {
  table.push_back({"Golay",
                   {"LogGolayLength"},
                   {"GolayPair"},
                   1,
                   [](const Values& in, int nargout) {
                     // Set just before the call, so the routine sees the counts of this call and
                     // not those of an earlier one.
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     return Values{Golay(input(in, 0))};
                   },
                   "Golay complementary pair of length 2^L"});
  table.push_back({"GolayConj",
                   {"GolayPair", "len_gth"},
                   {"GA", "GB"},
                   2,
                   [](const Values& in, int nargout) {
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     auto r = GolayConj(input(in, 0), input(in, 1));
                     // GA before GB, matching the results list above, since names and values are
                     // paired by position.
                     return Values{r.GA, r.GB};
                   },
                   "matched spectra of a Golay pair"});
  table.push_back({"shaper",
                   {"B", "A", "GolayLength", "GolayPair", "pad"},
                   {"LTestSig1", "LTestSig2", "RTestSig1", "RTestSig2"},
                   4,
                   [](const Values& in, int nargout) {
                     // With only B and A given the count is 2, although the call below still
                     // passes five matrices, the last three empty.
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     auto r = shaper(input(in, 0), input(in, 1), input(in, 2), input(in, 3), input(in, 4));
                     // Both left signals come first, then both right ones; a change here needs the
                     // same change in the names.
                     return Values{r.LTestSig1, r.LTestSig2, r.RTestSig1, r.RTestSig2};
                   },
                   "the four shaped stereo test signals"});
  table.push_back({"rcos",
                   {"num"},
                   {"rc"},
                   1,
                   [](const Values& in, int nargout) {
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     return Values{rcos(input(in, 0))};
                   },
                   "raised-cosine taper of num+1 values"});
}

}  // namespace sondrel
