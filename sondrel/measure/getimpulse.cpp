#include "sondrel/measure/getimpulse.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "sondrel/frame/budget.h"
#include "sondrel/frame/fft.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/first_channel.h"
#include "sondrel/measure/inverse_shaping.h"
#include "sondrel/probe/platform.h"
#include "sondrel/probe/recording_context.h"
#include "sondrel/probe/rprobe.h"

namespace sondrel {

namespace {

// One recording of a pass: the played signal's recording with the shaping filter
// undone, transformed and multiplied by the matched spectrum.
M<double> correlated_spectrum(const M<double>& level, const M<double>& signal, const M<double>& length,
                              const M<double>& Fs, const M<double>& invB, const M<double>& invA,
                              const M<double>& matched) {
  platform::sleep_ms(1000);
  set_argcounts(3, 1);
  M<double> recording = Rprobe(level * signal, length, Fs);
  recording = undo_shaping("GetImpulse", invB, invA, recording);
  return times(fft(recording), matched);
}

// The error of one loudspeaker over the passes' dB spectra so far (one row a pass).
M<double> pass_error(const M<double>& spectra_db, double passes) {
  const M<double> read = spectra_db(span(8, 3250));
  return max(rdivide(1.96 * stdM(read), M<double>(std::sqrt(passes)))).value;
}

// Progress for a host that shows it; no error exists before the second pass.
void report_pass(double N, double max_passes, const GetImpulseResult& out) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  reporter().measurement_pass(static_cast<int>(N), static_cast<int>(std::min(max_passes, 2147483647.0)),
                              N < 2 ? nan : out.Lerror.scalar(), N < 2 ? nan : out.Rerror.scalar());
}

// ---- the passes on a measurement's own shapes ----------------------------------------------
// With 2G-row matched spectra of two columns, a taper row of ten values and G of at least
// 1625, each pass is computed on the first recorded channel alone and on plain buffers,
// with the general path's operations in its order: the same values bit for bit.

constexpr index_t first_read = 8, last_read = 3250;  // the positions the error reads
// With two or more passes, position 3250 lies in column (3250 - 1) / 2 + 1 = 1625 at most:
// the bins of a pass's dB row beyond it are never read.
constexpr index_t read_bins = (last_read - 1) / 2 + 1;

bool on_measurement_shapes(double G, const M<double>& GA, const M<double>& GB, const M<double>& rc_in) {
  const index_t rows = static_cast<index_t>(2 * G);
  return G >= static_cast<double>(read_bins) && first_channel_applies(rows, GA) && first_channel_applies(rows, GB) &&
         !rc_in.is_complex() && !rc_in.is_text() && rc_in.rows() == 1 && rc_in.cols() == 10;
}

// The buffers of the passes, kept from one pass to the next.
struct PassWork {
  FirstChannelWork recording;
  std::vector<cplx> SA, SB, SC, SD;
  std::vector<cplx> in, out;
  std::vector<std::vector<double>> rowsL, rowsR;  // each pass's dB row, its first read_bins bins
  M<double> response;                             // the pass's impulse responses, 2G-by-2
};

// One recording of a pass: its first channel's correlated spectrum into `spectrum`.
void first_channel_recording(const M<double>& level, const M<double>& signal, const M<double>& length,
                             const M<double>& Fs, const M<double>& invB, const M<double>& invA,
                             const M<double>& matched, PassWork& w, std::vector<cplx>& spectrum) {
  platform::sleep_ms(1000);
  set_argcounts(3, 1);
  const M<double> recording = Rprobe(level * signal, length, Fs);
  first_channel_spectrum("GetImpulse", invB, invA, recording, matched, w.recording);
  spectrum.swap(w.recording.spectrum);
}

// real(ifft(a + b)) into `column`, as the general path's sum, inverse transform (scaled by
// 1/n bin by bin) and real part give it.
void inverse_of_sum(const std::vector<cplx>& a, const std::vector<cplx>& b, PassWork& w, double* column) {
  const std::size_t n = a.size();
  w.in.resize(n);
  w.out.resize(n);
  for (std::size_t k = 0; k < n; ++k) w.in[k] = a[k] + b[k];
  detail::dft(w.in.data(), w.out.data(), static_cast<index_t>(n), true);
  const double len_n = static_cast<double>(n);
  for (std::size_t k = 0; k < n; ++k) {
    w.out[k] /= len_n;
    column[k] = w.out[k].real();
  }
}

// 20 log10 |fft(tapered column)| at the bins the error can read, into `row`: the column with
// its last ten samples times the taper, transformed as a real column.
void tapered_db_row(const double* column, index_t n, const double* taper, PassWork& w, std::vector<double>& row) {
  w.in.resize(static_cast<std::size_t>(n));
  w.out.resize(static_cast<std::size_t>(n));
  for (index_t k = 0; k < n - 10; ++k) w.in[static_cast<std::size_t>(k)] = column[k];
  for (index_t i = 0; i < 10; ++i) w.in[static_cast<std::size_t>(n - 10 + i)] = column[n - 10 + i] * taper[i];
  detail::dft(w.in.data(), w.out.data(), n, false);
  row.resize(static_cast<std::size_t>(read_bins));
  for (index_t j = 0; j < read_bins; ++j) row[static_cast<std::size_t>(j)] = 20 * std::log10(std::abs(w.out[j]));
}

// pass_error over the kept rows: positions 8..3250 of the passes-by-G matrix, counted
// column by column.
M<double> kept_rows_error(const std::vector<std::vector<double>>& rows) {
  const index_t p = static_cast<index_t>(rows.size());
  M<double> read(1, last_read - first_read + 1);
  double* r = read.re_data();
  for (index_t k = first_read; k <= last_read; ++k) {
    const index_t at = k - 1;
    r[k - first_read] = rows[static_cast<std::size_t>(at % p)][static_cast<std::size_t>(at / p)];
  }
  return max(rdivide(1.96 * stdM(read), M<double>(std::sqrt(static_cast<double>(p))))).value;
}

}  // namespace

