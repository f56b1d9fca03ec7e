// The engine-ready exports. Each written file is read back here the way its engine reads
// it and run through that engine's own difference equation (convolution for the FIR
// files, CamillaDSP's mixers and Free biquads along its pipeline, the firmware recursion
// on the integers of the text form); the result must be the bank's response.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "sondrel/calibration/exports.h"
#include "tests/calibration/bank_fixture.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using Bank = test::FixedBank;
using test::near;
using test::parallel;
using test::TempDir;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Deterministic noise in [-1, 1).
M<double> noise(index_t n, unsigned seed) {
  M<double> x(n, 1);
  unsigned long long s = seed * 2654435761ULL + 1;
  for (index_t k = 1; k <= n; ++k) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    x(k) = static_cast<double>(s >> 11) / 4503599627370496.0 - 1;
  }
  return x;
}

// Frequencies at which the exports are compared with the bank, rad/sample: 0 Hz, the
// paths' centres (150, 300, 900, 2500, 5000 Hz at 48 kHz), points between, half the rate.
const std::vector<double> probe_w = {0,   2 * pi * 150 / 48000,  2 * pi * 300 / 48000,  2 * pi * 900 / 48000,
                                     0.2, 2 * pi * 2500 / 48000, 2 * pi * 5000 / 48000, 1.7,
                                     pi};

M<double> response_of(const std::vector<double>& h) {
  std::vector<cplx> H;
  for (double w : probe_w) H.push_back(test::dtft(h, w));
  return M<double>::col(H);
}

std::vector<double> to_vector(const M<double>& x) { return std::vector<double>(x.re_data(), x.re_data() + x.numel()); }

// y = h * x, the first numel(x) samples of the convolution.
M<double> convolve(const std::vector<double>& h, const M<double>& x) {
  M<double> y(x.numel(), 1);
  for (index_t n = 1; n <= x.numel(); ++n) {
    double s = 0;
    for (index_t k = 0; k < static_cast<index_t>(h.size()) && k < n; ++k)
      s += h[static_cast<std::size_t>(k)] * x(n - k);
    y(n) = s;
  }
  return y;
}

bool no_partial_files(const TempDir& dir) {
  for (const std::string& n : dir.names())
    if (n.find(".partial") != std::string::npos) return false;
  return true;
}

// ---- FIR WAV ---------------------------------------------------------------------------

// Read back through libsndfile and convolved: the same output as the bank and the same
// response, up to the float32 rounding of the taps (about 6e-8 of each; 2e-6 of the
// whole). The slowest pole (0.995) leaves 1e-18 after 8192 taps, far below that.
TEST(FirExport, ConvolvingTheFileRunsTheBank) {
  TempDir dir;
  for (const auto& [channel, bank] :
       {std::pair<std::string, Bank>{"left", test::left_bank()}, {"right", test::right_bank()}}) {
    SCOPED_TRACE(channel);
    const FirFile file = write_fir_wav(dir.path(), channel, parallel(bank, 48000), 8192);
    EXPECT_EQ(file.path, dir.path() / ("correction-" + channel + "-48000.wav"));
    const test::WavMatrix wav = test::read_wav_matrix(file.path.string());
    ASSERT_EQ(wav.rate, 48000);
    ASSERT_EQ(wav.samples.cols(), 1);
    ASSERT_EQ(wav.samples.rows(), 8192);
    const std::vector<double> h = to_vector(wav.samples);
    const M<double> x = noise(2500, 7);
    EXPECT_TRUE(near(convolve(h, x), test::run_bank(bank, x), 2e-6));
    EXPECT_TRUE(near(response_of(h), test::fixed_response(bank, probe_w), 2e-6));
    EXPECT_LT(file.tail_db, -300);
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"correction-left-48000.wav", "correction-right-48000.wav"}));
}

// The FIR's taps before the fade are the bank's impulse response bit for bit, whatever the
// number of sections (the export steps the sections together; the bank runs them one
// after another), and so are its tail and peak figures.
TEST(FirExport, TheTapsAreTheBanksImpulseResponseExactly) {
  for (const Bank& bank : {test::left_bank(), test::right_bank(), test::resonator_bank({{60, 0.9995, 2}}, 1, 1)}) {
    const ParallelBank p = parallel(bank, 48000);
    const std::size_t taps = 3000;
    const Fir fir = bank_fir(p, taps);
    const std::vector<double> h = p.impulse(taps);
    ASSERT_EQ(fir.h.size(), taps);
    for (std::size_t k = 0; k < taps - fir.fade; ++k) ASSERT_EQ(fir.h[k], h[k]) << "tap " << k;
    EXPECT_EQ(fir.tail_db, p.tail_db(taps));
    TempDir dir;
    EXPECT_EQ(write_fir_wav(dir.path(), "left", p, taps).peak_db, 20 * std::log10(p.peak_gain(8192)));
  }
}

