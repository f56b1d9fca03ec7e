#include "host/settings_options.h"

#include <CLI/CLI.hpp>
#include <cmath>

namespace sondrel::host {

void add_settings_options(CLI::App& command, SettingsOptions& options) {
  command.add_option("--settings", options.file, "TOML settings file (sondrel settings prints a documented example)");
  command.add_option("--set", options.assignments, "KEY=VALUE: one setting, over the file (repeatable)");
  command.add_flag("--verbose", options.verbose, "show the routines' display output");
}

Settings load(const SettingsOptions& options, bool measuring) {
  Settings s;
  if (!options.file.empty()) load_settings_file(options.file, s);
  for (const auto& a : options.assignments) apply_setting(a, s);
  if (measuring) validate(s, true);
  return s;
}

void print_summary(std::FILE* out, const std::string& dir, std::size_t passes, double Lerror, double Rerror,
                   const DesignResult& d, const OutputSummary& sum) {
  if (passes > 0) std::fprintf(out, "measured in %zu passes: Lerror %.2f dB, Rerror %.2f dB\n", passes, Lerror, Rerror);
  std::fprintf(out, "designed %lld sections per channel (attempts: left %d, right %d); gains %.5f, %.5f\n",
               static_cast<long long>(d.LA.rows()), d.Lattempts, d.Rattempts, d.LGain.scalar(), d.RGain.scalar());
  std::fprintf(out, "distance to the target in the corrected band: left %.2f dB -> %.2f dB, right %.2f dB -> %.2f dB\n",
               sum.left_before_db, sum.left_after_db, sum.right_before_db, sum.right_after_db);
  std::fprintf(out, "FIR tail cut off: left %.1f dB, right %.1f dB\n", sum.left_tail_db, sum.right_tail_db);
  std::fprintf(out,
               "wrote %s/ (result.json, impulse.wav, correction FIRs, camilladsp.yml, equalizerapo.txt, bank.txt, "
               "report.html)\n",
               dir.c_str());
}

}  // namespace sondrel::host
