// The two channels' designs on two threads, with everything they report in the order one
// thread would report it: the left channel's events, then the right channel's.
//
//   auto [left, right] = run_two_channels([&] { return design(Side::left); },
//                                         [&] { return design(Side::right); });
//
// The left job runs on the calling thread, its events going straight to the caller's
// reporter as they would with one thread. The right job runs on another thread (a kept one,
// its caches warm from the jobs before) with the caller's call state (trace flag, argument
// counts, error context) copied to it, and a reporter that keeps its events (warnings,
// displays, trace lines, debug output, the measurement's progress, clipped recordings and
// noise); they are replayed into the caller's reporter after the left job, so that the
// caller sees one thread's order. The right thread skips its displays exactly when the
// caller's reporter does not want them.
//
// Failures: when the left job throws, its exception is rethrown after the left events and
// the right job's events and result are dropped (one thread would never have run it); when
// only the right job throws, its exception is rethrown after both channels' events. So
// when both fail, the left job's error wins, as it would with one thread.
//
// What the jobs share must be safe to read from two threads; what they write must be their
// own. The seed's channel design qualifies: its inputs are values, its fit and minimum-phase
// scratch is per thread, its transform plans are made under a lock and only executed
// concurrently, and its call state and reporter are per thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sondrel/frame/callstate.h"
#include "sondrel/frame/kept_thread.h"
#include "sondrel/frame/reporter.h"

namespace sondrel::detail {

// A reporter that keeps every event to replay it later into another reporter, in order.
class BufferedEvents : public Reporter {
 public:
  // `wants_displays` answers wants_displays(), as the reporter of the replay would.
  explicit BufferedEvents(bool wants_displays) : wants_displays_(wants_displays) {}

  void warning(std::string_view text) override { add(Kind::warning, text); }
  void display(std::string_view text) override { add(Kind::display, text); }
  void trace(std::string_view text) override { add(Kind::trace, text); }
  void debug(std::string_view text) override { add(Kind::debug, text); }
  void clear_screen() override { add(Kind::clear_screen, {}); }
  void home() override { add(Kind::home, {}); }
  bool wants_displays() const noexcept override { return wants_displays_; }
  void measurement_pass(int pass, int max_passes, double Lerror, double Rerror) override {
    events_.push_back({Kind::pass, {}, pass, max_passes, Lerror, Rerror});
  }
  void recording_clipped(std::string_view context, long clipped, long samples) override {
    events_.push_back({Kind::clipped, std::string(context), clipped, samples, 0, 0});
  }
  void microphone_noise(double peak, double rms) override { events_.push_back({Kind::noise, {}, 0, 0, peak, rms}); }

  // Sends the kept events to `to`, in the order they came.
  void replay(Reporter& to) const {
    for (const Event& e : events_) {
      switch (e.kind) {
        case Kind::warning:
          to.warning(e.text);
          break;
        case Kind::display:
          to.display(e.text);
          break;
        case Kind::trace:
          to.trace(e.text);
          break;
        case Kind::debug:
          to.debug(e.text);
          break;
        case Kind::clear_screen:
          to.clear_screen();
          break;
        case Kind::home:
          to.home();
          break;
        case Kind::pass:
          to.measurement_pass(static_cast<int>(e.a), static_cast<int>(e.b), e.x, e.y);
          break;
        case Kind::clipped:
          to.recording_clipped(e.text, e.a, e.b);
          break;
        case Kind::noise:
          to.microphone_noise(e.x, e.y);
          break;
      }
    }
  }

  std::size_t size() const noexcept { return events_.size(); }

 private:
  enum class Kind { warning, display, trace, debug, clear_screen, home, pass, clipped, noise };
  struct Event {
    Kind kind;
    std::string text;
    long a = 0, b = 0;
    double x = 0, y = 0;
  };
  void add(Kind k, std::string_view text) { events_.push_back({k, std::string(text)}); }

  bool wants_displays_;
  std::vector<Event> events_;
};

// While one lives on a thread, run_two_channels on that thread runs both jobs on it, the
// left one and then the right one, as one thread does: for checking that the two threads
// change nothing. Jobs run so create none either, whatever they call.
class OneThreadForChannels {
 public:
  OneThreadForChannels() : before_(active()) { active() = true; }
  ~OneThreadForChannels() { active() = before_; }
  OneThreadForChannels(const OneThreadForChannels&) = delete;
  OneThreadForChannels& operator=(const OneThreadForChannels&) = delete;

  // Whether one lives on the calling thread.
  static bool& active() noexcept {
    thread_local bool on = false;
    return on;
  }

 private:
  bool before_;
};

// Runs `left` on the calling thread and `right` on a second thread, as described above;
// returns both results. Each job is a callable taking no arguments.
template <typename Left, typename Right>
auto run_two_channels(Left&& left, Right&& right)
    -> std::pair<std::invoke_result_t<Left&>, std::invoke_result_t<Right&>> {
  using RightResult = std::invoke_result_t<Right&>;
  if (OneThreadForChannels::active()) {
    auto left_result = left();
    return {std::move(left_result), right()};
  }
  BufferedEvents right_events(reporter().wants_displays());
  const CallState caller_state = call_state();
  std::optional<RightResult> right_result;
  std::exception_ptr right_failure;
  KeptThread worker([&] {
    call_state() = caller_state;
    const ScopedThreadReporter scope(right_events);
    try {
      right_result.emplace(right());
    } catch (...) {
      right_failure = std::current_exception();
    }
  });
  // The worker is joined whatever the left job does (by its destructor).
  auto left_result = left();  // a failure propagates once the worker is joined
  worker.join();
  right_events.replay(reporter());
  if (right_failure) std::rethrow_exception(right_failure);
  return {std::move(left_result), std::move(*right_result)};
}

}  // namespace sondrel::detail
