// Interruption of a run: SIGINT and SIGTERM only set a flag, which the calibration's flow
// polls (between measurement passes, while the device runs, before publishing), so the run
// stops at a point where it can remove its staging directory and release its lock. A
// second signal ends the process at once, as it would without the handlers; what such a
// run leaves behind is swept by the next run into the same output directory.
//
//   catch_interruptions();
//   Progress p = ...;
//   p.cancelled = [] { return interrupted(); };
//   try { ... } catch (const Cancelled&) { return interrupted_status(); }
//
// Test hook: with the environment variable SONDREL_TEST_PAUSE_AT=POINT a run stops at the
// named point of its flow (pause_for_test), writes "test hook: paused at POINT" to standard
// error and waits there until it is interrupted or killed, so that tests can signal or kill
// it at that exact point. It is meant for the tests only.
#pragma once

#include <string>
#include <string_view>

#include "sondrel/calibration/progress.h"

namespace sondrel::host {

// Installs the handlers of SIGINT and SIGTERM for the rest of the process (again: nothing
// more). The first signal sets the flag; a second, of either, ends the process with the
// signal's default action.
void catch_interruptions();

// Whether a SIGINT or SIGTERM has arrived since catch_interruptions.
bool interrupted() noexcept;

// The exit status of an interrupted run: 128 + the signal's number (130 for SIGINT, 143
// for SIGTERM); 130 when no signal arrived (the run was stopped otherwise).
int interrupted_status() noexcept;

// "SIGINT" or "SIGTERM": the signal that arrived ("an interruption" when none).
std::string interruption_name();

// `progress` asking interrupted() whether to stop, with the test hook's point "pass" after
// each measurement pass it reports; the device's debug messages once interrupted (the
// failed requests of the run the stop ends) are dropped.
Progress interruptible(Progress progress);

// The test hook above: when SONDREL_TEST_PAUSE_AT equals `point`, says so on standard error
// and waits until interrupted (then returns) or killed; else returns at once. Each point
// pauses once per process.
void pause_for_test(std::string_view point);

}  // namespace sondrel::host
