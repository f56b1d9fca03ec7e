/*
 * Turns settings into a measured stereo impulse response, and such a response into correction
 * filters. The measuring half builds the test signals, stops if the microphone check fails,
 * locates each channel's main peak and then runs the repeated passes. The design half needs no
 * audio device: it gates and transforms each channel, then hands both transfer functions and one
 * common target to the solver. Plain numbers enter the numeric routines wrapped as 1-by-1 matrices
 * and come back through scalar().
 */
#include "host/calibration.h"

#include <cmath>

#include "sondrel/analysis/idealtf.h"
#include "sondrel/analysis/rfinder.h"
#include "sondrel/analysis/transferfunction.h"
#include "sondrel/correction/solvecorrection.h"
#include "sondrel/frame/frame.h"
#include "sondrel/measure/align2.h"
#include "sondrel/measure/getimpulse.h"
#include "sondrel/measure/miccheck.h"
#include "sondrel/signals/golay.h"
#include "sondrel/signals/shaper.h"

namespace sondrel::host {

namespace {

M<double> row_of(const std::vector<double>& v) { return M<double>::row(v); }

}  // namespace

MeasurementResult measure(const Settings& s, ProgressReporter& progress) {
  MeasurementResult m;
  m.Fs = s.Fs;
  const M<double> Fs(s.Fs);

  // Test signals: the pair, its matched spectra at twice its length, the taper, the
  // four shaped stereo signals.
  m.GolayPair = Golay(M<double>(golay_log_length));
  // The pair has one row per sample: 4096 with golay_log_length at 12. GA and GB are therefore
  // made for 8192 points, the response length that design accepts.
  const double GolayLength = static_cast<double>(m.GolayPair.rows());
  GolayConjResult conj = GolayConj(m.GolayPair, M<double>(2 * GolayLength));
  m.GA = conj.GA;
  m.GB = conj.GB;
  m.rc = rcos(M<double>(9));
  ShaperResult sig = shaper(row_of(s.B), row_of(s.A), M<double>(GolayLength), m.GolayPair, M<double>(s.pad));
  m.LTestSig1 = sig.LTestSig1;
  m.LTestSig2 = sig.LTestSig2;
  m.RTestSig1 = sig.RTestSig1;
  m.RTestSig2 = sig.RTestSig2;

  // The microphone must deliver a signal before anything is measured.
  m.micfailure = Miccheck(M<double>(s.ListeningLength), Fs, M<double>(s.ExpectedNoise)).scalar();
  if (m.micfailure != 0)
    throw SilentMicrophone("the microphone delivers no signal: its recorded peak stayed below " +
                           sprintf("%.3g", s.ExpectedNoise) + " of full scale (check the microphone and its input)");

  // One alignment measurement per channel: the main peak's position and sign. It
  // records twice the signal's length, so it takes matched spectra of that length.
  const M<double> delay(0.0);
  // Both channels use these spectra, sized from LTestSig1 alone, so the left and right signals
  // must be equally long. They stay separate from m.GA and m.GB, which GetImpulse takes below.
  GolayConjResult align = GolayConj(m.GolayPair, M<double>(2 * static_cast<double>(m.LTestSig1.length())));
  Align2Result left = Align2(m.LTestSig1, m.LTestSig2, align.GA, align.GB, delay, Fs, row_of(s.invB), row_of(s.invA),
                             M<double>(s.ScaleFactor), M<double>(s.Volume));
  Align2Result right = Align2(m.RTestSig1, m.RTestSig2, align.GA, align.GB, delay, Fs, row_of(s.invB), row_of(s.invA),
                              M<double>(s.ScaleFactor), M<double>(s.Volume));
  m.LY = left.Y.scalar();
  m.LI = left.I.scalar();
  m.RY = right.Y.scalar();
  m.RI = right.I.scalar();
  std::fprintf(stderr, "alignment: left peak at sample %.0f (%s), right peak at sample %.0f (%s)\n", m.LI,
               m.LY < 0 ? "inverted polarity" : "positive polarity", m.RI,
               m.RY < 0 ? "inverted polarity" : "positive polarity");

  // Repeated passes until the error goal or the pass limit.
  progress.start_measurement();
  const M<double> unused(0.0);
  GetImpulseResult imp =
      GetImpulse(unused, M<double>(s.CornerF), M<double>(s.MaxdBerror), M<double>(s.Volume), M<double>(s.ScaleFactor),
                 m.LTestSig1, m.LTestSig2, m.RTestSig1, m.RTestSig2, M<double>(GolayLength), Fs, row_of(s.invB),
                 row_of(s.invA), m.GA, m.GB, delay, m.rc, M<double>(s.MaxSamples));
  progress.finish_line();
  m.ImpulseResponse = imp.ImpulseResponse;
  m.Lerror = imp.Lerror.scalar();
  m.Rerror = imp.Rerror.scalar();
  // The pass list comes from the reporter, not from imp, so it can only be copied once GetImpulse
  // has returned.
  m.passes = progress.passes();
  return m;
}

// The rate is taken from the Fs argument and s.Fs is not read, so the caller must pass the rate
// that belongs to the response.
DesignResult design(const Settings& s, const M<double>& ImpulseResponse, double Fs) {
  if (ImpulseResponse.rows() != analysis_length || ImpulseResponse.cols() != 2)
    throw std::invalid_argument("the design needs an impulse response of " + std::to_string(analysis_length) +
                                " samples in two columns, not " + ImpulseResponse.shape());
  DesignResult d;
  d.Fs = Fs;
  d.ImpulseResponse = ImpulseResponse;
  const M<double> fs(Fs);
  // The calibration grid: bins 1..4096 of an 8192-point transform.
  d.f = colon(0, 4095) * (Fs / 8192);
  // The same bins as f, in rad/sample, since pi/4096 equals 2*pi/8192. At Fs = 48000, f steps by
  // 5.859375 Hz and ends at 23994.140625 Hz, one bin short of half the rate.
  d.w = colon(0, 4095) * (pi / 4096);
  const M<double> unused(0.0);
  // These arrays point into d so that one loop body fills both channels. Their order must match
  // the response's columns: c = 0 is left, column 1, and c = 1 is right, column 2.
  double* xmins[] = {&d.Lxmin, &d.Rxmin};
  double* xmaxs[] = {&d.Lxmax, &d.Rxmax};
  M<double>* tfs[] = {&d.LTF, &d.RTF};
  const char* names[] = {"left", "right"};
  for (int c = 0; c < 2; ++c) {
    const M<double> column = ImpulseResponse.col(c + 1);
    // With xmin at 500, for example, xmax may be at most 8192 - 35 - 500 = 7657 before the check
    // below throws.
    RfinderResult window = rfinder(column, unused, M<double>(s.MaxTime), fs);
    *xmins[c] = window.xmin.scalar();
    *xmaxs[c] = window.xmax.scalar();
    // The base gate must fit in the response: xmin + 35 + xmax samples.
    if (*xmins[c] + 35 + *xmaxs[c] > static_cast<double>(analysis_length))
      throw std::invalid_argument(
          sprintf("the %s channel's main peak at sample %.0f leaves no room for the analysis window (%.0f + 35 + %.0f "
                  "samples of %d; MaxTime %g s)",
                  names[c], *xmins[c] + 35 > 37 ? *xmins[c] + 35 : *xmins[c], *xmins[c], *xmaxs[c],
                  static_cast<int>(analysis_length), s.MaxTime));
    *tfs[c] = transferfunction(window.xmin, window.xmax, unused, M<double>(s.MaxTime), column, fs, unused, d.f, unused,
                               unused);
  }
  // Built once, outside the loop, because the target depends on the settings and the grid but not
  // on a channel.
  d.ITF = IdealTF(M<double>(s.CornerF), fs, d.f, M<double>::row(s.IdealF), M<double>::row(s.IdealA));

  // The wanted corrections, as the solver derives them, for the report.
  detail::Corrections wanted = detail::prepare_corrections(
      d.ITF, d.LTF, d.RTF, d.f, M<double>(s.TransitionF), M<double>(s.MaxBoostLF), M<double>(s.MaxBoostHF), d.w,
      M<double>(s.AveFreq), M<double>(s.LFLimit), M<double>(s.HFLimit));
  // solve_correction is not given these curves but the same inputs again. A setting changed in one
  // call must change in the other too, or the report would show a different goal from the one
  // solved for.
  d.LCorrection = wanted.dBLCorrectionFilter;
  d.RCorrection = wanted.dBRCorrectionFilter;

  detail::SolveStats stats;
  SolveCorrectionResult r = detail::solve_correction(
      d.ITF, d.LTF, d.RTF, d.f, M<double>(s.TransitionF), M<double>(s.MaxBoostLF), M<double>(s.MaxBoostHF),
      M<double>(s.FilterOrder), M<double>(s.CornerF), d.w, M<double>(2.0), unused, fs, M<double>(s.minbiquadvalue),
      M<double>(s.maxbiquadvalue), M<double>(s.AveFreq), M<double>(s.LFLimit), M<double>(s.HFLimit),
      detail::DesignOptions{}, &stats);
  d.LA = r.LA;
  d.LB = r.LB;
  d.LK = r.LK;
  d.RA = r.RA;
  d.RB = r.RB;
  d.RK = r.RK;
  // Stored as fcol because d.f already holds the row grid that went into the solver.
  d.fcol = r.f;
  d.LGain = r.LGain;
  d.RGain = r.RGain;
  d.LResponse = r.LResponse;
  d.RResponse = r.RResponse;
  d.LTF2 = r.LTF2;
  d.RTF2 = r.RTF2;
  d.Lattempts = stats.left.attempts;
  d.Rattempts = stats.right.attempts;
  return d;
}

}  // namespace sondrel::host
