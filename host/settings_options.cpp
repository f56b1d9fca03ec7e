#include "host/settings_options.h"

#include <CLI/CLI.hpp>
#include <cmath>

namespace sondrel::host {

void add_settings_options(CLI::App& command, SettingsOptions& options) {
  command.add_option("--settings", options.file, "TOML settings file (sondrel settings prints a documented example)");
  command.add_option("--set", options.assignments, "KEY=VALUE: one setting, over the file (repeatable)");
  command.add_flag("--verbose", options.verbose, "show the routines' display output");
}

SettingsBuilder settings_text(const SettingsOptions& options) {
  SettingsBuilder b;
  if (!options.file.empty()) b.load_file(options.file);
  for (const auto& a : options.assignments) b.set(a);
  return b;
}

void print_summary(std::FILE* out, const std::string& dir, const Measurement* m, const Design& d,
                   const OutputSummary& sum, const Verification* v) {
  if (m && !m->passes.empty()) {
    std::fprintf(out, "measured in %zu passes: Lerror %.2f dB, Rerror %.2f dB\n", m->passes.size(), m->Lerror,
                 m->Rerror);
    std::fprintf(out, "signal-to-noise ratio: left %.1f dB, right %.1f dB\n", m->left_snr_db, m->right_snr_db);
  }
  std::fprintf(out, "designed %zu sections per channel (attempts: left %d, right %d); gains %.5f, %.5f\n",
               d.left.bank.sections().size(), d.left.attempts, d.right.attempts, d.left.bank.gain(),
               d.right.bank.gain());
  std::fprintf(out, "distance to the target in the corrected band: left %.2f dB -> %.2f dB, right %.2f dB -> %.2f dB\n",
               d.left.distance.before_db, d.left.distance.after_db, d.right.distance.before_db,
               d.right.distance.after_db);
  if (v)
    std::fprintf(out, "distance to the target measured with the correction in place: left %.2f dB, right %.2f dB\n",
                 v->left.distance_db, v->right.distance_db);
  std::fprintf(out, "FIR tail cut off: left %.1f dB, right %.1f dB\n", sum.left_tail_db, sum.right_tail_db);
  std::fprintf(out,
               "wrote %s/ (result.json, impulse.wav, correction FIRs, camilladsp.yml, equalizerapo.txt, bank.txt, "
               "report.html)\n",
               dir.c_str());
}

}  // namespace sondrel::host
