// The events of one routine call (warnings, display output, trace, the driver's debug
// output), collected while the routine runs on the calling thread and handed to Python
// after it returns, where the package turns them into warnings and log records:
//
//   EventCollector events;
//   {
//     ScopedThreadReporter scope(events);
//     entry.run(inputs, nargout);  // the GIL released meanwhile
//   }
//   py::list for_python = events_to_python(events.take());  // [("warning", text), ...]
//
// Clearing the screen and moving the cursor home leave no event, as the command prints
// nothing for them; neither does a measurement's progress.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sondrel/frame/reporter.h"

namespace sondrel::python {

namespace py = pybind11;

struct Event {
  const char* kind;  // "warning", "display", "trace" or "debug"
  std::string text;  // exactly as the routine or the driver gave it
};

// A reporter that keeps every event in order. Safe to call from several threads.
class EventCollector : public Reporter {
 public:
  void warning(std::string_view text) override { add("warning", text); }
  void display(std::string_view text) override { add("display", text); }
  void trace(std::string_view text) override { add("trace", text); }
  void debug(std::string_view text) override { add("debug", text); }

  // The events so far, oldest first; the collector is empty afterwards.
  std::vector<Event> take();

 private:
  void add(const char* kind, std::string_view text);

  std::mutex lock_;
  std::vector<Event> events_;
};

// The events as a list of (kind, text) tuples of str. Needs the GIL.
py::list events_to_python(const std::vector<Event>& events);

}  // namespace sondrel::python
