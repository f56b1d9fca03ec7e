/*
 * Turns a finished design, and the measurement behind it when there is one, into a directory of
 * result files. write_outputs builds a bank per channel, has each exporter write into a staging
 * directory, and fills one ReportData that feeds both the summary distances and the report page.
 * result.json is composed last because it quotes the exporters' file names, tap counts and tail
 * levels. Then publish brings the files under the requested name. An exception after staging
 * exists removes that directory and travels on to the caller.
 */
#include "host/outputs.h"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <system_error>

#include "host/bank.h"
#include "host/export.h"
#include "host/json_values.h"
#include "host/outfile.h"
#include "host/report.h"
#include "host/wav.h"
#include "sondrel/frame/frame.h"

namespace sondrel::host {

namespace fs = std::filesystem;

namespace {

// A fresh, empty staging directory beside `dir`.
fs::path make_staging(const fs::path& dir) {
  // A bare name such as "r1" has no parent path, so "." stands in. Staging sits beside the target
  // because a rename cannot cross filesystems.
  const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw std::runtime_error("cannot create the output directory " + parent.string() + ": " + ec.message());
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For /tmp/r1 this gives a name like /tmp/.r1.partial-52817; the leading dot keeps it out of
    // plain listings, and the random number separates runs aimed at the same directory.
    const fs::path staging = parent / ("." + dir.filename().string() + ".partial-" + std::to_string(rd() % 1000000));
    // create_directory returns false without an error when the directory already exists, so a
    // taken name leads to another attempt with a new number. Any error other than file_exists
    // would recur, so it ends the loop at once.
    if (fs::create_directory(staging, ec)) return staging;
    if (ec && ec != std::errc::file_exists)
      throw std::runtime_error("cannot write into " + parent.string() + ": " + ec.message());
  }
  throw std::runtime_error("cannot make a staging directory beside " + dir.string());
}

// Moves every file of `staging` into `dir` (result.json last), then removes `staging`.
void publish(const fs::path& staging, const fs::path& dir) {
  std::error_code ec;
  // With no target yet, one rename puts the whole directory in place, and no staging is left to
  // remove. If that rename fails, the file-by-file route below is tried instead.
  if (!fs::exists(dir)) {
    fs::rename(staging, dir, ec);
    if (!ec) return;
  }
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) throw std::runtime_error("cannot create the output directory " + dir.string());
  // The paths are collected before any is moved, since renaming entries during the iteration would
  // change the directory being read.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(staging)) files.push_back(e.path());
  // Puts result.json at the end and keeps the others in their listed order, so a result.json from
  // this run appears only after its companions have been moved.
  std::stable_partition(files.begin(), files.end(), [](const fs::path& p) { return p.filename() != "result.json"; });
  for (const auto& p : files) {
    // A file of the same name in `dir` is replaced; files of other names stay, such as correction
    // filters exported earlier at another rate.
    fs::rename(p, dir / p.filename(), ec);
    if (ec) throw std::runtime_error("cannot write " + (dir / p.filename()).string() + ": " + ec.message());
  }
  // The error code goes unread: every file has been moved by now, so a staging directory that
  // cannot be removed does not fail the run.
  fs::remove_all(staging, ec);
}

// Every setting, by section and key, as the settings file names them.
nlohmann::ordered_json settings_json(const Settings& s) {
  nlohmann::ordered_json j;
  // The ordered JSON keeps sections and keys in the order they are visited. A list setting becomes
  // a row, while a scalar is read from v[0], so its vector must hold at least one value.
  for_each_setting(s,
                   [&](const std::string& section, const std::string& key, const std::vector<double>& v, bool is_list) {
                     j[section][key] = is_list ? value_to_json(M<double>::row(v)) : nlohmann::ordered_json(v[0]);
                   });
  return j;
}