// A pole close to the unit circle still rings at the cut: the last floor(taps/100) taps
// are faded along (1 + cos(pi k/(F+1)))/2, the rest is the impulse response itself, and
// the tail's energy is reported. Compared exactly with the float32 of each product.
TEST(FirExport, ARingingTailIsMeasuredAndFadedOut) {
  TempDir dir;
  const Bank bank = test::resonator_bank({{60, 0.9995, 2}}, 1, 1);
  for (index_t taps : {4096, 150, 99}) {
    SCOPED_TRACE("taps " + std::to_string(taps));
    const FirFile file = write_fir_wav(dir.path(), "left", parallel(bank, 44100), taps);
    const index_t F = taps / 100;
    EXPECT_EQ(file.fade, F);
    EXPECT_EQ(file.taps, taps);
    EXPECT_EQ(file.tail_db, parallel(bank).tail_db(taps));
    EXPECT_GT(file.tail_db, -80);  // a tail worth reporting
    const M<double> h = M<double>::col(parallel(bank).impulse(taps));
    const M<double> got = test::read_wav_matrix((dir.path() / "correction-left-44100.wav").string()).samples;
    ASSERT_EQ(got.numel(), taps);
    for (index_t n = 1; n <= taps; ++n) {
      const index_t k = n - (taps - F);  // 1..F over the faded taps
      const double weight = k >= 1 ? 0.5 * (1 + std::cos(pi * static_cast<double>(k) / static_cast<double>(F + 1))) : 1;
      ASSERT_EQ(got(n), static_cast<double>(static_cast<float>(h(n) * weight))) << "tap " << n;
    }
  }
}

// ---- CamillaDSP --------------------------------------------------------------------------

// The part of YAML the configuration uses: block maps and lists by indentation, "- key:"
// list items that open a map, flow lists [a, b], quoted and plain scalars, comments.
struct Node {
  std::string scalar;
  std::vector<std::pair<std::string, Node>> map;
  std::vector<Node> list;
  bool is_map = false, is_list = false;

  const Node& operator[](const std::string& key) const {
    for (const auto& [k, v] : map)
      if (k == key) return v;
    throw std::runtime_error("no key " + key);
  }
  bool has(const std::string& key) const {
    for (const auto& kv : map)
      if (kv.first == key) return true;
    return false;
  }
  double number() const {
    char* end = nullptr;
    const double v = std::strtod(scalar.c_str(), &end);
    if (scalar.empty() || *end != '\0') throw std::runtime_error("not a number: '" + scalar + "'");
    return v;
  }
  int integer() const {
    const double v = number();
    if (v != std::floor(v) || scalar.find('.') != std::string::npos)
      throw std::runtime_error("not an integer: " + scalar);
    return static_cast<int>(v);
  }
};

