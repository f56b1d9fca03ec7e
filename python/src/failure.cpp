#include "python/src/failure.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "python/src/values.h"
#include "sondrel/frame/callstate.h"
#include "sondrel/frame/error.h"
#include "sondrel/probe/sync_run.h"

namespace sondrel::python {

Failure failure_of_current_exception() {
  try {
    throw;
  } catch (const sondrel::Error& e) {
    return Failure{"Error", e.text(), e.source(), e.step()};
  } catch (sondrel::DriverException e) {
    // The driver wrote its reason to the debug output already.
    const ContextEntry where = current_context();
    return Failure{
        "DriverError",
        "the sound driver's play-and-record run failed (DriverException " + std::to_string(static_cast<int>(e)) + ")",
        where.source, where.step};
  } catch (const std::bad_alloc&) {
    return Failure{"Error", "out of memory", "", 0};
  } catch (const std::exception& e) {
    return Failure{"Error", e.what(), "", 0};
  } catch (...) {
    return Failure{"Error", "an unexpected failure (not a C++ standard exception)", "", 0};
  }
}

py::object failure_to_python(const std::optional<Failure>& failure) {
  if (!failure) return py::none();
  return py::make_tuple(failure->kind, str_of_bytes(failure->text, "backslashreplace"),
                        str_of_bytes(failure->source, "backslashreplace"), failure->step);
}

}  // namespace sondrel::python
