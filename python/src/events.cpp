/*
 * Gathers events under a lock without touching Python, so the GIL may be released meanwhile, and
 * converts them to tuples later.
 */
#include "python/src/events.h"

#include <utility>

#include "python/src/values.h"

namespace sondrel::python {

void EventCollector::add(const char* kind, std::string_view text) {
  std::lock_guard<std::mutex> hold(lock_);
  events_.push_back(Event{kind, std::string(text)});
}

std::vector<Event> EventCollector::take() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(events_, {});
}

py::list events_to_python(const std::vector<Event>& events) {
  py::list out;
  for (const Event& e : events) {
    // Invalid UTF-8 becomes \xNN escapes instead of an exception.
    out.append(py::make_tuple(py::str(e.kind), str_of_bytes(e.text, "backslashreplace")));
  }
  return out;
}

}  // namespace sondrel::python