class Yaml {
 public:
  explicit Yaml(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t first = line.find_first_not_of(' ');
      if (first == std::string::npos || line[first] == '#' || line.compare(first, 3, "---") == 0) continue;
      lines_.push_back({static_cast<int>(first), strip_comment(line.substr(first))});
    }
  }
  Node parse() {
    std::size_t i = 0;
    Node root = block(i, lines_.empty() ? 0 : lines_[0].indent);
    if (i != lines_.size()) throw std::runtime_error("unparsed line: " + lines_[i].text);
    return root;
  }

 private:
  struct Line {
    int indent;
    std::string text;
  };
  static std::string strip_comment(const std::string& s) {
    bool quoted = false;
    for (std::size_t k = 0; k < s.size(); ++k) {
      if (s[k] == '"') quoted = !quoted;
      if (!quoted && s[k] == '#' && k > 0 && s[k - 1] == ' ') return trim(s.substr(0, k));
    }
    return trim(s);
  }
  static std::string trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
  }
  static Node value(const std::string& v) {
    Node n;
    if (v.size() >= 2 && v.front() == '[' && v.back() == ']') {
      n.is_list = true;
      std::istringstream items(v.substr(1, v.size() - 2));
      std::string item;
      while (std::getline(items, item, ','))
        if (!trim(item).empty()) n.list.push_back(value(trim(item)));
      return n;
    }
    n.scalar = v.size() >= 2 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v;
    return n;
  }
  Node block(std::size_t& i, int indent) {
    Node n;
    if (i < lines_.size() && lines_[i].text.rfind("- ", 0) == 0) {
      n.is_list = true;
      while (i < lines_.size() && lines_[i].indent == indent && lines_[i].text.rfind("- ", 0) == 0) {
        const std::string rest = lines_[i].text.substr(2);
        if (rest.find(':') != std::string::npos) {
          lines_[i] = {indent + 2, rest};  // "- key: v" opens a map at the item's indent
          n.list.push_back(block(i, indent + 2));
        } else {
          n.list.push_back(value(rest));
          ++i;
        }
      }
      return n;
    }
    n.is_map = true;
    while (i < lines_.size() && lines_[i].indent == indent && lines_[i].text.rfind("- ", 0) != 0) {
      const std::string& t = lines_[i].text;
      const std::size_t colon = t.find(':');
      if (colon == std::string::npos) throw std::runtime_error("not a key: " + t);
      const std::string key = t.substr(0, colon), rest = trim(t.substr(colon + 1));
      ++i;
      if (!rest.empty())
        n.map.emplace_back(key, value(rest));
      else if (i < lines_.size() && lines_[i].indent > indent)
        n.map.emplace_back(key, block(i, lines_[i].indent));
      else
        n.map.emplace_back(key, Node{});
    }
    if (i < lines_.size() && lines_[i].indent > indent) throw std::runtime_error("bad indentation: " + lines_[i].text);
    return n;
  }
  std::vector<Line> lines_;
};

using Channels = std::vector<std::vector<double>>;

double mixer_gain(const Node& source) {
  double g = source.has("gain") ? source["gain"].number() : 0.0;
  const bool linear = source.has("scale") && source["scale"].scalar == "linear";
  if (!linear) g = std::pow(10.0, g / 20);
  if (source.has("inverted") && source["inverted"].scalar == "true") g = -g;
  return g;
}

Channels run_mixer(const Node& mixer, const Channels& in) {
  EXPECT_EQ(mixer["channels"]["in"].integer(), static_cast<int>(in.size()));
  Channels out(static_cast<std::size_t>(mixer["channels"]["out"].integer()), std::vector<double>(in[0].size(), 0.0));
  for (const Node& m : mixer["mapping"].list) {
    auto& dest = out.at(static_cast<std::size_t>(m["dest"].integer()));
    for (const Node& s : m["sources"].list) {
      const auto& src = in.at(static_cast<std::size_t>(s["channel"].integer()));
      const double g = mixer_gain(s);
      for (std::size_t k = 0; k < dest.size(); ++k) dest[k] += g * src[k];
    }
  }
  return out;
}

// CamillaDSP's Biquad is the direct-form difference equation with a0 = 1; its Gain filter
// scales (linear or dB) and inverts.
void run_filter(const Node& filter, std::vector<double>& x) {
  const Node& p = filter["parameters"];
  if (filter["type"].scalar == "Biquad") {
    EXPECT_EQ(p["type"].scalar, "Free");
    const double b0 = p["b0"].number(), b1 = p["b1"].number(), b2 = p["b2"].number(), a1 = p["a1"].number(),
                 a2 = p["a2"].number();
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : x) {
      const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = y;
      v = y;
    }
  } else if (filter["type"].scalar == "Gain") {
    double g = p["gain"].number();
    if (!(p.has("scale") && p["scale"].scalar == "linear")) g = std::pow(10.0, g / 20);
    if (p.has("inverted") && p["inverted"].scalar == "true") g = -g;
    for (double& v : x) v *= g;
  } else {
    ADD_FAILURE() << "unexpected filter type " << filter["type"].scalar;
  }
}

// The configuration's pipeline run on a stereo input.
Channels run_camilladsp(const Node& config, const Channels& input) {
  Channels ch = input;
  for (const Node& step : config["pipeline"].list) {
    if (step["type"].scalar == "Mixer") {
      ch = run_mixer(config["mixers"][step["name"].scalar], ch);
    } else {
      EXPECT_EQ(step["type"].scalar, "Filter");
      EXPECT_TRUE(step["channels"].is_list);
      for (const Node& c : step["channels"].list)
        for (const Node& name : step["names"].list)
          run_filter(config["filters"][name.scalar], ch.at(static_cast<std::size_t>(c.integer())));
    }
  }
  return ch;
}

