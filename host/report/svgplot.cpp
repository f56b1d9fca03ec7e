/*
 * Turns a plot description (axes, series, shaded bands) into the text of one inline SVG element,
 * and can wrap such an element as an SVG file of its own. The legend is laid out first because its
 * rows decide where the plot area starts; then the y axis is fitted, and from there data values
 * map to drawing units. Grid, bands and curves are built as separate strings and joined in paint
 * order at the end. Curves are thinned to what the drawing can show, which keeps the text small.
 * The standalone wrapper parses the opening tag written here, so the two must change together.
 */
#include "host/report/svgplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace sondrel::host {

namespace {

// Layout in SVG user units; the element scales to the page width.
constexpr double width = 1100;
// The left margin holds the y tick labels and the rotated axis label; the bottom one holds the
// tick labels 18 units and the axis label 42 units below the plot area.
constexpr double margin_left = 78, margin_right = 24;
constexpr double legend_top = 10, legend_row = 22;
constexpr double plot_height = 330, margin_bottom = 54;
constexpr double char_width = 7.4;  // average width of a 13-unit sans-serif character

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// num(v) appended to `out` without printf (the curves' coordinates are most of a page):
// one decimal, rounded half away from zero.
void append_num(std::string& out, double v) {
  // Works in whole tenths: 12.34 becomes 123 and then "12.3", written backwards from the end of
  // the buffer. The value must be finite, which path_data sees to. A value such as -0.04 becomes 0
  // and loses its sign, where num gives "-0.0".
  long long t = std::llround(v * 10);
  char text[32];
  char* end = text + sizeof text;
  char* p = end;
  const bool negative = t < 0;
  if (negative) t = -t;
  *--p = static_cast<char>('0' + t % 10);
  *--p = '.';
  long long whole = t / 10;
  // Runs at least once, so 0.3 keeps the zero before its point.
  do {
    *--p = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole > 0);
  if (negative) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

// The format must take exactly one double.
std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// The 1-2-5 step at or above `raw`.
double nice_step(double raw) {
  // Zero, negative and non-finite input gets step 1, as its logarithm is of no use. Otherwise e is
  // the power of ten at or below raw: 3.1 gives e = 1 and step 5, 0.07 gives e = 0.01 and step
  // 0.1.
  if (!(raw > 0) || !std::isfinite(raw)) return 1;
  const double e = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * e >= raw * (1 - 1e-12)) return m * e;
  return 10 * e;
}

// Prints just the decimals the step needs: step 5 none, 0.5 one, 0.02 two. The 1e-9 stops rounding
// in the logarithm from adding a decimal, and values next to zero are snapped so that no "-0"
// appears. The minus sign is returned as a character reference, so the text goes into the markup
// without html_escape.
std::string tick_text(double v, double step) {
  if (std::fabs(v) < step * 1e-9) v = 0;
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (s[0] == '-') s = "&#8722;" + s.substr(1);
  return s;
}

// Labels every log axis, which is therefore taken to be in Hz: 50 gives "50", 1500 "1.5k", 2000
// "2k".
std::string hertz_text(double v) {
  if (v >= 1000) {
    const double k = v / 1000;
    return (k == std::floor(k) ? fmt("%.0f", k) : fmt("%.1f", k)) + "k";
  }
  return fmt("%.0f", v);
}

// Maps data values to drawing units. The cached logarithms are taken from x when the object is
// made, so x must be declared before them and stay unchanged afterwards; y is read at each call
// and may still be fitted later.
struct Frame {
  double left, top, right, bottom;
  Axis x, y;
  // log10 of the x range's ends, once per plot (a curve has thousands of points).
  double log_lo = std::log10(x.lo), log_span = std::log10(x.hi) - std::log10(x.lo);
  // On a log axis from 20 to 20000, 200 lies a third of the way along: 78 + 998 / 3 = 410.7.
  // Values outside the range land outside the plot area.
  double px(double v) const {
    double t = x.log ? (std::log10(v) - log_lo) / log_span : (v - x.lo) / (x.hi - x.lo);
    return left + t * (right - left);
  }
  // SVG's y grows downwards, so y.lo sits at the bottom. The clamp bounds the coordinates of
  // extreme values, still far enough out for the clip path to hide them.
  double py(double v) const {
    const double p = bottom - (v - y.lo) / (y.hi - y.lo) * (bottom - top);
    return std::clamp(p, top - 4000, bottom + 4000);
  }
  bool inside_x(double v) const { return v >= x.lo && v <= x.hi; }
};

// Fits the y axis to the values shown; returns the tick step.
double fit_y(Axis& y, const Plot& plot, double span_cap) {
  // A fixed axis keeps the caller's limits; only the step is chosen, for roughly seven intervals.
  if (y.fixed) return nice_step((y.hi - y.lo) / 7);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Series& s : plot.series)
    for (std::size_t k = 0; k < s.x.size() && k < s.y.size(); ++k)
      if (std::isfinite(s.y[k]) && s.x[k] >= plot.x.lo && s.x[k] <= plot.x.hi) {
        lo = std::min(lo, s.y[k]);
        hi = std::max(hi, s.y[k]);
      }
  // Without a finite value in the x range the axis still needs a span to draw, so it takes -1 to
  // 1.
  if (!std::isfinite(lo)) {
    lo = -1;
    hi = 1;
  }
  // The cap holds on to the top and cuts the bottom: with a maximum of 10 and a cap of 60 the data
  // range starts no lower than -50.
  if (span_cap > 0) lo = std::max(lo, hi - span_cap);
  if (y.include_zero) {
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
  }
  // Widens a flat curve about its middle, so that py never divides by zero and small ripple is not
  // blown up under a cap: a constant 3 then gives -3 to 9.
  const double min_span = span_cap > 0 ? 12 : 1e-6 * std::max(1.0, std::fabs(hi));
  if (hi - lo < min_span) {
    const double c = (hi + lo) / 2;
    lo = c - min_span / 2;
    hi = c + min_span / 2;
  }
  const double pad = 0.04 * (hi - lo);
  // An axis that starts exactly at zero gets no padding below it.
  lo = (y.include_zero && lo == 0) ? 0 : lo - pad;
  hi += pad;
  const double step = nice_step((hi - lo) / 7);
  // Both ends move outwards to whole steps, so ticks fall on the edges: values from -10 to 10 are
  // padded to ±10.8, get step 5 and end at ±15.
  y.lo = std::floor(lo / step) * step;
  y.hi = std::ceil(hi / step) * step;
  return step;
}

