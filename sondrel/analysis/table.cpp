// The analysis routines that scripts can call by name.
#include "sondrel/routines.h"

namespace sondrel {

void register_analysis(std::vector<RoutineEntry>& table) { (void)table; }

}  // namespace sondrel