class CamillaExport : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = write_camilladsp(dir_.path(), parallel(left_, 48000), parallel(right_, 48000));
    config_ = Yaml(slurp(path_)).parse();
  }
  TempDir dir_;
  Bank left_ = test::left_bank(), right_ = test::right_bank();
  std::filesystem::path path_;
  Node config_;
};

TEST_F(CamillaExport, DevicesSectionCarriesTheRateAndStereoDevices) {
  EXPECT_EQ(path_, dir_.path() / "camilladsp.yml");
  const Node& d = config_["devices"];
  EXPECT_EQ(d["samplerate"].integer(), 48000);
  EXPECT_GT(d["chunksize"].integer(), 0);
  for (const char* role : {"capture", "playback"}) {
    SCOPED_TRACE(role);
    EXPECT_EQ(d[role]["channels"].integer(), 2);
    EXPECT_FALSE(d[role]["type"].scalar.empty());
    EXPECT_FALSE(d[role]["device"].scalar.empty());
  }
  EXPECT_TRUE(no_partial_files(dir_));
}

// Noise in, through the split mixer, the paths and the sum mixer: each output is its own
// channel's bank and nothing of the other. The numbers are written so that they read back
// exactly; only the order of the additions differs (1e-12).
TEST_F(CamillaExport, ThePipelineRunsBothBanksExactly) {
  const M<double> xl = noise(3000, 1), xr = noise(3000, 2);
  const Channels out = run_camilladsp(config_, {to_vector(xl), to_vector(xr)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(near(M<double>::col(out[0]), test::run_bank(left_, xl), 1e-12));
  EXPECT_TRUE(near(M<double>::col(out[1]), test::run_bank(right_, xr), 1e-12));

  // An impulse on one side: that side's response at the probe frequencies, silence on
  // the other (the slowest pole has decayed to 1e-87 after 40000 samples).
  std::vector<double> impulse(40000, 0.0), silence(40000, 0.0);
  impulse[0] = 1;
  const Channels l = run_camilladsp(config_, {impulse, silence});
  EXPECT_TRUE(near(response_of(l[0]), test::fixed_response(left_, probe_w), 1e-10));
  EXPECT_EQ(*std::max_element(l[1].begin(), l[1].end()), 0.0);
  const Channels r = run_camilladsp(config_, {silence, impulse});
  EXPECT_TRUE(near(response_of(r[1]), test::fixed_response(right_, probe_w), 1e-10));
  EXPECT_EQ(*std::max_element(r[0].begin(), r[0].end()), 0.0);
}

// One Biquad per section, the level gain folded into its numerator and a0 left out; the
// direct term a linear Gain of |K|, inverted exactly when K is negative.
TEST_F(CamillaExport, EachPathIsAFreeBiquadOrALinearGain) {
  const Node& filters = config_["filters"];
  for (const auto& [side, bank] : {std::pair<std::string, const Bank*>{"left", &left_}, {"right", &right_}}) {
    SCOPED_TRACE(side);
    for (index_t i = 1; i <= bank->A.rows(); ++i) {
      const Node& p = filters[side + "_section_" + std::to_string(i)]["parameters"];
      EXPECT_EQ(p["type"].scalar, "Free");
      EXPECT_EQ(p["b0"].number(), bank->Gain * bank->B(i, 1));
      EXPECT_EQ(p["b2"].number(), bank->Gain * bank->B(i, 3));
      EXPECT_EQ(p["a1"].number(), bank->A(i, 2));
      EXPECT_EQ(p["a2"].number(), bank->A(i, 3));
      EXPECT_FALSE(p.has("a0"));
    }
    const Node& direct = filters[side + "_direct"]["parameters"];
    EXPECT_EQ(direct["scale"].scalar, "linear");
    EXPECT_EQ(direct["gain"].number(), std::fabs(bank->K));
    EXPECT_EQ(direct["inverted"].scalar, bank->K < 0 ? "true" : "false");
  }
  // 4 + 1 left paths and 2 + 1 right ones between the mixers.
  EXPECT_EQ(config_["mixers"]["split"]["channels"]["out"].integer(), 8);
  EXPECT_EQ(config_["mixers"]["sum"]["channels"]["in"].integer(), 8);
}

TEST(CamillaExportSettings, DevicesFromTheSettingsAndTheirChecks) {
  TempDir dir;
  CamillaDevices dev;
  dev.chunksize = 256;
  dev.capture_type = "Stdin";
  dev.capture_device = "my music";
  dev.playback_device = "hw:CARD=Speakers,DEV=0";
  const Node c = Yaml(slurp(write_camilladsp(dir.path(), parallel(test::left_bank(), 96000),
                                             parallel(test::right_bank(), 96000), dev)))
                     .parse();
  EXPECT_EQ(c["devices"]["samplerate"].integer(), 96000);
  EXPECT_EQ(c["devices"]["chunksize"].integer(), 256);
  EXPECT_EQ(c["devices"]["capture"]["type"].scalar, "Stdin");
  EXPECT_EQ(c["devices"]["capture"]["device"].scalar, "my music");
  EXPECT_EQ(c["devices"]["playback"]["device"].scalar, "hw:CARD=Speakers,DEV=0");

  struct Case {
    std::function<void(CamillaDevices&)> change;
    const char* text;
  };
  const std::vector<Case> cases = {
      {[](CamillaDevices& d) { d.chunksize = 0; }, "the CamillaDSP chunksize must be from 1 to 1048576 (got 0)"},
      {[](CamillaDevices& d) { d.capture_device = "a\"b"; },
       "the CamillaDSP capture device text must be non-empty and must not hold quotes, backslashes or line breaks"},
      {[](CamillaDevices& d) { d.playback_device = "x\ny: 1"; },
       "the CamillaDSP playback device text must be non-empty and must not hold quotes, backslashes or line breaks"},
      {[](CamillaDevices& d) { d.playback_format = "S32LE\n"; },
       // An error text is one line: the quoted line break is written as \n.
       "the CamillaDSP playback format must be one word of letters, digits and _ (got \"S32LE\\n\")"},
  };
  for (const Case& k : cases) {
    CamillaDevices d;
    k.change(d);
    EXPECT_RUNTIME_MSG(
        write_camilladsp(dir.path(), parallel(test::left_bank(), 48000), parallel(test::right_bank(), 48000), d),
        k.text);
  }
}

// ---- EqualizerAPO ------------------------------------------------------------------------

// The fragment's commands as EqualizerAPO applies them: Channel selects, Convolution adds
// a file (relative to the fragment's folder) to every selected channel.
TEST(EqualizerApoExport, EachChannelConvolvesWithItsOwnFile) {
  TempDir dir;
  const Bank left = test::left_bank(), right = test::right_bank();
  const FirFile lf = write_fir_wav(dir.path(), "left", parallel(left, 48000), 8192);
  const FirFile rf = write_fir_wav(dir.path(), "right", parallel(right, 48000), 8192);
  const std::filesystem::path path = write_equalizerapo(dir.path(), lf, rf);
  EXPECT_EQ(path, dir.path() / "equalizerapo.txt");

  std::map<std::string, std::vector<std::string>> files;  // channel -> convolution files
  std::vector<std::string> selected = {"all"};
  double preamp = std::nan("");
  std::istringstream in(slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# Preamp: ", 0) == 0) preamp = std::strtod(line.c_str() + 10, nullptr);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    const std::string cmd = line.substr(0, colon), arg = line.substr(colon + 2);
    if (cmd == "Channel")
      selected = {arg};
    else if (cmd == "Convolution")
      for (const std::string& c : selected) files[c].push_back(arg);
    else
      ADD_FAILURE() << "unexpected command " << line;
  }
  EXPECT_EQ(selected, std::vector<std::string>{"all"});  // what follows in config.txt is not held to R
  ASSERT_EQ(files.size(), 2u);
  for (const auto& [channel, bank] : {std::pair<std::string, const Bank*>{"L", &left}, {"R", &right}}) {
    SCOPED_TRACE(channel);
    ASSERT_EQ(files[channel].size(), 1u);
    const test::WavMatrix wav = test::read_wav_matrix((dir.path() / files[channel][0]).string());
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_TRUE(near(response_of(to_vector(wav.samples)), test::fixed_response(*bank, probe_w), 2e-6));
  }
  // The Preamp offered takes back the largest boost of either file, to 0.1 dB.
  double peak = 0;
  for (const FirFile* f : {&lf, &rf}) {
    const std::vector<double> h = to_vector(test::read_wav_matrix(f->path.string()).samples);
    for (int k = 0; k < 2048; ++k) peak = std::fmax(peak, std::abs(test::dtft(h, pi * k / 2047)));
  }
  EXPECT_NEAR(preamp, -20 * std::log10(peak), 0.11);
}

TEST(EqualizerApoExport, RefusesFilesItCannotReference) {
  TempDir dir, elsewhere;
  const FirFile lf = write_fir_wav(dir.path(), "left", parallel(test::left_bank(), 48000), 1024);
  const FirFile rf = write_fir_wav(dir.path(), "right", parallel(test::right_bank(), 48000), 1024);
  const FirFile r44 = write_fir_wav(dir.path(), "right", parallel(test::right_bank(), 44100), 1024);
  const FirFile away = write_fir_wav(elsewhere.path(), "right", parallel(test::right_bank(), 48000), 1024);
  EXPECT_RUNTIME_MSG(write_equalizerapo(dir.path(), rf, lf),
                     "the EqualizerAPO configuration needs the left FIR file first and the right one second");
  EXPECT_RUNTIME_MSG(write_equalizerapo(dir.path(), lf, r44),
                     "the FIR files are at different rates (48000 and 44100 Hz)");
  EXPECT_RUNTIME_HAS(write_equalizerapo(dir.path(), lf, away), "beside the EqualizerAPO configuration");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "equalizerapo.txt"));
}