// One series as SVG path data: breaks at non-finite values, points outside the x range
// dropped except next to one inside, and at most first/min/max/last per half pixel.
// `px` holds f.px of each of the series' x values (the curves of a plot share their x).
std::string path_data(const Series& s, const Frame& f, const std::vector<double>& px) {
  std::string d;
  struct P {
    double x, y;
  };
  std::vector<P> run;
  // Ends the current run of connected points and writes it as its own subpath, so a break in the
  // data stays a gap. A lone point makes no line and is dropped here; only a marker can show it.
  auto flush = [&]() {
    if (run.size() >= 2) {
      std::vector<P> kept;
      kept.reserve(run.size());
      std::size_t i = 0;
      while (i < run.size()) {
        // A column is half a unit wide: x = 100.3 falls in column 200, which covers 100.0 up to
        // 100.5.
        const double column = std::floor(run[i].x * 2);
        std::size_t j = i, lo = i, hi = i;
        while (j < run.size() && std::floor(run[j].x * 2) == column) {
          if (run[j].y < run[lo].y) lo = j;
          if (run[j].y > run[hi].y) hi = j;
          ++j;
        }
        // The first, lowest, highest and last point of the column, in order, each once.
        std::size_t picks[4] = {i, lo, hi, j - 1};
        // Sorting the indices restores the data's order, since the highest point may come before
        // the lowest, and puts repeats side by side for unique: {4, 9, 6, 12} becomes 4, 6, 9, 12,
        // and a column of one point yields one. Narrow peaks and dips survive the thinning.
        std::sort(picks, picks + 4);
        const std::size_t n_picks = static_cast<std::size_t>(std::unique(picks, picks + 4) - picks);
        for (std::size_t p = 0; p < n_picks; ++p) kept.push_back(run[picks[p]]);
        i = j;
      }
      d.reserve(d.size() + kept.size() * 16);
      for (std::size_t k = 0; k < kept.size(); ++k) {
        d += k == 0 ? 'M' : 'L';
        append_num(d, kept[k].x);
        d += ' ';
        append_num(d, kept[k].y);
      }
    }
    run.clear();
  };
  const std::size_t n = std::min(s.x.size(), s.y.size());
  for (std::size_t k = 0; k < n; ++k) {
    const double x = s.x[k], y = s.y[k];
    // Keeping the neighbour just outside the range lets the line run up to the plot's edge, where
    // the clip path cuts it.
    const bool near_inside =
        f.inside_x(x) || (k + 1 < n && f.inside_x(s.x[k + 1])) || (k > 0 && f.inside_x(s.x[k - 1]));
    if (!std::isfinite(y) || !std::isfinite(x) || (f.x.log && x <= 0) || !near_inside) {
      flush();
      continue;
    }
    run.push_back({px[k], f.py(y)});
  }
  // The last run has no break after it to write it out.
  flush();
  return d;
}

}  // namespace

