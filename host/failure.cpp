/*
 * Ends a command that could not finish with one line on standard error and an exit status, for
 * errors thrown out of its body and for interruptions it caught itself.
 */
#include "host/failure.h"

#include <cstdio>
#include <exception>
#include <string>

#include "host/formats/staging.h"
#include "host/interrupt.h"
#include "sondrel/frame/error.h"
#include "sondrel/probe/sync_run.h"

namespace sondrel::host {

namespace {

int fail(const std::string& text) {
  // Flushed first, so that pending output comes before the error line when both streams share a
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return 1;
}

}  // namespace

int interrupted_exit(OutputDirectory& out) {
  // The staged files go before the message that says nothing was written.
  out.discard();
  std::fflush(stdout);
  std::fprintf(stderr, "interrupted by %s: nothing was written to %s%s\n", interruption_name().c_str(),
               out.shown().c_str(), out.existed() ? "; its earlier calibration is unchanged" : "");
  return interrupted_status();
}

int run_reporting_failures(const std::function<int()>& body) {
  try {
    return body();
  } catch (const sondrel::Error& e) {
    return fail(e.text());
  } catch (sondrel::DriverException e) {
    // The driver wrote the reason to the debug output already.
    return fail("the sound driver's play-and-record run failed (DriverException " +
                std::to_string(static_cast<int>(e)) + ")");
  } catch (const std::bad_alloc&) {
    // Must precede std::exception, its base class, which would otherwise take it.
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace sondrel::host