// ---- plain text --------------------------------------------------------------------------

struct TextBank {
  Bank bank;
  index_t sections = -1;
};

// Reads the integers back (the decimals must be those integers over their scale) and
// rebuilds the banks from the integers alone.
// Reads bank.txt back; `format` gets its "coefficients" line's word. Fixed point: the
// integers, each checked against its decimal; floating point: the decimals alone.
std::map<std::string, TextBank> read_bank_text(const std::string& text, int& rate, std::string& format) {
  std::map<std::string, TextBank> banks;
  std::istringstream in(text);
  std::string line, channel;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::string key;
    w >> key;
    auto check_decimals = [&](const std::vector<long long>& ints, double scale) {
      std::string eq;
      w >> eq;
      EXPECT_EQ(eq, "=") << line;
      for (long long q : ints) {
        std::string d;
        w >> d;
        EXPECT_EQ(std::strtod(d.c_str(), nullptr), static_cast<double>(q) / scale) << line;
        EXPECT_EQ(d.find('e'), std::string::npos) << "plain decimals: " << line;
      }
    };
    auto decimals = [&](std::size_t n) {
      std::string eq;
      w >> eq;
      EXPECT_EQ(eq, "=") << line;
      std::vector<double> v(n);
      for (double& x : v) {
        std::string d;
        w >> d;
        x = std::strtod(d.c_str(), nullptr);
      }
      return v;
    };
    if (key == "rate") {
      w >> rate;
    } else if (key == "coefficients") {
      w >> format;
    } else if (format == "float" && (key == "gain" || key == "direct")) {
      (key == "gain" ? banks.at(channel).bank.Gain : banks.at(channel).bank.K) = decimals(1)[0];
    } else if (format == "float" && key == "section") {
      index_t i;
      std::string which;
      w >> i >> which;
      M<double>& m = which == "a" ? banks.at(channel).bank.A : banks.at(channel).bank.B;
      const std::vector<double> v = decimals(3);
      for (index_t j = 1; j <= 3; ++j) m(i, j) = v[static_cast<std::size_t>(j - 1)];
    } else if (key == "channel") {
      w >> channel;
      banks[channel] = {};
    } else if (key == "sections") {
      TextBank& t = banks.at(channel);
      w >> t.sections;
      t.bank.A = M<double>(t.sections, 3);
      t.bank.B = M<double>(t.sections, 3);
    } else if (key == "gain" || key == "direct") {
      long long q;
      w >> q;
      (key == "gain" ? banks.at(channel).bank.Gain : banks.at(channel).bank.K) = static_cast<double>(q) / 32768;
      check_decimals({q}, 32768);
    } else if (key == "section") {
      index_t i;
      std::string which;
      std::vector<long long> q(3);
      w >> i >> which >> q[0] >> q[1] >> q[2];
      M<double>& m = which == "a" ? banks.at(channel).bank.A : banks.at(channel).bank.B;
      for (index_t j = 1; j <= 3; ++j) m(i, j) = static_cast<double>(q[static_cast<std::size_t>(j - 1)]) / 16384;
      check_decimals(q, 16384);
    } else {
      ADD_FAILURE() << "unexpected line " << line;
    }
  }
  return banks;
}