GetImpulseResult GetImpulse(const M<double>& f, const M<double>& CornerF, const M<double>& MaxdBerror,
                            const M<double>& Volume, const M<double>& ScaleFactor, const M<double>& Sig1,
                            const M<double>& Sig2, const M<double>& Sig3, const M<double>& Sig4,
                            const M<double>& GolayLength, const M<double>& Fs, const M<double>& invB,
                            const M<double>& invA, const M<double>& GA, const M<double>& GB, const M<double>& delay,
                            const M<double>& rc_in, const M<double>& MaxSamples) {
  Routine r("math/GetImpulse", 18, 3);
  (void)f;
  (void)CornerF;
  (void)delay;

  const double G = GolayLength.scalar();
  if (!(G >= 1) || G != std::floor(G)) raise("GetImpulse: GolayLength must be a positive integer.");
  // Each pass records 2 GolayLength frames.
  check_budget("GetImpulse", "GolayLength", G, static_cast<double>(budget::max_signal_samples / 2), "samples");
  const double goal = MaxdBerror.scalar();
  if (!std::isfinite(goal)) raise("GetImpulse: MaxdBerror must be a finite number of dB.");
  // With no pass the mean would divide by zero and give an undefined response that
  // looks like a result: refuse it.
  const double max_passes = MaxSamples.scalar();
  if (!(max_passes > 0)) raise("GetImpulse: MaxSamples must be positive: no pass would run.");
  check_budget("GetImpulse", "MaxSamples", max_passes, budget::max_measurement_passes, "passes");
  check_inverse_shaping("GetImpulse", invB, invA);

  r.step(1);
  GetImpulseResult out;
  out.Lerror = MaxdBerror + 1;
  out.Rerror = MaxdBerror + 1;
  const M<double> rc = vcat({rc_in, rc_in});
  double N = 0;
  const index_t rows = static_cast<index_t>(2 * G);
  out.ImpulseResponse = zeros(rows, 2);
  const M<double> length = M<double>(2 * G);
  const M<double> level = Volume * ScaleFactor;
  M<double> tempL, tempR;

  r.step(2);
  if (on_measurement_shapes(G, GA, GB, rc_in)) {
    PassWork w;
    const index_t n = rows;
    const double* taper = rc_in.re_data();
    while (N < max_passes && out.Rerror.scalar() > goal && out.Lerror.scalar() > goal) {
      r.step(3);
      RecordingContext context("pass " + std::to_string(static_cast<long long>(N) + 1));
      first_channel_recording(level, Sig1, length, Fs, invB, invA, GA, w, w.SA);
      first_channel_recording(level, Sig2, length, Fs, invB, invA, GB, w, w.SB);
      first_channel_recording(level, Sig3, length, Fs, invB, invA, GA, w, w.SC);
      first_channel_recording(level, Sig4, length, Fs, invB, invA, GB, w, w.SD);

      r.step(4);
      // Every value of the pass's response is written below.
      if (w.response.rows() != n) w.response = M<double>(n, 2);
      double* t = w.response.re_data();
      inverse_of_sum(w.SA, w.SB, w, t);
      inverse_of_sum(w.SC, w.SD, w, t + n);

      r.step(5);
      double* sum = out.ImpulseResponse.re_data();
      for (index_t k = 0; k < 2 * n; ++k) sum[k] = sum[k] + t[k];

      r.step(6);
      r.step(7);
      std::vector<double> rowL, rowR;
      tapered_db_row(t, n, taper, w, rowL);
      tapered_db_row(t + n, n, taper, w, rowR);

      r.step(8);
      w.rowsL.push_back(std::move(rowL));
      w.rowsR.push_back(std::move(rowR));
      if (N > 0) {
        out.Lerror = kept_rows_error(w.rowsL);
        out.Rerror = kept_rows_error(w.rowsR);
      }

      r.step(9);
      N = N + 1;
      report_pass(N, max_passes, out);
    }
  } else {
    while (N < max_passes && out.Rerror.scalar() > goal && out.Lerror.scalar() > goal) {
      r.step(3);
      RecordingContext context("pass " + std::to_string(static_cast<long long>(N) + 1));
      const M<double> SA = correlated_spectrum(level, Sig1, length, Fs, invB, invA, GA);
      const M<double> SB = correlated_spectrum(level, Sig2, length, Fs, invB, invA, GB);
      const M<double> SC = correlated_spectrum(level, Sig3, length, Fs, invB, invA, GA);
      const M<double> SD = correlated_spectrum(level, Sig4, length, Fs, invB, invA, GB);

      // Only the first recorded channel is used.
      r.step(4);
      M<double> TempImpulseResponse = hcat({SA.col(1) + SB.col(1), SC.col(1) + SD.col(1)});
      TempImpulseResponse = real(ifft(TempImpulseResponse));

      r.step(5);
      out.ImpulseResponse = out.ImpulseResponse + TempImpulseResponse;

      // The last ten samples of each column tapered for the error estimate.
      r.step(6);
      const index_t L = TempImpulseResponse.rows();
      M<double> temp = vcat(
          {TempImpulseResponse(span(1, L - 10), c_p), times(TempImpulseResponse(span(L - 9, L), c_p), transpose(rc))});

      r.step(7);
      temp = fft(temp);
      temp = transpose(temp(span(1, static_cast<index_t>(G)), c_p));

      r.step(8);
      const M<double> rowL = 20 * log10(abs(temp.row_at(1)));
      const M<double> rowR = 20 * log10(abs(temp.row_at(2)));
      if (N == 0) {
        tempL = rowL;
        tempR = rowR;
      } else {
        tempL = vcat({tempL, rowL});
        tempR = vcat({tempR, rowR});
        out.Lerror = pass_error(tempL, N + 1);
        out.Rerror = pass_error(tempR, N + 1);
      }

      r.step(9);
      N = N + 1;
      report_pass(N, max_passes, out);
    }
  }

  r.step(10);
  out.ImpulseResponse = rdivide(out.ImpulseResponse, M<double>(N));
  return out;
}

}  // namespace sondrel
