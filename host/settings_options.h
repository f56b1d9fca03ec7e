// The options every calibrating subcommand shares: the settings file, --set overrides,
// and --verbose; and the summary printed at the end of a run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/formats/outputs.h"
#include "sondrel/sondrel.h"

namespace CLI {
class App;
}

namespace sondrel::host {

// Exit status of a calibration whose microphone delivers no signal.
inline constexpr int silent_microphone_status = 3;
// The exit status of a calibration whose loudspeaker gives no signal.
inline constexpr int silent_loudspeaker_status = 4;

struct SettingsOptions {
  std::string file;
  std::vector<std::string> assignments;
  bool verbose = false;
};

void add_settings_options(CLI::App& command, SettingsOptions& options);
// The defaults, then the file, then each --set in order. The file is checked first
// (check_settings_file).
SettingsBuilder settings_text(const SettingsOptions& options);

// Refuses a --settings path that is not a readable regular file, before anything opens it
// (SettingsError): "--settings PATH: no such file", "--settings PATH: a directory, not a
// TOML settings file" (a FIFO, a socket, a device), "--settings PATH: cannot be read
// (Permission denied)".
void check_settings_file(const std::string& path);

// The run's figures on `out`: the measurement's passes and SNR (with a measurement), the
// design, the verification's measured distances (with one), the exports.
void print_summary(std::FILE* out, const std::string& dir, const Measurement* measurement, const Design& d,
                   const OutputSummary& sum, const Verification* verification = nullptr);

}  // namespace sondrel::host
