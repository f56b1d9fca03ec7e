/*
 * Turns the parallel filter banks of a stereo correction into files for playback programs: a faded
 * impulse response per channel as WAV, a CamillaDSP configuration that runs the banks themselves,
 * an EqualizerAPO configuration that convolves with the WAVs, and a plain coefficient listing. The
 * EqualizerAPO writer takes the FirFile records that write_fir_wav returns, so both WAVs must be
 * written first, into the same directory; the other writers work straight from the banks. Each
 * writer checks its input before it prepares the output directory, so refused input leaves no file
 * behind.
 */
#include "sondrel/calibration/exports.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <span>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "sondrel/calibration/impulse_responses.h"
#include "sondrel/calibration/output_files.h"
#include "sondrel/frame/started_thread.h"

namespace sondrel {

namespace {

// These limits are repeated as plain numbers in the error texts of bank_fir and check_rate; change
// both together.
constexpr std::size_t min_fir_taps = 16;
constexpr std::size_t max_fir_taps = std::size_t(1) << 24;
constexpr double pi = 3.14159265358979323846;
constexpr int max_rate = 768000;

// The bank's rate as the integer the files state.
int check_rate(const ParallelBank& bank) {
  const double rate = bank.rate().hz();
  // The range test is negated so that a NaN rate, for which each comparison is false, is refused
  // too. In the message, whole rates below 1e15 are printed in fixed point; fractions, infinities
  // and huge values go through exact_number.
  if (!(rate >= 1 && rate <= max_rate) || rate != std::floor(rate))
    throw OutputError("the sample rate must be an integer from 1 to 768000 Hz (got " +
                      (rate == std::floor(rate) && std::fabs(rate) < 1e15 ? fixed_number(rate) : exact_number(rate)) +
                      ")");
  // The cast loses nothing, as the rate is known to be whole and at most 768000.
  return static_cast<int>(rate);
}

// The word becomes part of the WAV's file name, and write_equalizerapo later tells the two files
// apart by it.
void check_channel(const std::string& channel) {
  if (channel != "left" && channel != "right")
    throw OutputError("the channel must be \"left\" or \"right\" (got \"" + channel + "\")");
}

// The one rate of both banks, which the files state.
int common_rate(const ParallelBank& left, const ParallelBank& right) {
  const int rate = check_rate(left);
  if (check_rate(right) != rate)
    throw OutputError("the banks are at different rates (" + std::to_string(rate) + " and " +
                      std::to_string(check_rate(right)) + " Hz)");
  return rate;
}

// Largest gain of the bank over 8192 points from 0 Hz to half the rate, in dB.
// ParallelBank::peak_gain(points) with the same numbers: at each frequency the bank's
// response direct + B_1/A_1 + ... in the sections' order, every section's B/A formed as
// Biquad::response forms it, but from one z^-1 = polar(1, -w) per frequency instead of one
// per section (it is the same value for every section).
double peak_gain_of(const ParallelBank& bank, std::size_t points) {
  // points must be at least 1, since 0 would wrap around. With 8192 points, last is 8191 and k =
  // 8191 takes exactly pi, half the rate, rather than a rounded quotient.
  const std::size_t last = points - 1;
  double peak = 0;
  for (std::size_t k = 0; k <= last; ++k) {
    const double w =
        k == last ? std::numbers::pi : std::numbers::pi * static_cast<double>(k) / static_cast<double>(last);
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = bank.direct();
    for (const Biquad& s : bank.sections()) h += (s.b0 + s.b1 * z1 + s.b2 * z2) / (s.a0 + s.a1 * z1 + s.a2 * z2);
    const double magnitude = std::abs(h);
    // fmax ignores a NaN operand, so without this return the bad frequency would silently drop out
    // of the peak.
    if (std::isnan(magnitude)) return magnitude;  // a 0/0 on the circle: no peak to report
    peak = std::fmax(peak, magnitude);
  }
  return peak;
}

// A bank whose response is 0 throughout gives -Inf dB, which write_equalizerapo raises to 0.
double peak_gain_db(const ParallelBank& bank) { return 20 * std::log10(peak_gain_of(bank, 8192)); }

// A number as YAML reads it back exactly: the shortest fixed-point decimal that
// round-trips, always with a decimal point (no exponent, which some readers take as text).
std::string yaml_number(double v) {
  std::string s = fixed_number(v);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

void check_device_text(const std::string& what, const std::string& text) {
  // The text is placed between double quotes in the YAML, where a quote would end the string early
  // and a backslash would start an escape.
  if (text.empty() || text.find_first_of("\"\\\n\r") != std::string::npos)
    throw OutputError("the CamillaDSP " + what +
                      " text must be non-empty and must not hold quotes, backslashes or line breaks");
}

void check_device_word(const std::string& what, const std::string& text) {
  bool ok = !text.empty();
  // These words go into the YAML unquoted, so nothing with a meaning in YAML may pass. The cast is
  // needed because isalnum is undefined for negative char values.
  for (char c : text) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if (!ok)
    throw OutputError("the CamillaDSP " + what + " must be one word of letters, digits and _ (got \"" + text + "\")");
}

// The integer of a value on a fixed-point step, or an error naming it.
long long fixed_point(double value, double scale, const std::string& where, const char* step) {
  const double scaled = value * scale;
  // The bound is 2^53, up to which a double holds every integer exactly; the negated test also
  // refuses NaN. With a scale of 16384, 0.75 gives 12288 and passes, while 0.1 gives about 1638.4
  // and raises the error. Nothing is rounded to fit the grid.
  if (!(std::fabs(scaled) < 9007199254740992.0) || scaled != std::round(scaled))
    throw OutputError(where + " = " + exact_number(value) + " is not a multiple of " + step);
  return static_cast<long long>(scaled);
}

std::string index_pair(std::size_t i, std::size_t j) { return "(" + std::to_string(i) + "," + std::to_string(j) + ")"; }

}  // namespace

// Truncates the bank's endless impulse response to the given number of taps and smooths the cut
// with a short fade. tail_db comes from the bank's run and is not changed by the fade.
Fir bank_fir(const ParallelBank& bank, std::size_t taps) {
  // The bank is checked before it is run, here without a channel name since the function is not
  // told one.
  bank.check("");
  if (taps < min_fir_taps || taps > max_fir_taps)
    throw OutputError("the FIR length must be between 16 and 16777216 taps (got " + std::to_string(taps) + ")");
  Fir fir;
  // The taps and the tail's energy from one run of the bank.
  ParallelBank::ImpulseAndTail run = bank.impulse_and_tail(taps);
  fir.h = std::move(run.h);
  fir.tail_db = run.tail_db;
  // The last hundredth of the taps is faded: 4096 taps give 40, and fewer than 100 give 0, in
  // which case the loop below does nothing.
  fir.fade = taps / 100;
  // Dividing by F + 1 keeps the half-cosine weights strictly between 1 and 0, so no tap is wasted
  // on either end value. For F = 40 they fall from about 0.9985 at k = 1 to about 0.0015 at k =
  // 40.
  const double F = static_cast<double>(fir.fade);
  // 1-based k: h(taps - F + k), k = 1..F.
  for (std::size_t k = 1; k <= fir.fade; ++k)
    fir.h[taps - fir.fade + k - 1] *= 0.5 * (1 + std::cos(pi * static_cast<double>(k) / (F + 1)));
  return fir;
}

// Runs the checks, then computes the peak gain alongside the FIR, and writes the taps through a
// temporary file. The returned record is what write_equalizerapo needs to refer to the WAV.
FirFile write_fir_wav(const std::filesystem::path& dir, const std::string& channel, const ParallelBank& bank,
                      std::size_t taps) {
  check_channel(channel);
  const int rate = check_rate(bank);
  bank.check(channel);
  // The peak gain is independent of the FIR.
  auto peak = start_async([&] { return peak_gain_db(bank); });
  const Fir fir = bank_fir(bank, taps);
  // Prepared only after bank_fir has accepted the length, so a refused request does not touch the
  // directory.
  prepare_directory(dir);
  FirFile file;
  // Channel and rate are both in the name, for example correction-left-48000.wav, so files for
  // different rates can lie side by side.
  file.path = dir / ("correction-" + channel + "-" + std::to_string(rate) + ".wav");
  file.channel = channel;
  file.rate = rate;
  file.taps = taps;
  file.fade = fir.fade;
  file.tail_db = fir.tail_db;
  // Collects the concurrent result before the WAV is written. The peak is that of the bank itself,
  // not of the truncated and faded taps.
  file.peak_db = peak.get();
  write_atomically(file.path, [&](const std::filesystem::path& temporary) {
    try {
      const std::span<const double> taps_only[] = {fir.h};
      write_wav(temporary.string(), taps_only, rate);
    } catch (const OutputError& e) {
      // The WAV writer names the temporary file; the user knows the final one.
      const std::string text = e.text(), named = temporary.string() + ": ";
      // Everything up to and including the temporary name and its colon is cut off, and the final
      // path is put in front instead. If the name does not occur in the text, the whole message is
      // kept so that no detail is lost.
      const std::size_t at = text.find(named);
      throw OutputError("cannot write " + file.path.string() + ": " +
                        (at == std::string::npos ? text : text.substr(at + named.size())));
    }
  });
  return file;
}

// Writes the banks as a CamillaDSP graph: a split mixer gives each section and each direct term
// its own channel, one filter runs on each, and a sum mixer adds them back to stereo. The channel
// numbers in the mixers and the pipeline must agree, so all are derived from the Side table.
std::filesystem::path write_camilladsp(const std::filesystem::path& dir, const ParallelBank& left,
                                       const ParallelBank& right, const CamillaDevices& devices) {
  const int rate = common_rate(left, right);
  left.check("left");
  right.check("right");
  if (devices.chunksize < 1 || devices.chunksize > 1048576)
    throw OutputError("the CamillaDSP chunksize must be from 1 to 1048576 (got " + std::to_string(devices.chunksize) +
                      ")");
  check_device_word("capture type", devices.capture_type);
  check_device_word("playback type", devices.playback_type);
  check_device_word("capture format", devices.capture_format);
  check_device_word("playback format", devices.playback_format);
  check_device_text("capture device", devices.capture_device);
  check_device_text("playback device", devices.playback_device);

  // One row of the channel layout, which every loop below reads so that filter names and channel
  // numbers stay in step.
  struct Side {
    const char* name;
    const ParallelBank* bank;
    std::size_t first;  // first channel of this side after the split
  };
  const std::size_t nl = left.sections().size(), nr = right.sections().size();
  // Each side takes one channel per section plus one for its direct term. With 3 left and 2 right
  // sections, left has channels 0 to 3, right starts at 4 and ends at 6, and paths is 7.
  const Side sides[2] = {{"left", &left, 0}, {"right", &right, nl + 1}};
  const std::size_t paths = nl + 1 + nr + 1;

  // The whole text is built in memory, so the directory is touched only once the configuration is
  // complete.
  std::ostringstream y;
  y << "---\n"
    << "# Sondrel correction for CamillaDSP: both channels' parallel banks, exactly.\n"
    << "#   y = sum over sections i of (Gain*B_i(z) / A_i(z)) x  +  K x\n"
    << "# The split mixer copies the left input to channels 0.." << nl << " and the right input to channels " << nl + 1
    << ".." << paths - 1 << ";\n"
    << "# each of these runs one path of its side's bank: a Biquad of type Free per section\n"
    << "# (b0 b1 b2 with the level gain folded in; denominator 1 + a1 z^-1 + a2 z^-2) and a\n"
    << "# linear Gain for the direct term K (inverted where K is negative). The sum mixer\n"
    << "# adds each side's paths back into output 0 (left) and output 1 (right).\n"
    << "# Designed for " << rate << " Hz: run it at that rate only.\n"
    << "# Pipeline filter steps name their channels as a `channels` list, as current CamillaDSP\n"
    << "# releases read them; CamillaDSP 2 takes `channel: N` in place of `channels: [N]`.\n"
    << "#\n"
    << "# devices: capture is where the music comes from, playback the sound card that feeds\n"
    << "# the loudspeakers. Unless set from the calibration's settings they are placeholders\n"
    << "# (an ALSA loopback and the first card): put in your own type, device and format.\n"
    << "devices:\n"
    << "  samplerate: " << rate << "\n"
    << "  chunksize: " << devices.chunksize << "\n"
    << "  capture:\n"
    << "    type: " << devices.capture_type << "\n"
    << "    channels: 2\n"
    << "    device: \"" << devices.capture_device << "\"\n"
    << "    format: " << devices.capture_format << "\n"
    << "  playback:\n"
    << "    type: " << devices.playback_type << "\n"
    << "    channels: 2\n"
    << "    device: \"" << devices.playback_device << "\"\n"
    << "    format: " << devices.playback_format << "\n"
    << "\n"
    << "filters:\n";
  // The names defined here, such as left_section_1 and left_direct, are looked up by the pipeline
  // below and must be spelt the same there.
  for (const Side& s : sides) {
    const ParallelBank& b = *s.bank;
    for (std::size_t i = 1; i <= b.sections().size(); ++i) {
      const Biquad& q = b.sections()[i - 1];  // a0 = 1: the checks hold it
      y << "  " << s.name << "_section_" << i << ":\n"
        << "    type: Biquad\n"
        << "    parameters:\n"
        << "      type: Free\n"
        << "      b0: " << yaml_number(q.b0) << "\n"
        << "      b1: " << yaml_number(q.b1) << "\n"
        << "      b2: " << yaml_number(q.b2) << "\n"
        << "      a1: " << yaml_number(q.a1) << "\n"
        << "      a2: " << yaml_number(q.a2) << "\n";
    }
    // The sign of the direct term is carried by the inverted flag and its size by the gain: K =
    // -0.25 is written as gain 0.25 with inverted true. Linear scale is stated because a Gain
    // filter otherwise reads its value as dB.
    y << "  " << s.name << "_direct:\n"
      << "    type: Gain\n"
      << "    parameters:\n"
      << "      gain: " << yaml_number(std::fabs(b.direct())) << "\n"
      << "      scale: linear\n"
      << "      inverted: " << (b.direct() < 0 ? "true" : "false") << "\n";
  }
  y << "\n"
    << "mixers:\n"
    << "  split:\n"
    << "    channels:\n"
    << "      in: 2\n"
    << "      out: " << paths << "\n"
    << "    mapping:\n";
  // The upper bound is inclusive because the channel after the last section carries the direct
  // term. Mixer gains are in dB, so 0.0 copies the input unchanged.
  for (int side = 0; side < 2; ++side)
    for (std::size_t c = sides[side].first; c <= sides[side].first + sides[side].bank->sections().size(); ++c)
      y << "      - dest: " << c << "\n"
        << "        sources:\n"
        << "          - channel: " << side << "\n"
        << "            gain: 0.0\n"
        << "            inverted: false\n";
  // The mirror image of split: the same channel ranges now serve as sources, and each side's
  // sections and direct term add up with unit gain in a single output.
  y << "  sum:\n"
    << "    channels:\n"
    << "      in: " << paths << "\n"
    << "      out: 2\n"
    << "    mapping:\n";
  for (int side = 0; side < 2; ++side) {
    y << "      - dest: " << side << "\n"
      << "        sources:\n";
    for (std::size_t c = sides[side].first; c <= sides[side].first + sides[side].bank->sections().size(); ++c)
      y << "          - channel: " << c << "\n"
        << "            gain: 0.0\n"
        << "            inverted: false\n";
  }
  y << "\n"
    << "pipeline:\n"
    << "  - type: Mixer\n"
    << "    name: split\n";
  // The filters must stand between the two mixers, since only there do the extra channels exist.
  for (const Side& s : sides) {
    const std::size_t n = s.bank->sections().size();
    // Step n + 1 is the direct term. For a right side that starts at channel 4 with 2 sections, i
    // = 3 puts right_direct on channel 6, matching the split.
    for (std::size_t i = 1; i <= n + 1; ++i) {
      y << "  - type: Filter\n"
        << "    channels: [" << s.first + i - 1 << "]\n"
        << "    names:\n";
      if (i <= n)
        y << "      - " << s.name << "_section_" << i << "\n";
      else
        y << "      - " << s.name << "_direct\n";
    }
  }
  y << "  - type: Mixer\n"
    << "    name: sum\n";

  prepare_directory(dir);
  const std::filesystem::path path = dir / "camilladsp.yml";
  write_text_file(path, y.str());
  return path;
}

// Writes a configuration that convolves each channel with its WAV. The records must come from WAVs
// already written to dir, as their presence is checked here.
std::filesystem::path write_equalizerapo(const std::filesystem::path& dir, const FirFile& left, const FirFile& right) {
  // Swapped arguments would send each correction to the wrong loudspeaker, so the order is checked
  // by the channel stored in the record.
  if (left.channel != "left" || right.channel != "right")
    throw OutputError("the EqualizerAPO configuration needs the left FIR file first and the right one second");
  std::error_code ec;
  // The configuration names the WAVs by file name alone, so they must lie beside it. Comparing
  // with equivalent accepts different spellings of one directory, and an empty parent path stands
  // for the current one. With the error code, a missing directory or file counts as a mismatch and
  // raises the OutputError instead of a filesystem exception.
  for (const FirFile* f : {&left, &right})
    if (!std::filesystem::equivalent(f->path.parent_path().empty() ? "." : f->path.parent_path(), dir, ec) ||
        !std::filesystem::is_regular_file(f->path, ec))
      throw OutputError("the FIR files must lie in " + dir.string() + ", beside the EqualizerAPO configuration (" +
                        f->path.string() + " does not)");
  if (left.rate != right.rate)
    throw OutputError("the FIR files are at different rates (" + std::to_string(left.rate) + " and " +
                      std::to_string(right.rate) + " Hz)");
  char boost[32];
  // The floor of 0 keeps a correction that only attenuates from being given a negative boost,
  // which would break the sign written in the Preamp line.
  const double peak = std::fmax(0.0, std::fmax(left.peak_db, right.peak_db));
  // Rounded up to a tenth, so the suggested cut is not smaller than the boost: 3.21 dB becomes
  // 3.3, where ordinary rounding would give 3.2 and leave a little overshoot.
  std::snprintf(boost, sizeof boost, "%.1f", std::ceil(peak * 10) / 10);

  std::ostringstream t;
  // The Preamp line is written commented out, so the level stays as it is until the user enables
  // it. The closing "Channel: all" ends the per-channel selection, so that lines following an
  // include of this file again apply to every channel.
  t << "# Sondrel correction for EqualizerAPO: add these lines to config.txt, or include\n"
    << "# this file there with \"Include: equalizerapo.txt\"; keep the two WAV files beside it.\n"
    << "# Each channel is convolved with its correction's impulse response (" << left.taps << " and " << right.taps
    << " taps)\n"
    << "# at " << left.rate << " Hz: set the playback device to " << left.rate << " Hz.\n"
    << "# The corrections raise the level by up to " << boost << " dB at some frequency; should that\n"
    << "# clip, remove the # before the Preamp line.\n"
    << "# Preamp: -" << boost << " dB\n"
    << "Channel: L\n"
    << "Convolution: " << left.path.filename().string() << "\n"
    << "Channel: R\n"
    << "Convolution: " << right.path.filename().string() << "\n"
    << "Channel: all\n";
  prepare_directory(dir);
  const std::filesystem::path path = dir / "equalizerapo.txt";
  write_text_file(path, t.str());
  return path;
}

// Lists both banks as text, with the level gain kept apart from the numerators. In the fixed
// format each number must lie exactly on its grid, otherwise the call raises OutputError and
// writes nothing.
std::filesystem::path write_bank_text(const std::filesystem::path& dir, const ParallelBank& left,
                                      const ParallelBank& right, CoefficientFormat format) {
  const bool fixed = format == CoefficientFormat::fixed;
  // The file states one rate for both channels, so banks at different rates are refused before any
  // text is formed.
  const int rate = common_rate(left, right);
  left.check("left");
  right.check("right");
  std::ostringstream t;
  t << "# Sondrel correction: one bank of parallel second-order sections per channel.\n"
    << "#\n"
    << "#   y(n)   = sum over sections i of w_i(n)  +  K * x(n)\n"
    << "#   w_i(n) = Gain * (b0 x(n) + b1 x(n-1) + b2 x(n-2)) - a1 w_i(n-1) - a2 w_i(n-2)\n"
    << "#\n"
    << "# with each section's own b0 b1 b2 a1 a2 (a0 = 1). Gain is NOT folded into b0 b1 b2;\n"
    << "# K already holds it.\n"
    << "#\n"
    << "#\n";
  if (fixed)
    t << "# Fixed point (\"coefficients fixed\"): section coefficients (a0 a1 a2, b0 b1 b2) are\n"
      << "# integers in steps of 2^-14 (value = integer / 16384); K and Gain are integers in steps\n"
      << "# of 2^-15 (value = integer / 32768). A Gain of 1 is the integer 32768. Each line gives\n"
      << "# the integers, then after \"=\" the same numbers as exact decimal values.\n"
      << "#\n"
      << "# Lines: \"channel NAME\", \"sections N\", \"gain INT = VALUE\", \"direct INT = VALUE\", and per\n"
      << "# section \"section I a A0 A1 A2 = a0 a1 a2\" and \"section I b B0 B1 B2 = b0 b1 b2\".\n";
  else
    t << "# Floating point (\"coefficients float\"): the coefficients are not on a fixed-point grid;\n"
      << "# each value is the shortest decimal that reads back as the exact double. For engines\n"
      << "# that run floating point; firmware that wants integers needs a fixed-point design.\n"
      << "#\n"
      << "# Lines: \"channel NAME\", \"sections N\", \"gain = VALUE\", \"direct = VALUE\", and per\n"
      << "# section \"section I a = a0 a1 a2\" and \"section I b = b0 b1 b2\".\n";
  t << "\n"
    << "rate " << rate << "\n"
    << "coefficients " << (fixed ? "fixed" : "float") << "\n";
  for (const auto& [name, bank] : {std::pair<const char*, const ParallelBank*>{"left", &left}, {"right", &right}}) {
    // Prefix for the error texts, giving for instance "the left bank: Gain = ..." when a value is
    // off the grid.
    const std::string who = std::string("the ") + name + " bank: ";
    const double g = bank->gain();
    t << "\nchannel " << name << "\n"
      << "sections " << bank->sections().size() << "\n";
    if (fixed) {
      // Gain and K use the finer 2^-15 step, unlike the section coefficients: a Gain of 0.5 is
      // written as 16384.
      const long long gain = fixed_point(g, direct_scale, who + "Gain", "2^-15");
      const long long direct = fixed_point(bank->direct(), direct_scale, who + "K", "2^-15");
      t << "gain " << gain << " = " << fixed_number(g) << "\n"
        << "direct " << direct << " = " << fixed_number(bank->direct()) << "\n";
    } else {
      t << "gain = " << exact_number(g) << "\n"
        << "direct = " << exact_number(bank->direct()) << "\n";
    }
    for (std::size_t i = 1; i <= bank->sections().size(); ++i) {
      const Biquad& q = bank->sections()[i - 1];
      // The numerators carry the gain; the firmware form keeps it apart. g*B is exact for
      // coefficients on the fixed-point steps, so B comes back exactly.
      const double a[3] = {q.a0, q.a1, q.a2};
      // Only the numerators are divided, since the gain never entered a0, a1 and a2. With a Gain
      // of 0.5, a stored b0 of 0.125 is listed as 0.25, or 4096 in fixed form. A Gain of 0 cannot
      // be divided out, so the stored numerators are then listed as they are instead of as NaN.
      const double b[3] = {g != 0 ? q.b0 / g : q.b0, g != 0 ? q.b1 / g : q.b1, g != 0 ? q.b2 / g : q.b2};
      for (const auto& [letter, coef] : {std::pair<const char*, const double*>{"a", a}, {"b", b}}) {
        // The float format has no integers to form, so the grid check below is skipped.
        if (!fixed) {
          t << "section " << i << " " << letter << " = " << exact_number(coef[0]) << " " << exact_number(coef[1]) << " "
            << exact_number(coef[2]) << "\n";
          continue;
        }
        // All three integers are formed before the line is printed. A failure names the matrix
        // element with 1-based indices, so A(2,3) is a2 of the second section.
        long long integers[3];
        for (std::size_t j = 1; j <= 3; ++j)
          integers[j - 1] =
              fixed_point(coef[j - 1], section_scale, who + (*letter == 'a' ? "A" : "B") + index_pair(i, j), "2^-14");
        t << "section " << i << " " << letter << " " << integers[0] << " " << integers[1] << " " << integers[2] << " = "
          << fixed_number(coef[0]) << " " << fixed_number(coef[1]) << " " << fixed_number(coef[2]) << "\n";
      }
    }
  }
  // Reached only when every coefficient of both banks has been converted, so an off-grid value
  // leaves an earlier bank.txt untouched.
  prepare_directory(dir);
  const std::filesystem::path path = dir / "bank.txt";
  write_text_file(path, t.str());
  return path;
}

}  // namespace sondrel
