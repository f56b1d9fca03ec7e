// The correction routines that scripts can call by name.
#include "sondrel/routines.h"

namespace sondrel {

void register_correction(std::vector<RoutineEntry>& table) { (void)table; }

}  // namespace sondrel
