/*
 * Lays out a measurement or a verification as one JSON object, through a JsonWriter whose
 * indentation and digits the caller has chosen. Both public functions share the helpers for
 * per-pass errors and left/right pairs. Helpers that begin with a key need an object already open,
 * and they close whatever they open, so the next key can follow directly.
 */
#include "host/formats/measurement_json.h"

#include <cmath>

namespace sondrel::host {

namespace {

// A number, or its string when it is not finite: the 1x1 matrix's element.
void number_or_word(JsonWriter& w, double v) {
  // Non-finite numbers are caught first because value(double) would write null for them, losing
  // the difference between NaN and the two infinities.
  if (std::isnan(v))
    w.value("NaN");
  else if (std::isinf(v))
    w.value(v > 0 ? "Inf" : "-Inf");
  else
    w.value(v);
}

// Writes v as [[v]], the same form matrix() gives a real 1x1 matrix, without building one.
void scalar_matrix(JsonWriter& w, double v) {
  w.begin_array();
  w.begin_array();
  number_or_word(w, v);
  w.end_array();
  w.end_array();
}

void left_and_right_numbers(JsonWriter& w, std::string_view name, double left, double right) {
  w.key(name);
  w.begin_object();
  w.key("left");
  number_or_word(w, left);
  w.key("right");
  number_or_word(w, right);
  w.end_object();
}

void write_passes(JsonWriter& w, const std::vector<MeasurementPass>& passes) {
  // This member is the count, and the list itself follows as per_pass; with no passes they are 0
  // and [].
  w.member("passes", passes.size());
  w.key("per_pass");
  w.begin_array();
  for (const auto& p : passes) {
    w.begin_object();
    w.member("pass", p.pass);
    w.key("Lerror");
    scalar_matrix(w, p.Lerror);
    w.key("Rerror");
    scalar_matrix(w, p.Rerror);
    w.end_object();
  }
  w.end_array();
}

void write_errors(JsonWriter& w, double Lerror, double Rerror) {
  w.key("Lerror");
  scalar_matrix(w, Lerror);
  w.key("Rerror");
  scalar_matrix(w, Rerror);
}

void write_peak(JsonWriter& w, const char* side, const Peak& p) {
  w.key(side);
  w.begin_object();
  w.member("Y", p.value);
  w.member("I", p.position);
  w.end_object();
}

}  // namespace

void write_measurement(JsonWriter& w, const Measurement& m) {
  w.begin_object();
  w.member("micfailure", m.micfailure);
  w.key("noise");
  w.begin_object();
  w.member("peak", m.noise_peak);
  w.member("rms", m.noise_rms);
  w.end_object();
  w.key("alignment");
  w.begin_object();
  write_peak(w, "left", m.left_peak);
  write_peak(w, "right", m.right_peak);
  w.end_object();
  left_and_right_numbers(w, "peak_above_noise_db", m.left_peak_db, m.right_peak_db);
  w.member("GolayLength", m.golay_length);
  w.member("Volume", m.volume);
  write_passes(w, m.passes);
  write_errors(w, m.Lerror, m.Rerror);
  left_and_right_numbers(w, "snr_db", m.left_snr_db, m.right_snr_db);
  w.key("clipped");
  w.begin_object();
  // Nested in its own object, this name does not collide with the passes count that write_passes
  // put in the outer one.
  w.member("passes", m.clipped_passes);
  w.member("samples", m.clipped_samples);
  w.end_object();
  w.end_object();
}

void write_verification(JsonWriter& w, const Verification& v,
                        const std::function<void(JsonWriter&, const std::vector<double>&)>& column) {
  // An empty std::function tests false, and the curve is then written as a one-column matrix,
  // [[a],[b]]. A supplied function must write exactly one value, since the key before it is
  // already out.
  const auto curve = [&](const std::vector<double>& c) {
    if (column)
      column(w, c);
    else
      w.column(c);
  };
  w.begin_object();
  write_passes(w, v.passes);
  write_errors(w, v.Lerror, v.Rerror);
  w.key("playback_scale");
  w.begin_object();
  w.member("left", v.left.playback_scale);
  w.member("right", v.right.playback_scale);
  w.end_object();
  left_and_right_numbers(w, "distance_to_target_db", v.left.distance_db, v.right.distance_db);
  w.key("LMeasuredCorrected");
  curve(v.left.measured_db);
  w.key("RMeasuredCorrected");
  curve(v.right.measured_db);
  w.end_object();
}

}  // namespace sondrel::host
