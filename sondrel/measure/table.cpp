// The measure routines that scripts can call by name.
#include "sondrel/routines.h"

namespace sondrel {

void register_measure(std::vector<RoutineEntry>& table) { (void)table; }

}  // namespace sondrel
