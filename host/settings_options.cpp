/*
 * Gives the calibrating commands their common options, turns the parsed options into settings, and
 * prints the figures of a finished run. Parsing fills a SettingsOptions, so `settings_text`
 * belongs after it; the path is checked there before the file is loaded, and the single
 * assignments follow. The summary reads results already computed and leaves out the lines whose
 * data was not supplied.
 */
#include "host/settings_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "sondrel/frame/text.h"

namespace sondrel::host {

// CLI11 keeps references to these fields and writes them while parsing, so `options` must outlive
// the parse of `command`.
void add_settings_options(CLI::App& command, SettingsOptions& options) {
  command.add_option("--settings", options.file, "TOML settings file (sondrel settings prints a documented example)");
  command.add_option("--set", options.assignments, "KEY=VALUE: one setting, over the file (repeatable)");
  command.add_flag("--verbose", options.verbose, "show the routines' display output");
}

namespace {

// What a path names when it is not a regular file ("a directory", "a FIFO").
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

void check_settings_file(const std::string& path) {
  const std::string named = "--settings " + path + ": ";
  // stat follows symbolic links, so a link to a regular file is accepted and a link to a directory
  // is reported as a directory.
  struct stat st {};
  // stat, not open: opening a FIFO would wait for a writer.
  if (::stat(path.c_str(), &st) != 0)
    throw SettingsError(named + (errno == ENOENT ? std::string("no such file") : std::strerror(errno)));
  // Tested before the permissions, so an unreadable directory is reported as a directory and not
  // as a permission problem.
  if (!S_ISREG(st.st_mode)) throw SettingsError(named + kind_of(st.st_mode) + ", not a TOML settings file");
  if (::access(path.c_str(), R_OK) != 0) throw SettingsError(named + "cannot be read (" + std::strerror(errno) + ")");
}

SettingsBuilder settings_text(const SettingsOptions& options) {
  SettingsBuilder b;
  if (!options.file.empty()) {
    check_settings_file(options.file);
    b.load_file(options.file);
  }
  for (const auto& a : options.assignments) b.set(a);
  return b;
}

namespace {

// "1 section", "2 sections".
std::string count_text(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A figure printed to one decimal without a sign on nothing ("-0.0" reads as a cut).
double plain(double db) { return std::fabs(db) < 0.05 ? 0.0 : db; }

// Minus infinity is the level of a zero amplitude, so it prints as "none". The `sprintf` used here
// takes the format first and yields text; it is not the C library function.
std::string tail_text(double db) { return std::isinf(db) && db < 0 ? "none" : sprintf("%.1f dB", db); }

std::string distance_text(const DistanceToTarget& t) {
  const std::string verified = std::isfinite(t.verified_db) ? sprintf("%.2f dB", t.verified_db) : "undefined";
  // With 5.2 before, 1.31 verified and 1.25 predicted this gives "5.20 dB -> 1.31 dB verified
  // (1.25 dB predicted)".
  return sprintf("%.2f dB -> ", t.before_db) + verified + sprintf(" verified (%.2f dB predicted)", t.after_db);
}

}  // namespace

// `m` and `v` may be null, and their lines are then skipped. The strings behind the c_str() calls
// are temporaries that live until the fprintf call they are passed to has returned.
void print_summary(std::FILE* out, const std::string& dir, const Measurement* m, const Design& d,
                   const OutputSummary& sum, const Verification* v) {
  if (m && !m->passes.empty()) {
    std::fprintf(out, "measured in %s: Lerror %.2f dB, Rerror %.2f dB\n",
                 count_text(m->passes.size(), "pass", "passes").c_str(), m->Lerror, m->Rerror);
    // An SNR that could not be measured (too little before the first arrival) says so.
    auto snr = [](double db) { return std::isfinite(db) ? sprintf("%.1f dB", db) : std::string("unknown"); };
    std::fprintf(out, "signal-to-noise ratio: left %s, right %s\n", snr(m->left_snr_db).c_str(),
                 snr(m->right_snr_db).c_str());
  }
  // Equal counts are merged: 10 and 10 print as "10 sections per channel", 10 and 8 as "10
  // sections left, 8 right".
  const std::size_t ls = d.left.bank.sections().size(), rs = d.right.bank.sections().size();
  const std::string sections = ls == rs
                                   ? count_text(ls, "section", "sections") + " per channel"
                                   : count_text(ls, "section", "sections") + " left, " + std::to_string(rs) + " right";
  std::fprintf(out, "designed %s (attempts: left %d, right %d); gains %.5f, %.5f\n", sections.c_str(), d.left.attempts,
               d.right.attempts, d.left.bank.gain(), d.right.bank.gain());
  std::fprintf(out, "distance to the target in the corrected band: left %s, right %s\n",
               distance_text(d.left.distance).c_str(), distance_text(d.right.distance).c_str());
  // With the seed method the comparison would set the seed design against itself, so the line is
  // left out.
  if (d.method != DesignMethod::seed) {
    // Which design shipped per channel, and what the greedy design alone would have given.
    auto shipped = [](const ChannelDesign& c) {
      // The channel's own method is tested, not the run's, because a channel can ship the seed
      // design even when another method was requested; its coefficient format is then not printed.
      return std::string(method_name(c.method)) +
             (c.method == DesignMethod::seed ? "" : std::string(", ") + format_name(c.coefficients));
    };
    auto seed = [](const ChannelDesign& c) {
      return std::isfinite(c.distance.seed_verified_db) ? sprintf("%.2f dB", c.distance.seed_verified_db)
                                                        : std::string("undefined");
    };
    std::fprintf(out, "design method %s: left %s, right %s; the seed design alone: left %s, right %s verified\n",
                 method_name(d.method), shipped(d.left).c_str(), shipped(d.right).c_str(), seed(d.left).c_str(),
                 seed(d.right).c_str());
  }
  if (v)
    std::fprintf(out, "distance to the target measured with the correction in place: left %.2f dB, right %.2f dB\n",
                 v->left.distance_db, v->right.distance_db);
  std::fprintf(out, "largest boost: left %.1f dB up to TransitionF, %.1f dB above; right %.1f dB, %.1f dB\n",
               plain(d.left.boost.lf_db), plain(d.left.boost.hf_db), plain(d.right.boost.lf_db),
               plain(d.right.boost.hf_db));
  std::fprintf(out, "FIR tail cut off: left %s, right %s\n", tail_text(sum.left_tail_db).c_str(),
               tail_text(sum.right_tail_db).c_str());
  // Apart from the directory this is fixed text, so a change to the set of exported files has to
  // be repeated here.
  std::fprintf(out,
               "wrote %s/ (result.json, impulse.wav, correction FIRs, camilladsp.yml, equalizerapo.txt, bank.txt, "
               "report.html and its plots)\n",
               dir.c_str());
}

}  // namespace sondrel::host
