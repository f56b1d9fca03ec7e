// The report page: self-contained, robust to missing and non-finite data, clear about
// malformed data; the wanted corrections and the distance to the target it states.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>

#include "host/report/report.h"
#include "sondrel/calibration/errors.h"
#include "tests/calibration/bank_fixture.h"
#include "tests/host/report_fixture.h"

namespace sondrel {
namespace {

using host::ReportData;

index_t count(const std::string& text, const std::string& what) {
  index_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::vector<std::string> svgs(const std::string& page) {
  std::vector<std::string> out;
  for (std::size_t a = page.find("<svg"); a != std::string::npos; a = page.find("<svg", a + 1)) {
    const std::size_t b = page.find("</svg>", a);
    if (b == std::string::npos) break;
    out.push_back(page.substr(a, b + 6 - a));
  }
  return out;
}

// The value of the first `name="..."` attribute after position `from`.
std::string attribute(const std::string& text, const std::string& name, std::size_t from) {
  const std::size_t a = text.find(name + "=\"", from);
  if (a == std::string::npos) return "";
  const std::size_t start = a + name.size() + 2;
  return text.substr(start, text.find('"', start) - start);
}

// The path data of every curve drawn in `colour`.
std::vector<std::string> curves(const std::string& svg, const std::string& colour) {
  std::vector<std::string> out;
  for (std::size_t a = svg.find("<path "); a != std::string::npos; a = svg.find("<path ", a + 1)) {
    const std::size_t end = svg.find("/>", a);
    const std::string element = svg.substr(a, end - a);
    if (attribute(element, "stroke", 0) == colour) out.push_back(attribute(element, "d", 0));
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Nothing the page would fetch: no script, stylesheet, image, frame or font link, no
// address; the only url() is the plots' own clip paths.
TEST(Report, ThePageStandsAlone) {
  const std::string page = host::render_report(test::synthetic_report());
  for (const char* outside :
       {"<script", "<link", "<img", "<iframe", "<object", "@import", "@font-face", "http:", "https:", "src=", "href="})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  EXPECT_EQ(count(page, "url("), count(page, "url(#clip-"));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);

  const std::vector<std::string> plots = svgs(page);
  // corrected, measured, two corrections, phase, group delay, two measured-and-corrected
  // impulse responses, two analysis windows, error
  ASSERT_EQ(plots.size(), 11u);
  std::set<std::string> ids;
  for (const std::string& p : plots) {
    EXPECT_NE(p.find("<path d=\"M"), std::string::npos);  // a curve
    const std::string id = attribute(p, "clipPath id", 0);
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(ids.insert(id).second) << "clip path id used twice: " << id;
  }
  for (const char* label : {"frequency (Hz)", "level (dB)", "gain (dB)", "time (ms)", "error (dB)", "pass"})
    EXPECT_NE(page.find(label), std::string::npos) << label;
  EXPECT_NE(page.find("1/3-octave moving average"), std::string::npos);
}

// Values an analysis really produces: -Inf dB at a zero bin, NaN for the first pass's
// error, a NaN sample. They break the curves; they never reach the markup as numbers.
TEST(Report, NonFiniteValuesBreakCurvesInsteadOfCorruptingThem) {
  ReportData d = test::synthetic_report();
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  d.LTF2(300) = -inf;
  d.LTF2(301) = nan;
  d.RResponse(2000) = inf;
  d.ImpulseResponse(500, 1) = nan;
  d.Lerror(4) = nan;
  const std::string page = host::render_report(d);
  for (const std::string& p : svgs(page)) {
    EXPECT_EQ(lower(p).find("nan"), std::string::npos);
    EXPECT_EQ(lower(p).find("inf"), std::string::npos);
  }
  // The broken left curve is drawn in two pieces.
  const std::vector<std::string> left = curves(svgs(page)[1], "#1f5fa8");  // the measured plot
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(count(left[0], "M"), 2);
}

TEST(Report, OnlyWhatWasMeasuredIsPlotted) {
  ReportData d = test::synthetic_report();
  d.Lerror = {};
  d.Rerror = {};
  d.ImpulseResponse = {};
  d.LCorrection = {};
  d.AveFreq = std::nan("");  // the wanted corrections cannot be derived now
  const std::string page = host::render_report(d);
  EXPECT_EQ(svgs(page).size(), 6u);  // corrected, measured, two corrections, phase, group delay
  EXPECT_NE(page.find("No per-pass error"), std::string::npos);
  EXPECT_EQ(page.find("left, wanted"), std::string::npos);
  EXPECT_NE(page.find("left, designed filter"), std::string::npos);
  // A page of nothing but the rate still renders, each plot saying it has no data.
  ReportData bare;
  bare.Fs = 44100;
  const std::string empty = host::render_report(bare);
  EXPECT_EQ(count(empty, ">no data</text>"), 4);
}

TEST(Report, TextIsEscaped) {
  ReportData d = test::synthetic_report();
  d.title = "Room <b>A</b> & \"B\"";
  d.notes = {{"<i>", "x < y"}};
  const std::string page = host::render_report(d);
  EXPECT_NE(page.find("<title>Room &lt;b&gt;A&lt;/b&gt; &amp; &quot;B&quot;</title>"), std::string::npos);
  EXPECT_NE(page.find("&lt;i&gt;"), std::string::npos);
  EXPECT_NE(page.find("x &lt; y"), std::string::npos);
  EXPECT_EQ(page.find("<b>A"), std::string::npos);
}

TEST(Report, MalformedDataIsAClearError) {
  struct Case {
    std::function<void(ReportData&)> change;
    const char* text;
  };
  const std::vector<Case> cases = {
      {[](ReportData& d) { d.Fs = 0; }, "the report's sampling rate Fs must be a positive number of hertz (got 0)"},
      {[](ReportData& d) { d.Fs = std::nan(""); },
       "the report's sampling rate Fs must be a positive number of hertz (got nan)"},
      {[](ReportData& d) { d.LTF2 = M<double>(1, 100); }, "the report's LTF2 is 1x100; a curve needs 4096 real values"},
      {[](ReportData& d) { d.ITF = M<double>(64, 64); }, "the report's ITF is 64x64; a curve needs 4096 real values"},
      {[](ReportData& d) { d.RResponse.make_complex(); },
       "the report's RResponse is 4096x1 complex; a curve needs 4096 real values"},
      {[](ReportData& d) { d.ImpulseResponse = M<double>(8192, 1); },
       "the report's ImpulseResponse is 8192x1; it needs two real columns (left, right)"},
      {[](ReportData& d) { d.Rerror = M<double>(2, 3); },
       "the report's Rerror is 2x3; it needs one real value per pass"},
      {[](ReportData& d) {
         std::vector<Biquad> sections = d.left->sections();
         sections[0].a2 = 1.5;
         d.left = ParallelBank(sections, d.left->direct(), d.left->gain(), d.left->rate());
       },
       "the left bank: section 1 is unstable (a pole on or outside the unit circle: a1 = "},
  };
  for (const Case& c : cases) {
    ReportData d = test::synthetic_report();
    c.change(d);
    EXPECT_RUNTIME_HAS(host::render_report(d), c.text);
  }
}

// A run's warnings stand at the top of the page, escaped, before the summary.
TEST(Report, WarningsComeFirst) {
  ReportData d = test::synthetic_report();
  d.warnings = {"the recording clipped in 3 passes <at Volume 0.5>", "second"};
  const std::string page = host::render_report(d);
  const auto at = page.find("Warnings");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(at, page.find("sampling rate"));
  EXPECT_NE(page.find("clipped in 3 passes &lt;at Volume 0.5&gt;"), std::string::npos);
  d.warnings.clear();
  EXPECT_EQ(host::render_report(d).find("Warnings"), std::string::npos);
}

TEST(Report, WrittenWholeIntoItsDirectory) {
  test::TempDir dir;
  const ReportData d = test::synthetic_report();
  const std::filesystem::path path = host::write_report(dir.path() / "out", d);
  EXPECT_EQ(path, dir.path() / "out" / "report.html");
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), host::render_report(d));
  // Beside the page, each plot as its own file, exactly as rendered.
  const host::RenderedReport rendered = host::render_report_files(d);
  std::set<std::string> expected = {"report.html"};
  for (const auto& [name, svg] : rendered.figures) {
    expected.insert("report-" + name + ".svg");
    std::ifstream g(dir.path() / "out" / ("report-" + name + ".svg"), std::ios::binary);
    std::stringstream t;
    t << g.rdbuf();
    EXPECT_EQ(t.str(), svg) << name;
  }
  EXPECT_EQ(rendered.figures.size(), 11u);
  std::vector<std::string> names;
  host::write_report(dir.path() / "again", d, &names);
  ASSERT_EQ(names.size(), rendered.figures.size());
  for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(names[k], "report-" + rendered.figures[k].first + ".svg");
  std::set<std::string> written;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "out"))
    written.insert(e.path().filename().string());
  EXPECT_EQ(written, expected);
  // Bad data writes nothing.
  ReportData bad = d;
  bad.Fs = -1;
  EXPECT_RUNTIME_HAS(host::write_report(dir.path() / "bad", bad), "sampling rate");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad"));
}

