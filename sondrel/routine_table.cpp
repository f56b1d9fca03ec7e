/*
 * Gathers the entries of every subsystem into one name-sorted table on first use, then serves
 * lookups, result names and missing-input defaults from it.
 */
#include "sondrel/routine_table.h"

#include <algorithm>

namespace sondrel {

const std::vector<RoutineEntry>& routine_table() {
  // Built once and const afterwards, so pointers handed out by find_routine stay valid.
  static const std::vector<RoutineEntry> table = [] {
    std::vector<RoutineEntry> t;
    register_signals(t);
    register_probe(t);
    register_measure(t);
    register_analysis(t);
    register_correction(t);
    std::sort(t.begin(), t.end(), [](const RoutineEntry& a, const RoutineEntry& b) { return a.name < b.name; });
    return t;
  }();
  return table;
}

const RoutineEntry* find_routine(const std::string& name) {
  for (const auto& e : routine_table())
    if (e.name == name) return &e;
  return nullptr;
}

std::vector<std::string> result_names(const RoutineEntry& entry, const Values& in) {
  if (!entry.results_for) return entry.results;
  std::vector<std::string> names = entry.results_for(in);
  // A list of the wrong length is dropped for the fixed names, keeping one name per result.
  return names.size() == entry.results.size() ? names : entry.results;
}

const M<double>& input(const Values& in, std::size_t k) {
  // Static, because the caller receives a reference that must outlive this call.
  static const M<double> empty;
  return k < in.size() ? in[k] : empty;
}

}  // namespace sondrel
