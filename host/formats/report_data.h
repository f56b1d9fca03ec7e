// What the report shows of a calibration: the page's data gathered from the settings, the
// measurement (when one ran here), the design and the verification measurement.
//
//   ReportData rd = report_data(settings, "the simulated room", &measurement, design, nullptr);
//   write_report(dir, rd);
#pragma once

#include <string>

#include "host/report/report.h"
#include "sondrel/calibration/design.h"
#include "sondrel/calibration/measure.h"
#include "sondrel/calibration/verify.h"

namespace sondrel::host {

// `m` is null for a design from a file (`source` names it); `v` is null when no
// verification measurement ran. The run's warnings are not filled in here.
ReportData report_data(const Settings& s, const std::string& source, const Measurement* m, const Design& d,
                       const Verification* v);

}  // namespace sondrel::host
