#include "host/formats/outputs.h"

#include <future>
#include <system_error>
#include <utility>

#include "host/formats/report_data.h"
#include "host/formats/result_json.h"
#include "host/interrupt.h"
#include "host/report/report.h"
#include "sondrel/calibration/exports.h"
#include "sondrel/calibration/output_files.h"

namespace sondrel::host {

namespace fs = std::filesystem;

namespace {

// A step of the writing on its own thread.
template <typename Step>
auto started(Step&& step) {
  return std::async(std::launch::async, std::forward<Step>(step));
}

}  // namespace

OutputSummary write_outputs(OutputDirectory& dir, const Settings& s, const std::string& source, const Measurement* m,
                            const Design& d, const std::vector<std::string>& warnings, const Verification* v) {
  const ParallelBank& left = d.left.bank;
  const ParallelBank& right = d.right.bank;
  left.check("left");
  right.check("right");
  const int rate = static_cast<int>(d.rate.hz());
  const fs::path staging = dir.stage();
  const auto written = [&dir](const fs::path& p) { dir.flush_soon(p); };
  // The files are independent of each other but for the few that name others (the
  // EqualizerAPO file the FIRs, result.json all of them), so they are written side by side,
  // each flushed to the disk as soon as it is complete. The steps' errors are raised in the
  // order the steps have when written one after another: impulse.wav, the FIRs, the engine
  // files, the report, result.json. The futures are waited for before the locals they use go.
  std::string result;
  JsonWriter result_writer(result, 1);
  auto result_bulk = started([&] { begin_result_json(result_writer, s, source, m, d, v); });
  auto impulse = started([&] {
    const fs::path path = staging / "impulse.wav";
    write_atomically(path, [&](const fs::path& tmp) {
      sondrel::write_wav(tmp.string(), {d.impulse_responses.left, d.impulse_responses.right}, rate);
    });
    written(path);
  });
  const auto taps = static_cast<std::size_t>(s.exports.fir_taps);
  auto fir = [&](const char* channel, const ParallelBank& bank) {
    return started([&, channel] {
      FirFile f = write_fir_wav(staging, channel, bank, taps);
      written(f.path);
      return f;
    });
  };
  auto left_fir = fir("left", left);
  auto right_fir = fir("right", right);
  auto report = started([&] {
    ReportData rd = report_data(s, source, m, d, v);
    rd.warnings = warnings;
    std::vector<std::string> figures;
    write_report(staging, rd, &figures, written);
    return figures;
  });

  impulse.get();
  ExportedFiles files{left_fir.get(), right_fir.get(), {}};
  OutputSummary summary;
  summary.left_tail_db = files.left_fir.tail_db;
  summary.right_tail_db = files.right_fir.tail_db;
  written(write_camilladsp(staging, left, right));
  written(write_equalizerapo(staging, files.left_fir, files.right_fir));
  written(write_bank_text(staging, left, right, d.coefficients));
  files.report_figures = report.get();
  result_bulk.get();
  end_result_json(result_writer, d, v, files, warnings);
  result.push_back('\n');
  write_text_file(staging / "result.json", result);
  written(staging / "result.json");
  // The last point at which an interruption leaves everything as it was.
  pause_for_test("staged");
  if (interrupted()) throw Cancelled();
  dir.publish();
  return summary;
}

}  // namespace sondrel::host