// Gathers what the page and the distance figures need. With a null `m` the measurement fields keep
// their defaults: MaxdBerror is NaN, the error curves are empty and passes stays -1.
ReportData report_data(const Settings& s, const std::string& source, const MeasurementResult* m, const DesignResult& d,
                       const Bank& left, const Bank& right) {
  ReportData r;
  r.source = source;
  r.Fs = d.Fs;
  r.ITF = d.ITF;
  r.LTF = d.LTF;
  r.RTF = d.RTF;
  r.LTF2 = d.LTF2;
  r.RTF2 = d.RTF2;
  r.LResponse = d.LResponse;
  r.RResponse = d.RResponse;
  r.LCorrection = d.LCorrection;
  r.RCorrection = d.RCorrection;
  r.left = left;
  r.right = right;
  r.ImpulseResponse = d.ImpulseResponse;
  r.Lxmin = d.Lxmin;
  r.Lxmax = d.Lxmax;
  r.Rxmin = d.Rxmin;
  r.Rxmax = d.Rxmax;
  r.MaxTime = s.MaxTime;
  r.LFLimit = s.LFLimit;
  r.HFLimit = s.HFLimit;
  r.AveFreq = s.AveFreq;
  r.TransitionF = s.TransitionF;
  r.MaxBoostLF = s.MaxBoostLF;
  r.MaxBoostHF = s.MaxBoostHF;
  if (m) {
    r.MaxdBerror = s.MaxdBerror;
    // `re` starts as a copy of `le` to get the same 1-by-n shape. Matrix elements count from 1 and
    // the vector from 0, so three passes at k = 0..2 fill elements 1..3.
    M<double> le(1, static_cast<index_t>(m->passes.size())), re = le;
    for (std::size_t k = 0; k < m->passes.size(); ++k) {
      le(static_cast<index_t>(k + 1)) = m->passes[k].Lerror;
      re(static_cast<index_t>(k + 1)) = m->passes[k].Rerror;
    }
    r.Lerror = le;
    r.Rerror = re;
    r.passes = static_cast<int>(m->passes.size());
    r.notes.push_back(
        {"Alignment, left", sprintf("peak at sample %.0f, %s", m->LI, m->LY < 0 ? "inverted" : "positive")});
    r.notes.push_back(
        {"Alignment, right", sprintf("peak at sample %.0f, %s", m->RI, m->RY < 0 ? "inverted" : "positive")});
  }
  r.notes.push_back({"Design attempts (left, right)", sprintf("%d, %d", d.Lattempts, d.Rattempts)});
  return r;
}

}  // namespace