std::map<std::string, TextBank> read_bank_text(const std::string& text, int& rate) {
  std::string format;
  auto banks = read_bank_text(text, rate, format);
  EXPECT_EQ(format, "fixed");
  return banks;
}

// The firmware's recursion on the integers read back: w_i(n) = Gain*(b0 x(n) + b1 x(n-1)
// + b2 x(n-2)) - a1 w_i(n-1) - a2 w_i(n-2), y = sum_i w_i + K x.
std::vector<double> firmware_impulse(const Bank& b, std::size_t n) {
  std::vector<double> y(n, 0.0);
  y[0] = b.K;
  for (index_t i = 1; i <= b.A.rows(); ++i) {
    double w1 = 0, w2 = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double x0 = k == 0, x1 = k == 1, x2 = k == 2;
      const double w = b.Gain * (b.B(i, 1) * x0 + b.B(i, 2) * x1 + b.B(i, 3) * x2) - b.A(i, 2) * w1 - b.A(i, 3) * w2;
      w2 = w1;
      w1 = w;
      y[k] += w;
    }
  }
  return y;
}

TEST(BankTextExport, TheIntegersRebuildTheBanksExactly) {
  TempDir dir;
  const Bank left = test::left_bank(), right = test::right_bank();
  const std::filesystem::path path = write_bank_text(dir.path(), parallel(left, 44100), parallel(right, 44100));
  EXPECT_EQ(path, dir.path() / "bank.txt");
  int rate = 0;
  const auto banks = read_bank_text(slurp(path), rate);
  EXPECT_EQ(rate, 44100);
  ASSERT_EQ(banks.size(), 2u);
  for (const auto& [name, bank] : {std::pair<std::string, const Bank*>{"left", &left}, {"right", &right}}) {
    SCOPED_TRACE(name);
    const Bank& got = banks.at(name).bank;
    EXPECT_EQ(banks.at(name).sections, bank->A.rows());
    EXPECT_TRUE(test::identical(got.A, bank->A));
    EXPECT_TRUE(test::identical(got.B, bank->B));
    EXPECT_EQ(got.K, bank->K);
    EXPECT_EQ(got.Gain, bank->Gain);
    // Exact coefficients, so only the 40000-term sums round (1e-10).
    EXPECT_TRUE(near(response_of(firmware_impulse(got, 40000)), test::fixed_response(*bank, probe_w), 1e-10));
  }
}