// The files are written side by side; a file that cannot be written (a directory holds its
// name) raises its error after the others are in place, and of two such the plot that
// comes first on the page wins, whichever thread wrote it.
TEST(Report, AFileThatCannotBeWrittenRaisesItsErrorInPageOrder) {
  test::TempDir dir;
  const ReportData d = test::synthetic_report();
  const host::RenderedReport rendered = host::render_report_files(d);
  ASSERT_GE(rendered.figures.size(), 4u);
  const std::filesystem::path out = dir.path() / "out";
  const std::string second = "report-" + rendered.figures[1].first + ".svg";
  const std::string fourth = "report-" + rendered.figures[3].first + ".svg";
  std::filesystem::create_directories(out / fourth / "inside");
  std::filesystem::create_directories(out / second / "inside");
  std::mutex hold;
  std::set<std::string> done;
  try {
    host::write_report(out, d, nullptr, [&](const std::filesystem::path& p) {
      const std::lock_guard<std::mutex> lock(hold);
      done.insert(p.filename().string());
    });
    ADD_FAILURE() << "no error";
  } catch (const OutputError& e) {
    EXPECT_EQ(e.text().rfind("cannot write " + (out / second).string() + ": ", 0), 0u) << e.text();
  }
  EXPECT_EQ(done.size(), rendered.figures.size() - 1);  // every other file, the page among them
  EXPECT_TRUE(done.count("report.html"));
  EXPECT_FALSE(done.count(second) || done.count(fourth));
}

}  // namespace
}  // namespace sondrel

