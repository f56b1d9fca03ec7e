/*
 * Sorts the exception in flight into a Failure of plain C++ values, and turns that into a Python
 * tuple. The first step touches no Python object, so it can run while the GIL is released; the
 * tuple has to wait until the GIL is held again.
 */
#include "python/src/failure.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "python/src/values.h"
#include "sondrel/calibration/errors.h"
#include "sondrel/frame/callstate.h"
#include "sondrel/frame/error.h"
#include "sondrel/probe/sync_run.h"

namespace sondrel::python {

namespace {

// The package's class for each kind of the library's errors; the base for the rest.
const char* kind_of(const sondrel::Error& e) {
  // The translator in module.cpp looks these strings up as attributes of the sondrel package, so
  // each must match a class name there.
  if (dynamic_cast<const SettingsError*>(&e)) return "SettingsError";
  if (dynamic_cast<const InputFileError*>(&e)) return "InputFileError";
  if (dynamic_cast<const OutputError*>(&e)) return "OutputError";
  if (dynamic_cast<const DesignError*>(&e)) return "DesignError";
  if (dynamic_cast<const DriverError*>(&e)) return "DriverError";
  if (dynamic_cast<const MeasurementError*>(&e)) return "MeasurementError";
  return "Error";
}

}  // namespace

Failure failure_of_current_exception() {
  try {
    // Rethrows the exception being handled to sort it by type; with none in flight, a bare throw
    // ends the process through std::terminate.
    throw;
  } catch (const sondrel::Error& e) {
    return Failure{kind_of(e), e.text(), e.source(), e.step()};
  } catch (sondrel::DriverException e) {
    // The driver wrote its reason to the debug output already.
    const ContextEntry where = current_context();
    // The exception carries only a number, so its origin comes from current_context().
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
