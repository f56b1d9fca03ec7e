// What every call into the library from Python shares, whichever thread makes it:
//
//   std::unique_lock<std::mutex> device(device_lock());  // one device run per process
//   FreshCallState state(trace);                         // this thread's state as a new process has it
//   entry.run(inputs, nargout);
//
// The sound driver is installed behind the platform layer for the whole process, so the
// calls that play and record (sondrel.call's device routines, sondrel.calibrate) take
// turns through device_lock(); everything else runs side by side.
#pragma once

#include <memory>
#include <mutex>

#include "sondrel/frame/callstate.h"

namespace sondrel::python {

// The lock a call holds while a driver is installed. Take it without the GIL.
std::mutex& device_lock();

// A fresh call state for one call on this thread, with tracing on or off; the caller's
// comes back afterwards (a failed routine leaves its context entries behind).
class FreshCallState {
 public:
  explicit FreshCallState(bool trace) : saved_(std::make_unique<CallState>(call_state())) {
    call_state() = CallState{};
    set_trace(trace);
  }
  ~FreshCallState() { call_state() = *saved_; }
  FreshCallState(const FreshCallState&) = delete;
  FreshCallState& operator=(const FreshCallState&) = delete;

 private:
  std::unique_ptr<CallState> saved_;
};

}  // namespace sondrel::python