namespace sondrel {
namespace {

using host::ReportData;

std::vector<std::string> plots_of(const std::string& page) {
  std::vector<std::string> out;
  for (std::size_t a = page.find("<svg"); a != std::string::npos; a = page.find("<svg", a + 1))
    out.push_back(page.substr(a, page.find("</svg>", a) + 6 - a));
  return out;
}

// The bank with its level gain changed to `gain` (sections and direct term carry it).
ParallelBank with_gain(const ParallelBank& b, double gain) {
  const double r = gain / b.gain();
  std::vector<Biquad> s = b.sections();
  for (Biquad& q : s) {
    q.b0 *= r;
    q.b1 *= r;
    q.b2 *= r;
  }
  return ParallelBank(s, b.direct() * r, gain, b.rate());
}

// Each channel's curves are drawn on the target's scale: neither the other channel's level
// gain (which the solver puts into each display curve) nor its own moves a measured or a
// corrected curve on the page.
TEST(Report, LevelGainsDoNotMoveTheCurves) {
  ReportData d = test::synthetic_report();
  d.LVerified = d.LResponse;
  d.RVerified = d.RResponse;
  for (index_t k = 1; k <= d.LVerified.numel(); ++k) d.LVerified(k) += 0.2 * std::sin(0.01 * static_cast<double>(k));
  const std::vector<std::string> before = plots_of(host::render_report(d));

  // The right channel 4 dB quieter in its gain: the solver's left display curve and both
  // corrected responses carry the factor.
  const double r_db = 20 * std::log10(0.6 / d.right->gain());
  ReportData e = d;
  e.right = with_gain(*d.right, 0.6);
  for (M<double>* c : {&e.LTF2, &e.LResponse, &e.RResponse, &e.LVerified, &e.RVerified})
    for (index_t k = 1; k <= c->numel(); ++k) (*c)(k) += r_db;
  const std::vector<std::string> after = plots_of(host::render_report(e));
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(before[0], after[0]) << "the corrected responses moved with a level gain";
  EXPECT_EQ(before[1], after[1]) << "the measured responses moved with a level gain";

  // The caption says how the curves are scaled.
  EXPECT_NE(host::render_report(d).find("Every curve is on the target's scale"), std::string::npos);
}

TEST(Report, AnUnreliableRunLeadsWithWhy) {
  ReportData d = test::synthetic_report();
  d.warnings = {"the recording clipped in 9 passes"};
  EXPECT_EQ(host::render_report(d).find("The figures on this page are unreliable"), std::string::npos);
  d.doubts = {"The recording clipped in 9 passes: the measured responses are distorted."};
  const std::string page = host::render_report(d);
  const std::size_t body = page.find("<body");
  EXPECT_EQ(page.find("<body class=\"unreliable\">"), body);
  EXPECT_NE(page.find("<title>Unreliable: "), std::string::npos);
  const std::size_t why = page.find("The figures on this page are unreliable");
  const std::size_t warnings = page.find("<h2>Warnings</h2>");
  ASSERT_NE(why, std::string::npos);
  EXPECT_NE(page.find("clipped in 9 passes: the measured responses are distorted"), std::string::npos);
  EXPECT_LT(why, warnings);
  EXPECT_LT(warnings, page.find("<svg"));
  EXPECT_LT(warnings, page.find("<table"));
  EXPECT_LT(warnings, page.find("<ul class=\"verdict\">"));
  EXPECT_NE(page.find("these figures are unreliable"), std::string::npos);  // on each channel's line
}

// What a reader sees as numbers: rounded to what they mean, the alignment in time and
// distance, the run and its settings.
TEST(Report, FiguresReadAsTheyMean) {
  const ReportData d = test::synthetic_report();
  const std::string page = host::render_report(d);
  std::string text = page;  // the page without its plots' coordinates
  for (std::size_t a = text.find("<svg"); a != std::string::npos; a = text.find("<svg"))
    text.erase(a, text.find("</svg>", a) + 6 - a);
  for (std::size_t k = 0; k + 6 < text.size(); ++k) {
    // No figure with more than four decimals (a gain has 4 digits, a dB figure 2 decimals).
    if (text[k] == '.' && std::isdigit(static_cast<unsigned char>(text[k - 1]))) {
      std::size_t n = 0;
      while (std::isdigit(static_cast<unsigned char>(text[k + 1 + n]))) ++n;
      EXPECT_LE(n, 4u) << text.substr(k - 10, 30);
    }
  }
  // Level gains: 4 digits and the dB to 0.01; the direct term to 4 digits.
  EXPECT_NE(text.find("0.9 (&minus;0.92 dB)"), std::string::npos);
  EXPECT_NE(text.find("1 (0.00 dB)"), std::string::npos);
  // Alignment at 48 kHz: 1105 samples are 23.02 ms and 7.90 m at 343 m/s; the right one
  // 21 samples later, 0.44 ms and 0.15 m.
  EXPECT_NE(text.find("sample 1105 (23.02 ms, 7.90 m), positive"), std::string::npos);
  EXPECT_NE(text.find("sample 1126 (23.46 ms, 8.05 m), inverted"), std::string::npos);
  EXPECT_NE(text.find("the right arrives 0.44 ms, 0.15 m later (21 samples)"), std::string::npos);
  // The run and the settings that shaped it, escaped.
  EXPECT_NE(text.find("Sondrel 0.1.0"), std::string::npos);
  EXPECT_NE(text.find("2026-12-23 16:46:41 UTC"), std::string::npos);
  EXPECT_NE(text.find("<code>sondrel calibrate --out &#39;out/my room&#39;</code>"), std::string::npos);
  for (const auto& s : d.settings) EXPECT_NE(text.find("<code>" + s.key + "</code>"), std::string::npos) << s.key;
  // A table per channel with a row per section, the direct term and the level gain.
  for (const auto& [name, bank] :
       {std::pair<const char*, const ParallelBank*>{"left", &*d.left}, {"right", &*d.right}}) {
    const std::size_t a = text.find(std::string("<table class=\"sections\" id=\"") + name + "-sections\">");
    ASSERT_NE(a, std::string::npos) << name;
    const std::string table = text.substr(a, text.find("</table>", a) - a);
    EXPECT_EQ(count(table, "<tr>"), static_cast<index_t>(bank->sections().size()) + 1) << name;  // with the header
    EXPECT_NE(table.find("direct term K"), std::string::npos);
    EXPECT_NE(table.find("level gain"), std::string::npos);
  }
  // Each channel in plain words.
  EXPECT_EQ(count(text, "corrected to within"), 2);
}

// Each plot's own file is an SVG document an XML reader takes: its namespace, and no
// character reference that only HTML knows.
TEST(Report, EachPlotAsAStandaloneSvg) {
  const host::RenderedReport r = host::render_report_files(test::synthetic_report());
  ASSERT_FALSE(r.figures.empty());
  for (const auto& [name, svg] : r.figures) {
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" ", 0),
              0u)
        << name;
    EXPECT_NE(svg.find("width=\"1100.0\""), std::string::npos) << name;
    for (std::size_t a = svg.find('&'); a != std::string::npos; a = svg.find('&', a + 1)) {
      const std::string ref = svg.substr(a, svg.find(';', a) + 1 - a);
      const bool known = ref == "&amp;" || ref == "&lt;" || ref == "&gt;" || ref == "&quot;" || ref == "&#39;" ||
                         (ref.size() > 3 && ref[1] == '#');
      EXPECT_TRUE(known) << name << ": " << ref;
    }
    EXPECT_NE(svg.find("<path d=\"M"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace sondrel
