// The calling convention every routine follows: argument counts, the error context and
// tracing. The state is per thread, so calls on different threads cannot disturb each
// other; within a thread it behaves as one process-wide state of the library.
//
// A routine opens a `Routine` guard on entry:
//
//   M<double> Golay(const M<double>& LogGolayLength) {
//     Routine r("math/Golay", 1, 1);
//     r.step(1); ...
//   }
//
// The guard saves the caller's argument counts, replaces an unset count by the routine's
// declared number, clears both marks, pushes the source name on the error context and
// traces "+" and the name. On a normal return it pops the entry, traces "-" and restores
// the saved counts (with their marks cleared: a setting serves the one call it was made
// for). A routine left by an error neither pops its entry nor restores the
// counts; the context counter wraps from 256 back to 1, so the depth stays within 1..256.
#pragma once

#include <exception>
#include <string>

namespace sondrel {

// Bit 3 (value 8) of the default error flags turns tracing on.
inline constexpr int trace_flag = 8;

inline constexpr int error_context_size = 256;

struct ContextEntry {
  const char* source = "";
  int step = 0;
};

struct CallState {
  int nargin_val = 0;
  bool nargin_set = false;
  int nargout_val = 0;
  bool nargout_set = false;
  int mt_default_error_flags = 0;
  // mt_error_stack[0] is unused so that positions read 1..256 as in the convention.
  ContextEntry mt_error_stack[error_context_size + 1];
  // Entries pushed and not popped (failures leave theirs behind); 0 outside any routine.
  long long entries = 0;
  // The position of the top entry: 1..256, wrapping; 0 when there is none.
  int depth() const noexcept { return entries == 0 ? 0 : static_cast<int>((entries - 1) % error_context_size) + 1; }
};

// The calling thread's state.
CallState& call_state() noexcept;

// Sets the given-input and requested-result counts for the next call, marking both set.
void set_argcounts(int nargin, int nargout) noexcept;

// Tracing on or off for the calling thread (bit 3 of the default error flags).
void set_trace(bool on) noexcept;
bool tracing() noexcept;

// The routine on top of the calling thread's error context ("" and 0 when none).
ContextEntry current_context() noexcept;

class Routine {
 public:
  Routine(const char* source, int declared_nargin, int declared_nargout);
  ~Routine();
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;

  // The counts in force for this routine's run.
  int nargin() const noexcept { return nargin_; }
  int nargout() const noexcept { return nargout_; }

  // Records the number of the statement about to run, and traces it when tracing.
  void step(int number);

 private:
  int nargin_, nargout_;
  int saved_nargin_val_, saved_nargout_val_;
  int uncaught_;
};

}  // namespace sondrel
