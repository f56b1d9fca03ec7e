// The probe routines that scripts can call by name.
#include "sondrel/routines.h"

namespace sondrel {

void register_probe(std::vector<RoutineEntry>& table) { (void)table; }

}  // namespace sondrel
