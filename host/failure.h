// How the command reports a failure: one last line "error: TEXT" on standard error and
// exit status 1 (for the library's errors TEXT is exactly the routine's text).
#pragma once

#include <functional>

namespace sondrel::host {

int run_reporting_failures(const std::function<int()>& body);

}  // namespace sondrel::host
