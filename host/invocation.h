// What a run of the command was: its command line as typed, the program's version and the
// time it ran, recorded once by main() and read by whatever describes the run (the report).
//
//   int main(int argc, char** argv) {
//     sondrel::host::record_invocation(argc, argv);
//     ...
//   }
//   std::string line = sondrel::host::invocation_command_line();  // "sondrel calibrate --out /tmp/r1"
//   std::string when = sondrel::host::invocation_time_utc();      // "2026-12-23 16:46:41 UTC"
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace sondrel::host {

// Records argv[0..argc-1] and the current time. argv[0] is kept as its file name only
// ("sondrel", not the directory it was run from). Calling it again replaces the record.
void record_invocation(int argc, const char* const* argv);

// The recorded arguments, argv[0] as its file name; empty before record_invocation.
const std::vector<std::string>& invocation_arguments();

// The recorded arguments as one line a POSIX shell would read back into the same words:
// words made only of letters, digits and -_./=:,+@% stay bare, any other is put in single
// quotes (a single quote inside written '\''). Empty before record_invocation.
std::string invocation_command_line();

// Seconds since 1970 at record_invocation; the current time before it.
std::time_t invocation_time();

// `t` as "YYYY-MM-DD HH:MM:SS UTC".
std::string utc_text(std::time_t t);

// utc_text(invocation_time()).
std::string invocation_time_utc();

// The program's version as the build gives it ("0.1.0").
std::string sondrel_version();

// One word quoted for a POSIX shell as invocation_command_line quotes it.
std::string shell_word(const std::string& word);

}  // namespace sondrel::host
