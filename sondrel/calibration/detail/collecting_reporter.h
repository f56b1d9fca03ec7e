// The reporter a typed call installs for its thread while it runs: it forwards every event
// to the caller's Progress and keeps each distinct warning text once, in order.
#pragma once

#include <string>
#include <vector>

#include "sondrel/calibration/progress.h"
#include "sondrel/frame/reporter.h"

namespace sondrel::detail {

class CollectingReporter : public Reporter {
 public:
  explicit CollectingReporter(const Progress& progress) : progress_(progress), scope_(*this) {}

  void warning(std::string_view text) override;
  void display(std::string_view text) override;
  // Displays are wanted exactly when the caller's Progress takes them.
  bool wants_displays() const noexcept override { return static_cast<bool>(progress_.display); }
  void trace(std::string_view text) override;
  void debug(std::string_view text) override;
  void measurement_pass(int pass, int max_passes, double Lerror, double Rerror) override;

  // A warning of the flow itself, reported and kept like the routines' own.
  void warn(const std::string& text) { warning(text); }
  void note(const std::string& text) const;
  const std::vector<std::string>& warnings() const noexcept { return warnings_; }

 private:
  const Progress& progress_;
  std::vector<std::string> warnings_;
  ScopedThreadReporter scope_;
};

// Adds `text` to `list` unless it is there already.
void add_distinct(std::vector<std::string>& list, const std::string& text);

}  // namespace sondrel::detail
