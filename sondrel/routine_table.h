// The table of routines that scripts can call by name (`sondrel call`): every routine
// with a documented interface, exported or internal. Each subsystem registers its own
// entries (signals/table.cpp, analysis/table.cpp, ...).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sondrel/frame/matrix.h"

namespace sondrel {

using Values = std::vector<M<double>>;

struct RoutineEntry {
  std::string name;
  std::vector<std::string> inputs;   // in calling order
  std::vector<std::string> results;  // in the order of the results table
  int default_nargout;               // results given when the caller asks for no count
  // Runs the routine on `in` (fewer inputs than listed means fewer were given) and
  // returns its first `nargout` results. The adapter sets the argument counts.
  std::function<Values(const Values& in, int nargout)> run;
  std::string summary;  // one line for --help
  // 0-based position of the sampling-rate input of a device-facing routine, or -1. The
  // driver is never told the rate, so the host reads it here to set up a simulated room.
  int rate_input = -1;
  // The result names for these inputs, when they depend on them (the channel design names
  // its results after the side it is given); unset: `results`, always. The count of names
  // must equal the size of `results`.
  std::function<std::vector<std::string>(const Values& in)> results_for = nullptr;
  // Work a caller may start before it reads the inputs, done on other threads meanwhile and
  // changing no result (the correction designs ready their helper threads); unset: none.
  std::function<void()> get_ready = nullptr;
};

// The result names of a call of `entry` with the inputs `in`.
std::vector<std::string> result_names(const RoutineEntry& entry, const Values& in);

// All routines, sorted by name.
const std::vector<RoutineEntry>& routine_table();
// nullptr when there is no routine of that name.
const RoutineEntry* find_routine(const std::string& name);

// Input k (0-based) of an adapter's inputs, or the empty value when not given.
const M<double>& input(const Values& in, std::size_t k);

// Each subsystem's registration.
void register_signals(std::vector<RoutineEntry>& table);
void register_probe(std::vector<RoutineEntry>& table);
void register_measure(std::vector<RoutineEntry>& table);
void register_analysis(std::vector<RoutineEntry>& table);
void register_correction(std::vector<RoutineEntry>& table);

}  // namespace sondrel
