// The probe routines that scripts can call by name.
#include "sondrel/frame/callstate.h"
#include "sondrel/probe/rprobe.h"
#include "sondrel/routine_table.h"

namespace sondrel {

void register_probe(std::vector<RoutineEntry>& table) {
  // The closing 2 is rate_input: Sampling_Rate sits at 0-based position 2 of the inputs, so
  // reordering them means changing this number too.
  table.push_back({"Rprobe",
                   {"signal", "response_length", "Sampling_Rate"},
                   {"response"},
                   1,
                   [](const Values& in, int nargout) {
                     // Counts the values really given, since input() below hides a missing one
                     // behind an empty matrix.
                     set_argcounts(static_cast<int>(in.size()), nargout);
                     return Values{Rprobe(input(in, 0), input(in, 1), input(in, 2))};
                   },
                   "play a stereo signal and record the microphone (one driver sync run)",
                   2});
}

}  // namespace sondrel
