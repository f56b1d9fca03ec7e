/*
 * Keeps a call state per thread: counts set before a call are consumed by the next Routine guard,
 * whose context entry takes the step numbers until its destructor pops it.
 */
#include "sondrel/frame/callstate.h"

#include <string>

#include "sondrel/frame/reporter.h"

namespace sondrel {

CallState& call_state() noexcept {
  thread_local CallState state;
  return state;
}

void set_argcounts(int nargin, int nargout) noexcept {
  CallState& s = call_state();
  s.nargin_val = nargin;
  s.nargin_set = true;
  s.nargout_val = nargout;
  s.nargout_set = true;
}

void set_trace(bool on) noexcept {
  CallState& s = call_state();
  // Touches bit 3 alone: flags 5 become 13 when on and 5 again when off.
  s.mt_default_error_flags = on ? (s.mt_default_error_flags | trace_flag) : (s.mt_default_error_flags & ~trace_flag);
}

bool tracing() noexcept { return (call_state().mt_default_error_flags & trace_flag) != 0; }

ContextEntry current_context() noexcept {
  const CallState& s = call_state();
  if (s.depth() == 0) return {};
  return s.mt_error_stack[s.depth()];
}

Routine::Routine(const char* source, int declared_nargin, int declared_nargout)
    : uncaught_(std::uncaught_exceptions()) {
  CallState& s = call_state();
  saved_nargin_val_ = s.nargin_val;
  saved_nargout_val_ = s.nargout_val;
  if (!s.nargin_set) s.nargin_val = declared_nargin;
  if (!s.nargout_set) s.nargout_val = declared_nargout;
  s.nargin_set = false;
  s.nargout_set = false;
  // Own copies, so counts set later for an inner call leave nargin() and nargout() unchanged.
  nargin_ = s.nargin_val;
  nargout_ = s.nargout_val;

  // Incremented first so that depth() names the new slot; entry 257 gives 256 % 256 + 1 = 1 and
  // overwrites slot 1. The slot keeps just the pointer, so source must outlive it.
  ++s.entries;
  s.mt_error_stack[s.depth()] = ContextEntry{source, 0};
  if (tracing()) {
    reporter().trace("+");
    reporter().trace(source);
  }
}

Routine::~Routine() {
  // A guard built during another exception's unwinding starts at 1, so a normal exit still
  // compares 1 with 1 and pops.
  if (std::uncaught_exceptions() > uncaught_) return;  // left by a failure
  CallState& s = call_state();
  if (s.entries > 0) --s.entries;
  if (tracing()) reporter().trace("-");
  // The caller's counts come back; its marks stay cleared, since a setting serves the
  // one call it was made for.
  s.nargin_val = saved_nargin_val_;
  s.nargout_val = saved_nargout_val_;
  s.nargin_set = false;
  s.nargout_set = false;
}

void Routine::step(int number) {
  CallState& s = call_state();
  s.mt_error_stack[s.depth()].step = number;
  if (tracing()) reporter().trace(std::to_string(number));
}

}  // namespace sondrel
