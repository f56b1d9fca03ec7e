// The measure routines that scripts can call by name.
#include "sondrel/frame/callstate.h"
#include "sondrel/measure/align2.h"
#include "sondrel/measure/getimpulse.h"
#include "sondrel/measure/miccheck.h"
#include "sondrel/routine_table.h"

namespace sondrel {

// Appends to the caller's table and leaves entries already there in place. In each entry the
// position of an input name is the index its lambda reads, and the output names follow the order
// of the returned Values, so a change to one list must be made in the other.
void register_measure(std::vector<RoutineEntry>& table) {
  table.push_back({"GetImpulse",
                   {"f", "CornerF", "MaxdBerror", "Volume", "ScaleFactor", "Sig1", "Sig2", "Sig3", "Sig4",
                    "GolayLength", "Fs", "invB", "invA", "GA", "GB", "delay", "rc", "MaxSamples"},
                   {"ImpulseResponse", "Lerror", "Rerror"},
                   3,
                   [](const Values& in, int nargout) {
                     // Must run before the routine, which can then tell how many inputs were
                     // given: in.size() is the script's own count, while the call below always
                     // spells out all 18.
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     // Index 11 is invB and 12 is invA here; Align2 has the same pair at 6 and 7.
                     auto r = GetImpulse(input(in, 0), input(in, 1), input(in, 2), input(in, 3), input(in, 4),
                                         input(in, 5), input(in, 6), input(in, 7), input(in, 8), input(in, 9),
                                         input(in, 10), input(in, 11), input(in, 12), input(in, 13), input(in, 14),
                                         input(in, 15), input(in, 16), input(in, 17));
                     // All three results are returned whatever nargout is; it only goes into the
                     // argument counts.
                     return Values{r.ImpulseResponse, r.Lerror, r.Rerror};
                   },
                   "averaged left and right impulse responses with their dB errors",
                   10});
  table.push_back({"Align2",
                   {"sig1", "sig2", "GA", "GB", "delay", "Fs", "invB", "invA", "ScaleFactor", "Volume"},
                   {"Y", "I"},
                   2,
                   [](const Values& in, int nargout) {
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     auto r = Align2(input(in, 0), input(in, 1), input(in, 2), input(in, 3), input(in, 4), input(in, 5),
                                     input(in, 6), input(in, 7), input(in, 8), input(in, 9));
                     return Values{r.Y, r.I};
                   },
                   "signed height and position of the main peak of one measurement",
                   5});
  table.push_back({"Miccheck",
                   {"ListeningLength", "SampleRate", "ExpectedNoise"},
                   {"micfailure"},
                   1,
                   [](const Values& in, int nargout) {
                     // These counts hold only up to Miccheck's own set_argcounts(3, 1), which
                     // replaces them before it calls the probe.
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     return Values{Miccheck(input(in, 0), input(in, 1), input(in, 2))};
                   },
                   "1 when the microphone's recorded silence peaks below the expected noise",
                   1});
}

}  // namespace sondrel
