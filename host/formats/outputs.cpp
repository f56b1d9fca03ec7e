#include "host/formats/outputs.h"

#include <system_error>

#include "host/formats/report_data.h"
#include "host/formats/result_json.h"
#include "host/interrupt.h"
#include "host/report/report.h"
#include "sondrel/calibration/exports.h"
#include "sondrel/calibration/output_files.h"

namespace sondrel::host {

namespace fs = std::filesystem;

OutputSummary write_outputs(OutputDirectory& dir, const Settings& s, const std::string& source, const Measurement* m,
                            const Design& d, const std::vector<std::string>& warnings, const Verification* v) {
  const ParallelBank& left = d.left.bank;
  const ParallelBank& right = d.right.bank;
  left.check("left");
  right.check("right");
  const int rate = static_cast<int>(d.rate.hz());
  const fs::path staging = dir.stage();
  OutputSummary summary;
  // The impulse responses the design used.
  write_atomically(staging / "impulse.wav", [&](const fs::path& tmp) {
    sondrel::write_wav(tmp.string(), {d.impulse_responses.left, d.impulse_responses.right}, rate);
  });
  const auto taps = static_cast<std::size_t>(s.exports.fir_taps);
  ExportedFiles files{write_fir_wav(staging, "left", left, taps), write_fir_wav(staging, "right", right, taps), {}};
  summary.left_tail_db = files.left_fir.tail_db;
  summary.right_tail_db = files.right_fir.tail_db;
  write_camilladsp(staging, left, right);
  write_equalizerapo(staging, files.left_fir, files.right_fir);
  write_bank_text(staging, left, right, d.coefficients);

  ReportData rd = report_data(s, source, m, d, v);
  rd.warnings = warnings;
  write_report(staging, rd, &files.report_figures);

  write_text_file(staging / "result.json", result_json_text(s, source, m, d, v, files, warnings));
  // The last point at which an interruption leaves everything as it was.
  pause_for_test("staged");
  if (interrupted()) throw Cancelled();
  dir.publish();
  return summary;
}

}  // namespace sondrel::host
