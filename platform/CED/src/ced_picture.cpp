/*
 * Turns a recorded Drawing into a self-contained SVG text and, on request, puts it on disk. toSVG
 * walks the primitives twice: the first pass feeds projected points to each View to find its
 * extent, View::settle then fixes the scales, and the second pass converts the same points to page
 * pixels. The legend text is wrapped before anything is written, because the page height in the
 * SVG header depends on the number of lines. writeSVG streams the result into a neighbour file and
 * renames it. Nothing is kept between calls.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ced_picture.h"

namespace ced {

namespace {

const double kPanel = 460.0;  // side of a view, in pixels
const double kMargin = 60.0;  // around and between the views
// The legend column starts at 2*460 + 3*60 + 10 = 1110, which makes the page 1440 pixels wide.
const double kLegendX = 2 * kPanel + 3 * kMargin + 10.0;
const double kWidth = kLegendX + 330.0;

// A projected point in the units of the drawing, with u to the right and v upwards; only
// View::pageU and View::pageV turn it into pixels.
struct Point {
  double u, v;
};

bool finite(float a) { return std::isfinite(a); }

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The mask keeps the text at '#' plus six digits, which with the terminator fills the 8 bytes
// exactly: 0x1FF0000 gives #FF0000.
std::string colour(unsigned color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", color & 0xFFFFFFu);
  return text;
}

// Works on one input character at a time, so the '&' of an entity just appended is not escaped
// again.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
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
      default:
        out += c;
    }
  }
  return out;
}

/// About five round values (1, 2 or 5 times a power of ten apart) inside [lo, hi].
std::vector<double> roundValues(double lo, double hi) {
  // Needs hi > lo, as the logarithm of a zero width gives no usable step. For -55 to 55, raw is 22
  // and power 10; 10 and 20 are too small, so the step is 50 and the values are -50, 0 and 50.
  const double raw = (hi - lo) / 5;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // Stays in force when raw lies above 5 * power: raw 7 has power 1 and gets step 10.
  double step = 10 * power;
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  std::vector<double> values;
  // Each value is a multiple of the step, not a running sum, so rounding errors do not build up.
  // The test for zero replaces -0.0, which ceil returns for lo / step between -1 and 0 and which
  // tickLabel would print as "-0".
  for (double k = std::ceil(lo / step); k * step <= hi; k += 1) values.push_back(k * step == 0 ? 0.0 : k * step);
  return values;
}

std::string tickLabel(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

/// Breaks a text into lines of at most `maxChars` characters at spaces (a
/// longer word stays whole on its own line).
std::vector<std::string> wrapped(const std::string& text, std::size_t maxChars) {
  // Reading by words collapses runs of white space, and a blank text yields no line at all; toSVG
  // allows for that case in its legend rows. Lengths are counted in bytes, so a non-ASCII UTF-8
  // character counts more than once.
  std::vector<std::string> lines;
  std::string line;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    // The 1 is the joining space: with maxChars 10, "hello world" needs 11 and is split. The test
    // for an empty line stops an overlong first word from pushing a blank line before it.
    if (!line.empty() && line.size() + 1 + word.size() > maxChars) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Room for text in the legend column, at about 0.6 em per character of a sans-serif font.
std::size_t charsThatFit(double width, double fontSize) { return std::size_t(width / (0.6 * fontSize)); }

// The lower clamp keeps a primitive of width or size 0 visible, and the upper one limits strokes
// to 28 pixels and dot radii to 18.
double strokeWidth(unsigned width) { return 0.7 * static_cast<double>(std::clamp(width, 1u, 40u)); }
double dotRadius(unsigned size) { return 0.9 * static_cast<double>(std::clamp(size, 1u, 20u)); }

/// One view: how a 3D point is projected, and where the view sits on the page.
class View {
public:
  View(std::string name, std::string uName, std::string vName, bool sameScale, double left,
       Point (*projection)(float, float, float))
      : _name(std::move(name)),
        _uName(std::move(uName)),
        _vName(std::move(vName)),
        _sameScale(sameScale),
        _left(left),
        _project(projection) {}

  Point project(float x, float y, float z) const { return _project(x, y, z); }

  // Keeps just the extent, so every point must be included before settle, and the drawing has to
  // be walked again to be drawn.
  void include(const Point& p) {
    _uMin = std::min(_uMin, p.u);
    _uMax = std::max(_uMax, p.u);
    _vMin = std::min(_vMin, p.v);
    _vMax = std::max(_vMax, p.v);
  }

  /// Fixes the scales once every point has been included.
  void settle() {
    if (_uMin > _uMax) _uMin = -1, _uMax = 1, _vMin = -1, _vMax = 1;  // nothing drawn
    // A single point, or points sharing a coordinate, would give a zero extent and a division by
    // zero in the scale; a lone hit at u = 30 gets the range 29 to 31.
    if (_uMax - _uMin < 1e-6) _uMin -= 1, _uMax += 1;
    if (_vMax - _vMin < 1e-6) _vMin -= 1, _vMax += 1;
    const double pad = 0.05;
    const double du = _uMax - _uMin, dv = _vMax - _vMin;
    // A 5% border on each side keeps points off the frame: 0 to 100 becomes -5 to 105, at 460 /
    // 110 = 4.18 pixels per unit.
    _uMin -= pad * du, _uMax += pad * du, _vMin -= pad * dv, _vMax += pad * dv;
    _uScale = kPanel / (_uMax - _uMin);
    _vScale = kPanel / (_vMax - _vMin);
    if (_sameScale) {
      // The smaller scale is the one at which both extents fit. With extents 110 by 55 the scales
      // are 4.18 and 8.36; 4.18 is used for both, and the v window grows to 110 around its middle.
      const double s = std::min(_uScale, _vScale);
      // centre the smaller extent
      const double uMid = 0.5 * (_uMin + _uMax), vMid = 0.5 * (_vMin + _vMax);
      _uMin = uMid - 0.5 * kPanel / s, _uMax = uMid + 0.5 * kPanel / s;
      _vMin = vMid - 0.5 * kPanel / s, _vMax = vMid + 0.5 * kPanel / s;
      _uScale = _vScale = s;
    }
  }

  double pageU(double u) const { return _left + (u - _uMin) * _uScale; }
  // SVG's y axis runs downwards, so v is flipped: _vMin lands on the bottom edge at 520 and _vMax
  // on the top edge at 60.
  double pageV(double v) const { return kMargin + kPanel - (v - _vMin) * _vScale; }

  // Opens the view's group but leaves it open; toSVG adds the primitives and then writes the
  // closing tag. Call it after settle, since the axes and ticks use the final scales.
  void frame(std::ostream& svg) const {
    svg << "<g class=\"view\" id=\"view-" << _name << "\">\n";
    svg << "<rect x=\"" << number(_left) << "\" y=\"" << number(kMargin) << "\" width=\"" << number(kPanel)
        << "\" height=\"" << number(kPanel) << "\" fill=\"#FFFFFF\" stroke=\"#444444\"/>\n";
    // the axes through 0, where they fall inside the view
    if (_uMin < 0 && _uMax > 0)
      svg << "<line x1=\"" << number(pageU(0)) << "\" y1=\"" << number(kMargin) << "\" x2=\"" << number(pageU(0))
          << "\" y2=\"" << number(kMargin + kPanel) << "\" stroke=\"#BBBBBB\" stroke-dasharray=\"4 4\"/>\n";
    if (_vMin < 0 && _vMax > 0)
      svg << "<line x1=\"" << number(_left) << "\" y1=\"" << number(pageV(0)) << "\" x2=\"" << number(_left + kPanel)
          << "\" y2=\"" << number(pageV(0)) << "\" stroke=\"#BBBBBB\" stroke-dasharray=\"4 4\"/>\n";
    svg << "<text x=\"" << number(_left + kPanel / 2) << "\" y=\"" << number(kMargin - 12)
        << "\" text-anchor=\"middle\" font-size=\"16\">" << _name << " view</text>\n";
    svg << "<text x=\"" << number(_left + kPanel / 2) << "\" y=\"" << number(kMargin + kPanel + 36)
        << "\" text-anchor=\"middle\" font-size=\"14\">" << _uName << " [mm]</text>\n";
    svg << "<text x=\"" << number(_left - 44) << "\" y=\"" << number(kMargin + kPanel / 2)
        << "\" text-anchor=\"middle\" font-size=\"14\" transform=\"rotate(-90 " << number(_left - 44) << " "
        << number(kMargin + kPanel / 2) << ")\">" << _vName << " [mm]</text>\n";
    ticks(svg);
  }

private:
  /// Tick marks and values at round numbers along the bottom and left edges.
  void ticks(std::ostream& svg) const {
    // The tick lines inherit the group's stroke; the labels switch it off so that their digits are
    // not outlined.
    svg << "<g class=\"ticks\" font-size=\"11\" stroke=\"#444444\">\n";
    for (double u : roundValues(_uMin, _uMax)) {
      const double x = pageU(u);
      svg << "<line x1=\"" << number(x) << "\" y1=\"" << number(kMargin + kPanel) << "\" x2=\"" << number(x)
          << "\" y2=\"" << number(kMargin + kPanel + 5) << "\"/>\n";
      svg << "<text x=\"" << number(x) << "\" y=\"" << number(kMargin + kPanel + 17)
          << "\" text-anchor=\"middle\" stroke=\"none\">" << tickLabel(u) << "</text>\n";
    }
    for (double v : roundValues(_vMin, _vMax)) {
      const double y = pageV(v);
      svg << "<line x1=\"" << number(_left - 5) << "\" y1=\"" << number(y) << "\" x2=\"" << number(_left) << "\" y2=\""
          << number(y) << "\"/>\n";
      svg << "<text x=\"" << number(_left - 7) << "\" y=\"" << number(y + 4)
          << "\" text-anchor=\"end\" stroke=\"none\">" << tickLabel(v) << "</text>\n";
    }
    svg << "</g>\n";
  }

  std::string _name, _uName, _vName;
  bool _sameScale;
  double _left;
  Point (*_project)(float, float, float);
  // The limits start inverted, so the first included point sets both ends and settle can recognise
  // an empty view by _uMin > _uMax.
  double _uMin = 1e300, _uMax = -1e300, _vMin = 1e300, _vMax = -1e300;
  double _uScale = 1, _vScale = 1;
};

Point projectXY(float x, float y, float) { return {x, y}; }
// r has no sign, and only the ends of a line are projected: a line from (-10, 0, 0) to (10, 0, 20)
// has r = 10 at both ends and is drawn level at 10, although it crosses the beam line.
Point projectRZ(float x, float y, float z) { return {z, std::hypot(static_cast<double>(x), static_cast<double>(y))}; }

// The extent pass, the drawing pass and the skipped count must share this test; a non-finite
// coordinate let into the extent would spoil the scale of the whole view.
bool drawable(const Hit& h) { return finite(h.x) && finite(h.y) && finite(h.z); }
bool drawable(const Line& l) {
  return finite(l.x0) && finite(l.y0) && finite(l.z0) && finite(l.x1) && finite(l.y1) && finite(l.z1);
}

}  // namespace

std::string toSVG(const Drawing& drawing, const std::vector<LegendEntry>& legend, const std::string& title) {
  // The x-y view uses one scale for both axes, so circles stay round; r-z stretches each axis
  // separately. The second view starts at 2*60 + 460 = 580, one margin after the first ends.
  View views[] = {View("x-y", "x", "y", true, kMargin, projectXY),
                  View("r-z", "z", "r", false, 2 * kMargin + kPanel, projectRZ)};
  std::size_t skipped = 0;
  for (View& view : views) {
    for (const Hit& h : drawing.hits())
      if (drawable(h)) view.include(view.project(h.x, h.y, h.z));
    for (const Line& l : drawing.lines())
      if (drawable(l)) {
        view.include(view.project(l.x0, l.y0, l.z0));
        view.include(view.project(l.x1, l.y1, l.z1));
      }
    view.settle();
  }
  // Counted outside the loop over the views, so that a primitive is not counted once per view.
  for (const Hit& h : drawing.hits()) skipped += drawable(h) ? 0 : 1;
  for (const Line& l : drawing.lines()) skipped += drawable(l) ? 0 : 1;

  // The legend column: the title and each label broken into lines that fit.
  const double room = kWidth - kLegendX - 10;
  // The room is 1440 - 1110 - 10 = 320 pixels, which gives 38 characters per title line and, after
  // the 52 pixels for the mark, 34 per label line.
  const std::vector<std::string> titleLines = wrapped(title, charsThatFit(room, 14));
  std::vector<std::vector<std::string>> labelLines;
  // This sum repeats the steps of y in the legend code below (18 per title line, 6, then 17 per
  // label line and 7 per row), with 30 left for the caption. Change both together, or a long
  // legend runs off the page.
  double legendHeight = kMargin + 18.0 * static_cast<double>(titleLines.size()) + 6 + 30;
  for (const LegendEntry& entry : legend) {
    labelLines.push_back(wrapped(entry.label, charsThatFit(room - 52, 13)));
    legendHeight += 17.0 * static_cast<double>(std::max<std::size_t>(labelLines.back().size(), 1)) + 7;
  }
  const double height = std::max(kPanel + 2 * kMargin + 30, legendHeight);
  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(kWidth) << "\" height=\"" << number(height)
      << "\" viewBox=\"0 0 " << number(kWidth) << " " << number(height) << "\" font-family=\"sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#F4F4F4\"/>\n";
  if (!title.empty()) svg << "<title>" << escaped(title) << "</title>\n";
  for (const View& view : views) {
    view.frame(svg);
    // lines first, hits on top of them
    for (const Line& l : drawing.lines()) {
      if (!drawable(l)) continue;
      const Point a = view.project(l.x0, l.y0, l.z0), b = view.project(l.x1, l.y1, l.z1);
      svg << "<line class=\"ced-line\" x1=\"" << number(view.pageU(a.u)) << "\" y1=\"" << number(view.pageV(a.v))
          << "\" x2=\"" << number(view.pageU(b.u)) << "\" y2=\"" << number(view.pageV(b.v)) << "\" stroke=\""
          << colour(l.color) << "\" stroke-width=\"" << number(strokeWidth(l.width))
          << "\" stroke-linecap=\"round\"/>\n";
    }
    for (const Hit& h : drawing.hits()) {
      if (!drawable(h)) continue;
      const Point p = view.project(h.x, h.y, h.z);
      svg << "<circle class=\"ced-hit\" cx=\"" << number(view.pageU(p.u)) << "\" cy=\"" << number(view.pageV(p.v))
          << "\" r=\"" << number(dotRadius(h.size)) << "\" fill=\"" << colour(h.color) << "\"/>\n";
    }
    // Closes the group that View::frame opened.
    svg << "</g>\n";
  }

  svg << "<g class=\"legend\">\n";
  double y = kMargin;
  for (const std::string& line : titleLines) {
    svg << "<text x=\"" << number(kLegendX) << "\" y=\"" << number(y) << "\" font-size=\"14\">" << escaped(line)
        << "</text>\n";
    y += 18;
  }
  y += 6;
  for (std::size_t i = 0; i < legend.size(); ++i) {
    // y is a text baseline; the mark sits 5 pixels above it, near mid-letter height, and the label
    // starts 12 pixels beyond a 40-pixel stroke.
    const LegendEntry& entry = legend[i];
    if (entry.mark == Mark::Dot)
      svg << "<circle cx=\"" << number(kLegendX + 20) << "\" cy=\"" << number(y - 5) << "\" r=\""
          << number(dotRadius(entry.width)) << "\" fill=\"" << colour(entry.color) << "\"/>\n";
    else
      svg << "<line x1=\"" << number(kLegendX) << "\" y1=\"" << number(y - 5) << "\" x2=\"" << number(kLegendX + 40)
          << "\" y2=\"" << number(y - 5) << "\" stroke=\"" << colour(entry.color) << "\" stroke-width=\""
          << number(strokeWidth(entry.width)) << "\" stroke-linecap=\"round\"/>\n";
    for (const std::string& line : labelLines[i]) {
      svg << "<text x=\"" << number(kLegendX + 52) << "\" y=\"" << number(y) << "\" font-size=\"13\">" << escaped(line)
          << "</text>\n";
      y += 17;
    }
    // A blank label has no line to advance y, so its row takes the full 17 + 7 = 24 here.
    y += labelLines[i].empty() ? 24 : 7;
  }
  // These totals include the primitives left out of the views.
  svg << "<text x=\"" << number(kLegendX) << "\" y=\"" << number(y + 10) << "\" font-size=\"11\" fill=\"#555555\">"
      << drawing.hits().size() << " hits, " << drawing.lines().size() << " lines";
  if (skipped) svg << ", " << skipped << " not drawn (coordinate not finite)";
  svg << "</text>\n</g>\n</svg>\n";
  return svg.str();
}

void writeSVG(const Drawing& drawing, const std::string& path, const std::vector<LegendEntry>& legend,
              const std::string& title) {
  // Written to a neighbour first and renamed, so that a failed write leaves no
  // truncated picture under the name asked for.
  const std::string partial = path + ".part";
  // The reason is read before std::remove, which may itself change errno. The lambda always
  // throws, so nothing after a call to it runs.
  const auto fail = [&]() {
    const std::string reason = std::strerror(errno);
    std::remove(partial.c_str());
    throw std::runtime_error("ced::writeSVG: cannot write the picture to " + path + ": " + reason);
  };
  // Clears any error left by earlier calls, so that it is not reported as the cause of a failure
  // here.
  errno = 0;
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    if (!file) fail();
    file << toSVG(drawing, legend, title);
    // Closing explicitly flushes the buffer while the stream state can still be tested; the
    // destructor would hide a failed last write, such as on a full disk, and the rename would
    // publish a truncated picture.
    file.close();
    if (!file) fail();
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) fail();
}

}  // namespace ced