// Both kinds of quote are escaped too, so the result fits attribute values as well as text. Other
// bytes pass through unchanged, which leaves UTF-8 intact. Text already escaped would be escaped
// twice.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  return out;
}

// Adds what a file needs and an inline element does not: the XML declaration, the namespace, a
// size and a white background. Text that lacks the expected opening is returned as it came. The
// first '>' is taken as the end of the opening tag, so no attribute there may contain one.
std::string standalone_svg(const std::string& inline_svg) {
  const std::size_t box = inline_svg.find("viewBox=\"0 0 ");
  const std::size_t open_end = inline_svg.find('>');
  if (inline_svg.rfind("<svg ", 0) != 0 || box == std::string::npos || open_end == std::string::npos) return inline_svg;
  // 13 is the length of the searched text; from "0 0 1100.0 428.0" this takes width 1100.0 and
  // height 428.0.
  const std::size_t w0 = box + 13, w1 = inline_svg.find(' ', w0), h1 = inline_svg.find('"', w1 + 1);
  const std::string w = inline_svg.substr(w0, w1 - w0), h = inline_svg.substr(w1 + 1, h1 - w1 - 1);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w +
         "\" height=\"" + h + "\" " + inline_svg.substr(5, open_end - 5 + 1) +
         "\n<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>" + inline_svg.substr(open_end + 1);
}

