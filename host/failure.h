// How the command reports a failure: one last line "error: TEXT" on standard error and
// exit status 1 (for the library's errors TEXT is exactly the routine's text); and an
// interruption.
#pragma once

#include <functional>

namespace sondrel::host {

class OutputDirectory;

int run_reporting_failures(const std::function<int()>& body);

// How a calibrating command ends when it was interrupted (host/interrupt.h): its staging
// directory removed, one last line "interrupted by SIGINT: nothing was written to DIR" (with
// "; its earlier calibration is unchanged" when DIR holds one) on standard error, and exit
// status 128 + the signal's number (130 for SIGINT, 143 for SIGTERM).
int interrupted_exit(OutputDirectory& out);

}  // namespace sondrel::host
