#include <algorithm>

#include "sondrel/calibration/detail/collecting_reporter.h"

namespace sondrel::detail {

void add_distinct(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

// Each distinct text once, to the caller as well: a routine that warns on every recording
// (playback clipping) says it once per run.
void CollectingReporter::warning(std::string_view text) {
  const std::size_t before = warnings_.size();
  add_distinct(warnings_, std::string(text));
  if (warnings_.size() > before && progress_.warning) progress_.warning(text);
}

void CollectingReporter::display(std::string_view text) {
  if (progress_.display) progress_.display(text);
}

// Tracing is a scripting aid of the routine layer (`sondrel call --trace`); with the trace
// flag on for the thread, the typed calls show it as display output.
void CollectingReporter::trace(std::string_view text) { display(text); }

void CollectingReporter::debug(std::string_view text) {
  if (progress_.debug) progress_.debug(text);
}

void CollectingReporter::measurement_pass(int pass, int max_passes, double Lerror, double Rerror) {
  if (progress_.pass) progress_.pass(MeasurementPass{pass, max_passes, Lerror, Rerror});
}

void CollectingReporter::note(const std::string& text) const {
  if (progress_.note) progress_.note(text);
}

}  // namespace sondrel::detail
