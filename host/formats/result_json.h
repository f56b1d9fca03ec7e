// result.json: every setting and result of a calibration under a versioned schema.
//
//   const std::string text = result_json_text(settings, source, &measurement, design, nullptr, files, warnings);
//   write_text_file(dir / "result.json", text);
//
// Or in two steps, the bulk while the exports are still being written:
//   std::string text;
//   JsonWriter w(text, 1);
//   begin_result_json(w, settings, source, &measurement, design, nullptr);
//   ... write the exports ...
//   end_result_json(w, design, nullptr, files, warnings);
//   text += "\n";
//
// The text is laid out as the document library's dump(1) lays out the document (json_writer.h):
// one space of indent per level, non-finite figures as null, the matrices in the encoding of
// `sondrel call` ("NaN", "Inf", "-Inf" for non-finite values).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/formats/json_writer.h"
#include "sondrel/calibration/design.h"
#include "sondrel/calibration/exports.h"
#include "sondrel/calibration/measure.h"
#include "sondrel/calibration/verify.h"

namespace sondrel::host {

// The schema name and version of result.json.
inline constexpr const char* result_schema = "sondrel-calibration";
inline constexpr int result_version = 1;

// The exported files result.json names.
struct ExportedFiles {
  FirFile left_fir, right_fir;
  std::vector<std::string> report_figures;  // the report's plots: "report-corrected.svg", ...
};

// The members of the document, in order:
//   "schema", "version", "source", "Fs", "settings" (every setting, by section and key, as the
//   settings file names them), "measurement" (absent for a design from a file), "verification"
//   (absent without one), "analysis" (the windows and LTF, RTF, ITF), "design" (the
//   solver-form results, the attempts, boosts and redesigns, the method and the coefficient
//   format asked for ("method": "seed" or "refined"; "coefficients": "fixed" or "float"), each
//   channel's own ("channel_methods", "channel_coefficients") and the wanted corrections in dB
//   on the grid ("LCorrection", "RCorrection", 4096 values each)), "exports" (the files'
//   names, the FIR's taps, fade and tail energies), "summary", "warnings".
// "summary" holds each channel's distance to the target, before, after (predicted), verified
// (DistanceToTarget; null where a figure is undefined), the seed design's verified figure when
// another method designed the bank ("seed_verified", absent for the seed method) and as the
// verification measured it ("measured", absent without one).
//
// The whole document and its closing line break. `m` is null for a design from a file
// (`source` names it); `v` is null when no verification measurement ran; `warnings` are the
// run's warnings, each distinct text once.
std::string result_json_text(const Settings& s, const std::string& source, const Measurement* m, const Design& d,
                             const Verification* v, const ExportedFiles& exports,
                             const std::vector<std::string>& warnings);

// The document up to and with "design" (which needs the design alone), into a writer made
// with indent 1, the top-level object left open. `put_in`, when given, is called each time
// a curve has been put into the writer's text: the caller may write the text so far out and
// clear it (the writer only appends), so the file grows while the later curves are made.
void begin_result_json(JsonWriter& w, const Settings& s, const std::string& source, const Measurement* m,
                       const Design& d, const Verification* v, const std::function<void()>& put_in = nullptr);
// The rest: "exports", "summary", "warnings", and the top-level object closed (no line break).
void end_result_json(JsonWriter& w, const Design& d, const Verification* v, const ExportedFiles& exports,
                     const std::vector<std::string>& warnings);

}  // namespace sondrel::host
