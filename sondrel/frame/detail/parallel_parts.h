// Independent parts of one computation, run side by side on up to three of the process's
// helper threads (helper_threads.h): the calling thread runs the first part, then every
// part no helper has begun, and waits only for parts a helper is running. So a call never
// waits for a helper that is busy elsewhere, and a part runs exactly once, on whichever
// thread.
//
//   run_parts(parts_for(4096), [&](int k) { fill(bins_of_part(k)); });
//
// The parts must write disjoint results and report nothing; a helper runs its parts with
// the caller's call state (so an error a part raises names what the caller's would). An
// exception a part throws is rethrown once every part has ended; of several, the one of
// the lowest part.
#pragma once

#include <cstddef>
#include <functional>

namespace sondrel::detail {

// Whether the machine has the threads for parts beside the design's own (8 hardware
// threads or more).
bool helpers_available();

// How many parts to split a loop over `items` independent items into: more than one only
// where helpers_available() and the items are many enough to pay for handing them out.
int parts_for(long items);

// Runs part(0) ... part(n - 1), each exactly once.
void run_parts(int n, const std::function<void(int)>& part);

// The items [first, last) of part `part` when `items` are shared out evenly over `parts`
// parts in order.
struct PartRange {
  std::size_t first, last;
};
inline PartRange part_range(std::size_t items, int part, int parts) {
  const auto k = static_cast<std::size_t>(part), n = static_cast<std::size_t>(parts);
  return {items * k / n, items * (k + 1) / n};
}

}  // namespace sondrel::detail