// A floating-point design's banks need not lie on the steps: written as exact decimals
// under "coefficients float", they read back bit for bit.
TEST(BankTextExport, FloatCoefficientsReadBackExactly) {
  TempDir dir;
  Bank left = test::left_bank();
  left.A(2, 2) += 1e-7;
  left.B(1, 3) = 0.1;
  left.K = 0.3;
  const Bank right = test::right_bank();
  const std::filesystem::path path =
      write_bank_text(dir.path(), parallel(left, 48000), parallel(right, 48000), CoefficientFormat::floating);
  int rate = 0;
  std::string format;
  const auto banks = read_bank_text(slurp(path), rate, format);
  EXPECT_EQ(format, "float");
  EXPECT_EQ(rate, 48000);
  for (const auto& [name, bank] : {std::pair<std::string, const Bank*>{"left", &left}, {"right", &right}}) {
    SCOPED_TRACE(name);
    const Bank& got = banks.at(name).bank;
    EXPECT_TRUE(test::identical(got.A, bank->A));
    // The numerators are written over the gain and multiplied back here: one rounding each.
    EXPECT_TRUE(near(got.B, bank->B, 1e-15));
    EXPECT_EQ(got.K, bank->K);
    EXPECT_EQ(got.Gain, bank->Gain);
  }
}

TEST(BankTextExport, RefusesCoefficientsOffTheirSteps) {
  TempDir dir;
  struct Case {
    std::function<void(Bank&)> change;
    const char* text;
  };
  const std::vector<Case> cases = {
      // The numerators carry the gain in the engine's bank, so an off-grid one comes back
      // from it only to rounding.
      {[](Bank& b) { b.B(2, 1) = 0.1; }, "the left bank: B(2,1) = 0.1"},
      {[](Bank& b) { b.A(3, 2) += 1.0 / 32768; }, "is not a multiple of 2^-14"},
      {[](Bank& b) { b.K = 1.0 / 65536; }, "the left bank: K = 1.52587890625e-05 is not a multiple of 2^-15"},
      {[](Bank& b) { b.Gain = 0.9; }, "the left bank: Gain = 0.9 is not a multiple of 2^-15"},
  };
  for (const Case& c : cases) {
    Bank b = test::left_bank();
    c.change(b);
    EXPECT_RUNTIME_HAS(write_bank_text(dir.path(), parallel(b, 48000), parallel(test::right_bank(), 48000)), c.text);
  }
  EXPECT_TRUE(dir.names().empty());
}

// ---- what every writer refuses, and what it leaves behind ---------------------------------

