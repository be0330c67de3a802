/*
 * Turns a Plot into an SVG document held in a string, and stores text on disk under its final name
 * once it is complete. toSVG derives one range per axis from the series, builds a Scale for x and
 * one for y, and passes both to the drawing helpers, which append to one stream in painting order:
 * frame and grid, series, legend. Values become page positions through Scale alone, so ticks,
 * points and bars agree.
 */
#include "Plots.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "XmlText.h"

namespace OrvexApp {

namespace {

constexpr double kWidth = 640, kHeight = 440;
constexpr double kLeft = 80, kRight = 20, kTop = 40, kBottom = 60;
// The frame the data is drawn in: 640 - 80 - 20 = 540 wide and 440 - 40 - 60 = 340 high.
constexpr double kInnerWidth = kWidth - kLeft - kRight, kInnerHeight = kHeight - kTop - kBottom;

std::string num(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", x);
  return text;
}

// The mask leaves six hex digits, so '#', the digits and the final null fill the eight characters
// exactly.
std::string colour(unsigned color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", color & 0xFFFFFFu);
  return text;
}

// %g keeps six significant digits, which hides the rounding of computed ticks: 0.30000000000000004
// becomes 0.3.
std::string tickLabel(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

/// One axis: the range shown and how a value maps to the page.
class Scale {
public:
  // The limits come as plain values, on a log axis too, where they must be positive. pageLow is
  // where the low limit lands; it may exceed pageHigh, as it does for y.
  Scale(double low, double high, bool log, double pageLow, double pageHigh)
      : _log(log), _pageLow(pageLow), _pageHigh(pageHigh) {
    // Written as a negation so that NaN limits are caught too. A single value 5 becomes 4 to 6, or
    // 2.5 to 10 on a log axis; without this, page() would divide by zero.
    if (!(low < high)) {  // nothing or one value: a range around it
      const double centre = std::isfinite(low) ? low : (log ? 1 : 0);
      low = log ? centre / 2 : centre - 1;
      high = log ? centre * 2 : centre + 1;
    }
    _low = log ? std::log10(low) : low;
    _high = log ? std::log10(high) : high;
  }
  // Values outside the range are extrapolated, not clamped. On a log axis from 1 to 100 between 80
  // and 620, the value 10 lies halfway, at 350.
  double page(double x) const {
    const double u = _log ? std::log10(x) : x;
    return _pageLow + (u - _low) / (_high - _low) * (_pageHigh - _pageLow);
  }
  double low() const { return _log ? std::pow(10, _low) : _low; }
  double high() const { return _log ? std::pow(10, _high) : _high; }
  // Tells whether page() can place x at all, not whether x is within the range.
  bool contains(double x) const { return std::isfinite(x) && (!_log || x > 0); }
  /// The middle of a bin as drawn: the geometric mean on a log axis.
  double centre(double low, double high) const { return _log ? std::sqrt(low * high) : 0.5 * (low + high); }

  /// Round values for ticks: 1, 2, 5 times a power of ten (linear), or the
  /// powers of ten with 2 and 5 between them when few decades are shown (log).
  std::vector<double> ticks() const {
    std::vector<double> values;
    if (_log) {
      // A range from 0.5 to 50 spans two decades and gets 0.5, 1, 2, 5, 10, 20 and 50.
      const bool fine = _high - _low < 3;
      for (int p = int(std::floor(_low)); p <= int(std::ceil(_high)); ++p)
        for (double m : fine ? std::vector<double>{1, 2, 5} : std::vector<double>{1}) {
          const double v = m * std::pow(10.0, p);
          // The tolerance keeps a tick at the very end of the range when log10 rounds it just
          // outside.
          if (std::log10(v) >= _low - 1e-9 && std::log10(v) <= _high + 1e-9) values.push_back(v);
        }
      return values;
    }
    // The step is the smallest of 1, 2, 5 or 10 times a power of ten that is not below a sixth of
    // the range, which gives at most seven ticks. For 0 to 100, raw is 16.7 and the step 20.
    const double raw = (_high - _low) / 6;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * power;
    for (double m : {1.0, 2.0, 5.0})
      if (m * power >= raw) {
        step = m * power;
        break;
      }
    // Multiplying a counter avoids the rounding that repeated adding would pile up. For a range
    // starting at 0, ceil yields -0, so values next to zero are replaced by a plain 0 to keep the
    // label from reading "-0".
    for (double k = std::ceil(_low / step - 1e-9); k * step <= _high + 1e-9 * step; k += 1)
      values.push_back(std::abs(k * step) < 1e-12 * step ? 0.0 : k * step);
    return values;
  }

private:
  bool _log;
  double _pageLow, _pageHigh;
  double _low = 0, _high = 1;
};

/// The range of the finite (and, on a log axis, positive) values, padded.
std::pair<double, double> rangeOf(const std::vector<double>& values, bool log, double pad) {
  // Starts inverted, so the first usable value sets both ends and a range still inverted
  // afterwards means there was none.
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (double v : values)
    if (std::isfinite(v) && (!log || v > 0)) low = std::min(low, v), high = std::max(high, v);
  if (!(low <= high)) return {log ? 0.1 : 0, log ? 10 : 1};
  // On a log axis pad counts decades: 0.08 divides and multiplies the ends by about 1.2.
  if (log) return {low / std::pow(10, pad), high * std::pow(10, pad)};
  // Equal values have no span, so their size stands in, at least 1: a constant 50 with pad 0.08
  // gives 46 to 54. With pad 0 the range stays empty and Scale widens it.
  const double span = high > low ? high - low : std::max(std::abs(high), 1.0);
  return {low - pad * span, high + pad * span};
}

// Has to run before the series are drawn, because the filled frame would cover them.
void drawAxes(std::ostream& svg, const Plot& plot, const Scale& x, const Scale& y) {
  svg << "<rect x=\"" << num(kLeft) << "\" y=\"" << num(kTop) << "\" width=\"" << num(kInnerWidth) << "\" height=\""
      << num(kInnerHeight) << "\" fill=\"#FFFFFF\" stroke=\"#333333\"/>\n";
  svg << "<g class=\"ticks\" font-size=\"12\">\n";
  for (double v : x.ticks()) {
    const double px = x.page(v);
    svg << "<line x1=\"" << num(px) << "\" y1=\"" << num(kTop) << "\" x2=\"" << num(px) << "\" y2=\""
        << num(kTop + kInnerHeight) << "\" stroke=\"#E4E4E4\"/>\n"
        << "<line x1=\"" << num(px) << "\" y1=\"" << num(kTop + kInnerHeight) << "\" x2=\"" << num(px) << "\" y2=\""
        << num(kTop + kInnerHeight + 5) << "\" stroke=\"#333333\"/>\n"
        << "<text x=\"" << num(px) << "\" y=\"" << num(kTop + kInnerHeight + 19) << "\" text-anchor=\"middle\">"
        << tickLabel(v) << "</text>\n";
  }
  // SVG places text by its baseline; the shift of 4 centres the 12-pixel label on its tick.
  for (double v : y.ticks()) {
    const double py = y.page(v);
    svg << "<line x1=\"" << num(kLeft) << "\" y1=\"" << num(py) << "\" x2=\"" << num(kLeft + kInnerWidth) << "\" y2=\""
        << num(py) << "\" stroke=\"#E4E4E4\"/>\n"
        << "<line x1=\"" << num(kLeft - 5) << "\" y1=\"" << num(py) << "\" x2=\"" << num(kLeft) << "\" y2=\"" << num(py)
        << "\" stroke=\"#333333\"/>\n"
        << "<text x=\"" << num(kLeft - 8) << "\" y=\"" << num(py + 4) << "\" text-anchor=\"end\">" << tickLabel(v)
        << "</text>\n";
  }
  svg << "</g>\n";
  svg << "<text x=\"" << num(kLeft + kInnerWidth / 2) << "\" y=\"" << num(kHeight - 15)
      << "\" text-anchor=\"middle\" font-size=\"14\">" << escapeXml(plot.xTitle) << "</text>\n";
  svg << "<text x=\"18\" y=\"" << num(kTop + kInnerHeight / 2) << "\" text-anchor=\"middle\" font-size=\"14\" "
      << "transform=\"rotate(-90 18 " << num(kTop + kInnerHeight / 2) << ")\">" << escapeXml(plot.yTitle)
      << "</text>\n";
  svg << "<text x=\"" << num(kLeft) << "\" y=\"" << num(kTop - 14) << "\" font-size=\"15\">" << escapeXml(plot.title)
      << "</text>\n";
}

// Indexes all five vectors by the size of y, so they must be equally long, as PlotSeries::add
// keeps them.
void drawSeries(std::ostream& svg, const PlotSeries& s, const Scale& x, const Scale& y) {
  const std::string c = colour(s.color);
  const auto shown = [&](std::size_t i) {
    return x.contains(s.xLow[i]) && x.contains(s.xHigh[i]) && y.contains(s.y[i]);
  };
  svg << "<g class=\"series\">\n";
  if (s.style == PlotSeries::Style::Points) {
    for (std::size_t i = 0; i < s.y.size(); ++i) {
      if (!shown(i)) continue;
      const double px = x.page(x.centre(s.xLow[i], s.xHigh[i]));
      const double py = y.page(s.y[i]);
      svg << "<line x1=\"" << num(x.page(s.xLow[i])) << "\" y1=\"" << num(py) << "\" x2=\"" << num(x.page(s.xHigh[i]))
          << "\" y2=\"" << num(py) << "\" stroke=\"" << c << "\" stroke-width=\"1.2\"/>\n";
      // On a log axis an interval reaching down to zero has no lower end to draw; the bar is then
      // dropped and the point stays.
      if (y.contains(s.yLow[i]) && y.contains(s.yHigh[i]) && s.yHigh[i] > s.yLow[i])
        svg << "<line x1=\"" << num(px) << "\" y1=\"" << num(y.page(s.yLow[i])) << "\" x2=\"" << num(px) << "\" y2=\""
            << num(y.page(s.yHigh[i])) << "\" stroke=\"" << c << "\" stroke-width=\"1.2\"/>\n";
      svg << "<circle class=\"point\" cx=\"" << num(px) << "\" cy=\"" << num(py) << "\" r=\"3\" fill=\"" << c
          << "\"/>\n";
    }
  } else {
    std::ostringstream path;
    // False at the start and after a left-out bin; the next bin then begins with a move, so the
    // line shows a gap instead of bridging it.
    bool open = false;
    for (std::size_t i = 0; i < s.y.size(); ++i) {
      if (!shown(i)) {
        open = false;
        continue;
      }
      const double py = y.page(s.y[i]);
      // Steps put two points per bin, at its edges, and the line from one bin's end to the next
      // one's start forms the riser.
      if (s.style == PlotSeries::Style::Steps) {
        path << (open ? " L" : " M") << num(x.page(s.xLow[i])) << " " << num(py) << " L" << num(x.page(s.xHigh[i]))
             << " " << num(py);
      } else {
        path << (open ? " L" : " M") << num(x.page(x.centre(s.xLow[i], s.xHigh[i]))) << " " << num(py);
      }
      open = true;
    }
    svg << "<path d=\"" << path.str() << "\" fill=\"none\" stroke=\"" << c << "\" stroke-width=\"1.6\""
        << (s.style == PlotSeries::Style::Line ? " stroke-dasharray=\"6 3\"" : "") << "/>\n";
  }
  svg << "</g>\n";
}

void drawLegend(std::ostream& svg, const Plot& plot) {
  double py = kTop + 16;
  std::size_t longest = 0;
  // Sizes are in bytes, so letters of several bytes widen the estimate. With 20 bytes the legend
  // starts at 80 + 540 - 36 - 144 = 440.
  for (const PlotSeries& s : plot.series) longest = std::max(longest, s.label.size());
  // at about 0.6 em per character of the 12-pixel font
  const double px = kLeft + kInnerWidth - 36 - 7.2 * double(longest);
  svg << "<g class=\"legend\" font-size=\"12\">\n";
  for (const PlotSeries& s : plot.series) {
    if (s.label.empty()) continue;
    const std::string c = colour(s.color);
    if (s.style == PlotSeries::Style::Points)
      svg << "<circle cx=\"" << num(px + 10) << "\" cy=\"" << num(py - 4) << "\" r=\"3\" fill=\"" << c << "\"/>\n";
    else
      svg << "<line x1=\"" << num(px) << "\" y1=\"" << num(py - 4) << "\" x2=\"" << num(px + 20) << "\" y2=\""
          << num(py - 4) << "\" stroke=\"" << c << "\" stroke-width=\"1.6\""
          << (s.style == PlotSeries::Style::Line ? " stroke-dasharray=\"6 3\"" : "") << "/>\n";
    svg << "<text x=\"" << num(px + 28) << "\" y=\"" << num(py) << "\">" << escapeXml(s.label) << "</text>\n";
    py += 17;
  }
  svg << "</g>\n";
}

}  // namespace

void PlotSeries::add(double low, double high, double value, double valueLow, double valueHigh) {
  xLow.push_back(low);
  xHigh.push_back(high);
  y.push_back(value);
  yLow.push_back(valueLow);
  yHigh.push_back(valueHigh);
}

std::string toSVG(const Plot& plot) {
  std::vector<double> xs, ys;
  for (const PlotSeries& s : plot.series)
    for (std::size_t i = 0; i < s.y.size(); ++i) {
      if (!std::isfinite(s.y[i])) continue;
      xs.push_back(s.xLow[i]);
      xs.push_back(s.xHigh[i]);
      ys.push_back(s.y[i]);
      ys.push_back(s.yLow[i]);
      ys.push_back(s.yHigh[i]);
    }
  const auto [x0, x1] = rangeOf(xs, plot.logX, 0);
  // The default limits, both 0, select the range of the data. x gets no padding, so the outer bins
  // touch the frame.
  const auto [y0, y1] = plot.yMin < plot.yMax ? std::pair{plot.yMin, plot.yMax} : rangeOf(ys, plot.logY, 0.08);
  const Scale x(x0, x1, plot.logX, kLeft, kLeft + kInnerWidth);
  // The page ends are swapped, bottom first, since SVG counts y downwards.
  const Scale y(y0, y1, plot.logY, kTop + kInnerHeight, kTop);

  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(kWidth) << "\" height=\"" << num(kHeight)
      << "\" viewBox=\"0 0 " << num(kWidth) << " " << num(kHeight) << "\" font-family=\"sans-serif\">\n"
      << "<title>" << escapeXml(plot.title) << "</title>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#FAFAFA\"/>\n";
  drawAxes(svg, plot, x, y);
  // The inner viewBox equals its own place and size, so coordinates stay unchanged while whatever
  // leaves the frame is cut off.
  svg << "<svg x=\"" << num(kLeft) << "\" y=\"" << num(kTop) << "\" width=\"" << num(kInnerWidth) << "\" height=\""
      << num(kInnerHeight) << "\" viewBox=\"" << num(kLeft) << " " << num(kTop) << " " << num(kInnerWidth) << " "
      << num(kInnerHeight) << "\" overflow=\"hidden\">\n";
  for (const PlotSeries& s : plot.series) drawSeries(svg, s, x, y);
  svg << "</svg>\n";
  drawLegend(svg, plot);
  svg << "</svg>\n";
  return svg.str();
}

// Until the rename, `path` keeps its former content. Calls running at the same time need different
// paths, as the partial name depends on the path alone.
void writeFile(const std::string& text, const std::string& path) {
  const std::string partial = path + ".part";
  const auto fail = [&]() {
    // Copied first, because std::remove may change errno.
    const std::string reason = std::strerror(errno);
    std::remove(partial.c_str());
    throw std::runtime_error("cannot write " + path + ": " + reason);
  };
  errno = 0;
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    if (!file) fail();
    file << text;
    // Closing flushes the buffer, so a full disk may show up only here; the check has to follow
    // it.
    file.close();
    if (!file) fail();
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) fail();
}

void writeSVG(const Plot& plot, const std::string& path) { writeFile(toSVG(plot), path); }

}  // namespace OrvexApp