// Both banks are built before staging is created, so an exception from them leaves nothing on
// disk. After that, work happens inside the try block, whose handler clears the staging directory.
OutputSummary write_outputs(const fs::path& dir, const Settings& s, const std::string& source,
                            const MeasurementResult* m, const DesignResult& d) {
  const Bank left = make_bank(d.LA, d.LB, d.LK, d.LGain, "left");
  const Bank right = make_bank(d.RA, d.RB, d.RK, d.RGain, "right");
  // The exporters take a whole number, so a fraction is dropped (44100.5 becomes 44100);
  // result.json records d.Fs itself.
  const int rate = static_cast<int>(d.Fs);
  const fs::path staging = make_staging(dir);
  try {
    OutputSummary summary;
    // The impulse responses the design used.
    write_atomically(staging / "impulse.wav",
                     [&](const fs::path& tmp) { write_wav(tmp.string(), d.ImpulseResponse, rate); });
    // The FIR filters come before the Equalizer APO configuration because write_equalizerapo takes
    // both FirFile results; their tail levels also go into the summary and result.json.
    const FirFile lfir = write_fir_wav(staging, "left", left, rate, static_cast<index_t>(s.fir_taps));
    const FirFile rfir = write_fir_wav(staging, "right", right, rate, static_cast<index_t>(s.fir_taps));
    summary.left_tail_db = lfir.tail_db;
    summary.right_tail_db = rfir.tail_db;
    write_camilladsp(staging, left, right, rate);
    write_equalizerapo(staging, lfir, rfir);
    write_bank_text(staging, left, right, rate);

    // The distances are computed from the same ReportData that the page is drawn from, so the
    // summary and the report rest on the same curves and band limits.
    const ReportData rd = report_data(s, source, m, d, left, right);
    const TargetDistance dl = target_distance(rd, "left"), dr = target_distance(rd, "right");
    summary.left_before_db = dl.before_db;
    summary.left_after_db = dl.after_db;
    summary.right_before_db = dr.before_db;
    summary.right_after_db = dr.after_db;
    write_report(staging, rd);

    nlohmann::ordered_json j;
    j["schema"] = result_schema;
    j["version"] = result_version;
    j["source"] = source;
    j["Fs"] = d.Fs;
    j["settings"] = settings_json(s);
    // A design from a file gets no "measurement" key at all, so a reader of result.json must test
    // for it.
    if (m) {
      nlohmann::ordered_json mj;
      mj["micfailure"] = m->micfailure;
      mj["alignment"] = {{"left", {{"Y", m->LY}, {"I", m->LI}}}, {"right", {{"Y", m->RY}, {"I", m->RI}}}};
      mj["passes"] = m->passes.size();
      // Made an array explicitly: a default JSON value is null, and with no passes it would be
      // written as null instead of [].
      nlohmann::ordered_json per_pass = nlohmann::ordered_json::array();
      for (const auto& p : m->passes)
        per_pass.push_back({{"pass", p.pass},
                            {"Lerror", value_to_json(M<double>(p.Lerror))},
                            {"Rerror", value_to_json(M<double>(p.Rerror))}});
      mj["per_pass"] = per_pass;
      mj["Lerror"] = value_to_json(M<double>(m->Lerror));
      mj["Rerror"] = value_to_json(M<double>(m->Rerror));
      j["measurement"] = mj;
    }
    j["analysis"] = {{"Lxmin", d.Lxmin},
                     {"Lxmax", d.Lxmax},
                     {"Rxmin", d.Rxmin},
                     {"Rxmax", d.Rxmax},
                     {"LTF", value_to_json(d.LTF)},
                     {"RTF", value_to_json(d.RTF)},
                     {"ITF", value_to_json(d.ITF)}};
    // Pairs each JSON key with a pointer to its matrix, which avoids copies; `d` outlives the
    // table. The table's order is the key order in the file, and "f" is the one key that differs
    // from its field, fcol.
    const std::pair<const char*, const M<double>*> results[] = {{"LA", &d.LA},
                                                                {"LB", &d.LB},
                                                                {"LK", &d.LK},
                                                                {"RA", &d.RA},
                                                                {"RB", &d.RB},
                                                                {"RK", &d.RK},
                                                                {"f", &d.fcol},
                                                                {"LGain", &d.LGain},
                                                                {"RGain", &d.RGain},
                                                                {"LResponse", &d.LResponse},
                                                                {"RResponse", &d.RResponse},
                                                                {"LTF2", &d.LTF2},
                                                                {"RTF2", &d.RTF2}};
    nlohmann::ordered_json dj;
    for (const auto& [name, value] : results) dj[name] = value_to_json(*value);
    dj["attempts"] = {{"left", d.Lattempts}, {"right", d.Rattempts}};
    j["design"] = dj;
    // "taps" and "faded_taps" are single figures read from the left filter; both filters were
    // requested with the same s.fir_taps. The names after "fir" are literals, so renaming an
    // exporter's file means changing it here too.
    j["exports"] = {{"fir",
                     {{"left", lfir.path.filename().string()},
                      {"right", rfir.path.filename().string()},
                      {"taps", lfir.taps},
                      {"faded_taps", lfir.fade},
                      {"left_tail_db", value_to_json(M<double>(lfir.tail_db))},
                      {"right_tail_db", value_to_json(M<double>(rfir.tail_db))}}},
                    {"camilladsp", "camilladsp.yml"},
                    {"equalizerapo", "equalizerapo.txt"},
                    {"bank", "bank.txt"},
                    {"report", "report.html"}};
    // These are plain doubles, and the JSON library writes a NaN or infinite number as null.
    j["summary"] = {
        {"left_distance_to_target_db", {{"before", summary.left_before_db}, {"after", summary.left_after_db}}},
        {"right_distance_to_target_db", {{"before", summary.right_before_db}, {"after", summary.right_after_db}}}};
    // Written into staging before publish, so the directory is complete before anything shows
    // under the final name.
    write_text_file(staging / "result.json", j.dump(1) + "\n");
    publish(staging, dir);
    return summary;
  } catch (...) {
    // Cleanup reports into its own error code, so a failed removal cannot replace the exception
    // being handled, which is rethrown unchanged.
    std::error_code ec;
    fs::remove_all(staging, ec);
    throw;
  }
}

}  // namespace sondrel::host