struct Writer {
  const char* name;
  std::function<void(const std::filesystem::path&, const Bank&, const Bank&)> write;
};

const std::vector<Writer>& writers() {
  static const std::vector<Writer> w = {
      {"fir", [](const std::filesystem::path& d, const Bank& l,
                 const Bank&) { write_fir_wav(d, "left", parallel(l, 48000), 256); }},
      {"camilladsp", [](const std::filesystem::path& d, const Bank& l,
                        const Bank& r) { write_camilladsp(d, parallel(l, 48000), parallel(r, 48000)); }},
      {"text", [](const std::filesystem::path& d, const Bank& l,
                  const Bank& r) { write_bank_text(d, parallel(l, 48000), parallel(r, 48000)); }},
  };
  return w;
}

TEST(ExportFailures, AnUnstableOrUndefinedBankIsRefusedAndNothingWritten) {
  Bank unstable = test::left_bank();
  unstable.A(2, 3) = 1.25;
  Bank undefined = test::left_bank();  // what a conversion that divided by zero leaves
  undefined.K = std::nan("");
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    EXPECT_RUNTIME_HAS(w.write(dir.path(), unstable, test::right_bank()),
                       "the left bank: section 2 is unstable (a pole on or outside the unit circle");
    EXPECT_RUNTIME_MSG(w.write(dir.path(), undefined, test::right_bank()), "the left bank: K is not finite");
    EXPECT_TRUE(dir.names().empty());
  }
}

TEST(ExportFailures, AnOutputDirectoryThatCannotBeWritten) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    EXPECT_RUNTIME_HAS(w.write(dir.path() / "plain-file" / "out", test::left_bank(), test::right_bank()),
                       "cannot create the output directory " + (dir.path() / "plain-file" / "out").string() + ": ");
    EXPECT_RUNTIME_MSG(w.write(dir.path() / "plain-file", test::left_bank(), test::right_bank()),
                       (dir.path() / "plain-file").string() + " is not a directory");
  }
  // A directory standing where the file goes: the rename fails, and neither a partial
  // file nor a half-written one under the final name is left.
  std::filesystem::create_directory(dir.path() / "camilladsp.yml");
  EXPECT_RUNTIME_HAS(
      write_camilladsp(dir.path(), parallel(test::left_bank(), 48000), parallel(test::right_bank(), 48000)),
      "cannot write " + (dir.path() / "camilladsp.yml").string() + ": ");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "camilladsp.yml"));
  EXPECT_TRUE(no_partial_files(dir));
  // A missing directory is made, and a second run replaces the files whole.
  const std::filesystem::path fresh = dir.path() / "new" / "deeper";
  write_bank_text(fresh, parallel(test::left_bank(), 48000), parallel(test::right_bank(), 48000));
  write_bank_text(fresh, parallel(test::right_bank(), 48000), parallel(test::left_bank(), 48000));
  EXPECT_NE(slurp(fresh / "bank.txt").find("channel left\nsections 2\n"), std::string::npos);
}

TEST(ExportFailures, SettingsOutOfRange) {
  TempDir dir;
  const Bank b = test::left_bank();
  EXPECT_RUNTIME_MSG(write_fir_wav(dir.path(), "centre", parallel(b, 48000)),
                     "the channel must be \"left\" or \"right\" (got \"centre\")");
  EXPECT_RUNTIME_MSG(write_fir_wav(dir.path(), "left", parallel(b, 44100.5)),
                     "the sample rate must be an integer from 1 to 768000 Hz (got 44100.5)");
  EXPECT_RUNTIME_MSG(write_camilladsp(dir.path(), parallel(b, 44100), parallel(b, 48000)),
                     "the banks are at different rates (44100 and 48000 Hz)");
  EXPECT_RUNTIME_MSG(write_fir_wav(dir.path(), "left", parallel(b, 48000), 15),
                     "the FIR length must be between 16 and 16777216 taps (got 15)");
  EXPECT_RUNTIME_MSG(bank_fir(parallel(b), (std::size_t(1) << 24) + 1),
                     "the FIR length must be between 16 and 16777216 taps (got 16777217)");
  EXPECT_RUNTIME_MSG(write_camilladsp(dir.path(), parallel(b, 800000), parallel(b, 800000)),
                     "the sample rate must be an integer from 1 to 768000 Hz (got 800000)");
  EXPECT_RUNTIME_MSG(write_bank_text(dir.path(), parallel(b, 1000000), parallel(b, 1000000)),
                     "the sample rate must be an integer from 1 to 768000 Hz (got 1000000)");
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace sondrel
