// Line plots as inline SVG for the report: axes with ticks, grid and labels, a legend,
// shaded x ranges, curves with breaks where a value is not finite. No script, no external
// resource: the markup stands alone inside an HTML page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sondrel::host {

struct Axis {
  double lo = 0, hi = 1;       // the range shown (x always; y when `fixed`)
  bool log = false;            // logarithmic (x only: decades with 1-2-5 ticks)
  bool fixed = false;          // y: keep lo..hi instead of fitting the data
  bool include_zero = false;   // y: the fitted range reaches 0
  bool integer_ticks = false;  // x: ticks at whole numbers only
  std::string label;           // with its unit, "frequency (Hz)"
};

struct Series {
  std::string label;  // legend text (empty: not in the legend)
  std::vector<double> x, y;
  std::string colour = "#000";
  double width = 1.5;
  std::string dash;  // SVG dash pattern, "" for a solid line
  bool markers = false;
};

struct Band {
  double x0, x1;       // in axis units
  std::string colour;  // fill
  std::string label;   // legend text (empty: not in the legend)
};

struct Plot {
  Axis x, y;
  std::vector<Series> series;
  std::vector<Band> bands;
};

// The plot as an <svg> element. With a fitted y axis, `span_cap` > 0 limits the range to
// that many units below the highest value shown (so a deep notch or a roll-off towards
// 0 Hz does not flatten everything else); values below are clipped at the frame. `id`, unique within the page, names
// the plot's clip path.
std::string render_svg(const Plot& plot, double span_cap, const std::string& id);

// An inline plot of render_svg as the text of a standalone .svg file: the XML declaration,
// the SVG namespace, its size in pixels from the view box and a white background.
std::string standalone_svg(const std::string& inline_svg);

// Text with &, <, >, " and ' replaced by their character references.
std::string html_escape(std::string_view text);

}  // namespace sondrel::host