// The id names the clip path and is inserted unescaped. It must differ between plots on one page,
// because inline elements share the page's ids and a repeated one could clip a plot with another's
// rectangle. A span_cap of zero or less sets no cap.
std::string render_svg(const Plot& plot, double span_cap, const std::string& id) {
  // Legend entries and their rows.
  struct Entry {
    std::string label, colour, dash;
    double width;
    bool band, markers;
  };
  std::vector<Entry> entries;
  for (const Band& b : plot.bands)
    if (!b.label.empty()) entries.push_back({b.label, b.colour, "", 0, true, false});
  for (const Series& s : plot.series)
    if (!s.label.empty()) entries.push_back({s.label, s.colour, s.dash, s.width, false, s.markers});
  std::string legend;
  double lx = margin_left, ly = legend_top;
  for (const Entry& e : entries) {
    // Swatch and gap, estimated text width, then spacing: 10 characters take 34 + 74 + 22 = 130
    // units.
    const double w = 34 + char_width * static_cast<double>(e.label.size()) + 22;
    // The second condition keeps an entry wider than the row from leaving an empty row before it.
    if (lx + w > width - margin_right && lx > margin_left) {
      lx = margin_left;
      ly += legend_row;
    }
    const double mid = ly + legend_row / 2;
    if (e.band)
      legend += "<rect x=\"" + num(lx) + "\" y=\"" + num(mid - 7) + "\" width=\"28\" height=\"14\" fill=\"" + e.colour +
                "\" stroke=\"#bbb\"/>";
    else
      legend += "<line x1=\"" + num(lx) + "\" y1=\"" + num(mid) + "\" x2=\"" + num(lx + 28) + "\" y2=\"" + num(mid) +
                "\" stroke=\"" + e.colour + "\" stroke-width=\"" + num(std::max(2.0, e.width)) + "\"" +
                (e.dash.empty() ? "" : " stroke-dasharray=\"" + e.dash + "\"") + "/>" +
                (e.markers ? "<circle cx=\"" + num(lx + 14) + "\" cy=\"" + num(mid) + "\" r=\"3.5\" fill=\"" +
                                 e.colour + "\"/>"
                           : "");
    legend += "<text x=\"" + num(lx + 34) + "\" y=\"" + num(mid + 4.5) + "\">" + html_escape(e.label) + "</text>";
    lx += w;
  }
  // One legend row puts the top at 10 + 22 + 12 = 44, no legend at 22. The plot height is fixed,
  // so more rows make the whole image taller.
  const double top = (entries.empty() ? legend_top : ly + legend_row) + 12;
  Frame f{margin_left, top, width - margin_right, top + plot_height, plot.x, plot.y};
  // Fits the frame's own copy of the axis and must come before the first call of f.py.
  const double ystep = fit_y(f.y, plot, span_cap);
  const double height = f.bottom + margin_bottom;

  std::string g;  // grid, ticks and their labels
  if (f.x.log) {
    // Starts at the decade at or below the lower end, which must be above zero: from 20, e is 10
    // and the first line drawn is m = 2. The tolerances keep lines lying exactly on the ends.
    for (double e = std::pow(10.0, std::floor(std::log10(f.x.lo))); e <= f.x.hi; e *= 10)
      for (int m = 1; m <= 9; ++m) {
        const double v = m * e;
        if (v < f.x.lo * (1 - 1e-9) || v > f.x.hi * (1 + 1e-9)) continue;
        const bool major = m == 1 || m == 2 || m == 5;
        const double x = f.px(v);
        g += "<line x1=\"" + num(x) + "\" y1=\"" + num(f.top) + "\" x2=\"" + num(x) + "\" y2=\"" + num(f.bottom) +
             "\" stroke=\"" + (major ? "#d4d4d4" : "#ececec") + "\"/>";
        if (major)
          g += "<text x=\"" + num(x) + "\" y=\"" + num(f.bottom + 18) + "\" text-anchor=\"middle\">" + hertz_text(v) +
               "</text>";
      }
  } else {
    double step = nice_step((f.x.hi - f.x.lo) / 10);
    // Turns a fractional step into a whole one: a range of 1 to 4 gives 0.5, which becomes 1.
    if (f.x.integer_ticks) step = std::max(1.0, std::round(step));
    for (double v = std::ceil(f.x.lo / step) * step; v <= f.x.hi + step * 1e-9; v += step) {
      const double x = f.px(v);
      g += "<line x1=\"" + num(x) + "\" y1=\"" + num(f.top) + "\" x2=\"" + num(x) + "\" y2=\"" + num(f.bottom) +
           "\" stroke=\"#d4d4d4\"/>";
      g += "<text x=\"" + num(x) + "\" y=\"" + num(f.bottom + 18) + "\" text-anchor=\"middle\">" + tick_text(v, step) +
           "</text>";
    }
  }
  // Counts whole steps and multiplies, so rounding errors do not add up along the axis.
  for (double t = std::ceil(f.y.lo / ystep - 1e-9); t * ystep <= f.y.hi + ystep * 1e-9; t += 1) {
    const double v = t * ystep;
    const double y = f.py(v);
    g += "<line x1=\"" + num(f.left) + "\" y1=\"" + num(y) + "\" x2=\"" + num(f.right) + "\" y2=\"" + num(y) +
         "\" stroke=\"" + (std::fabs(v) < ystep * 1e-9 ? "#a8a8a8" : "#d4d4d4") + "\"/>";
    g += "<text x=\"" + num(f.left - 8) + "\" y=\"" + num(y + 4.5) + "\" text-anchor=\"end\">" + tick_text(v, ystep) +
         "</text>";
  }

  std::string bands;
  for (const Band& b : plot.bands) {
    // Cutting the band to the axis range before px keeps values at or below zero away from the
    // logarithm. A band wholly outside the range ends up without positive width and is skipped.
    const double x0 = std::clamp(f.px(std::max(b.x0, f.x.lo)), f.left, f.right);
    const double x1 = std::clamp(f.px(std::min(b.x1, f.x.hi)), f.left, f.right);
    if (x1 > x0)
      bands += "<rect x=\"" + num(x0) + "\" y=\"" + num(f.top) + "\" width=\"" + num(x1 - x0) + "\" height=\"" +
               num(f.bottom - f.top) + "\" fill=\"" + b.colour + "\"/>";
  }

  std::string curves;
  const std::vector<double>* last_x = nullptr;
  std::vector<double> px;
  for (const Series& s : plot.series) {
    // Compares the values with the previous series' x, so curves on the same grid share one set of
    // positions and the logarithms are computed once.
    if (!last_x || *last_x != s.x) {
      px.resize(s.x.size());
      for (std::size_t k = 0; k < s.x.size(); ++k) px[k] = f.px(s.x[k]);
      last_x = &s.x;
    }
    const std::string d = path_data(s, f, px);
    if (!d.empty()) {
      curves += "<path d=\"";
      curves += d;
      curves += "\" fill=\"none\" stroke=\"" + s.colour + "\" stroke-width=\"" + num(s.width) +
                "\" stroke-linejoin=\"round\"" + (s.dash.empty() ? "" : " stroke-dasharray=\"" + s.dash + "\"") + "/>";
    }
    if (s.markers)
      for (std::size_t k = 0; k < s.x.size() && k < s.y.size(); ++k)
        if (std::isfinite(s.y[k]) && f.inside_x(s.x[k]))
          curves += "<circle cx=\"" + num(f.px(s.x[k])) + "\" cy=\"" + num(f.py(s.y[k])) + "\" r=\"3.5\" fill=\"" +
                    s.colour + "\"/>";
  }
  // True when no series gave a path or a marker; the axes are still drawn, with "no data" in the
  // middle.
  const bool empty = curves.empty();

  // standalone_svg relies on this tag starting with "<svg " and on the viewBox starting at "0 0 ".
  std::string svg = "<svg class=\"plot\" viewBox=\"0 0 " + num(width) + " " + num(height) +
                    "\" role=\"img\" font-family=\"DejaVu Sans, Liberation Sans, Arial, Helvetica, sans-serif\" "
                    "font-size=\"13\" fill=\"#222\">\n";
  svg += "<defs><clipPath id=\"clip-" + id + "\"><rect x=\"" + num(f.left) + "\" y=\"" + num(f.top) + "\" width=\"" +
         num(f.right - f.left) + "\" height=\"" + num(f.bottom - f.top) + "\"/></clipPath></defs>\n";
  // Later elements paint over earlier ones: bands lie under the grid, and curves over both.
  svg += legend + "\n" + bands + "\n" + g + "\n";
  svg += "<g clip-path=\"url(#clip-" + id + ")\">" + curves + "</g>\n";
  if (empty)
    svg += "<text x=\"" + num((f.left + f.right) / 2) + "\" y=\"" + num((f.top + f.bottom) / 2) +
           "\" text-anchor=\"middle\" fill=\"#888\">no data</text>\n";
  svg += "<rect x=\"" + num(f.left) + "\" y=\"" + num(f.top) + "\" width=\"" + num(f.right - f.left) + "\" height=\"" +
         num(f.bottom - f.top) + "\" fill=\"none\" stroke=\"#777\"/>\n";
  svg += "<text x=\"" + num((f.left + f.right) / 2) + "\" y=\"" + num(f.bottom + 42) + "\" text-anchor=\"middle\">" +
         html_escape(f.x.label) + "</text>\n";
  svg += "<text transform=\"translate(20 " + num((f.top + f.bottom) / 2) + ") rotate(-90)\" text-anchor=\"middle\">" +
         html_escape(f.y.label) + "</text>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace sondrel::host
