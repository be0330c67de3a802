#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ced_picture.h"

namespace ced {

namespace {

const double kPanel = 460.0;  // side of a view, in pixels
const double kMargin = 50.0;  // around and between the views
const double kLegendX = 2 * kPanel + 3 * kMargin + 10.0;
const double kWidth = kLegendX + 330.0;

struct Point {
  double u, v;
};

bool finite(float a) { return std::isfinite(a); }

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string colour(unsigned color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", color & 0xFFFFFFu);
  return text;
}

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

  void include(const Point& p) {
    _uMin = std::min(_uMin, p.u);
    _uMax = std::max(_uMax, p.u);
    _vMin = std::min(_vMin, p.v);
    _vMax = std::max(_vMax, p.v);
  }

  /// Fixes the scales once every point has been included.
  void settle() {
    if (_uMin > _uMax) _uMin = -1, _uMax = 1, _vMin = -1, _vMax = 1;  // nothing drawn
    if (_uMax - _uMin < 1e-6) _uMin -= 1, _uMax += 1;
    if (_vMax - _vMin < 1e-6) _vMin -= 1, _vMax += 1;
    const double pad = 0.05;
    const double du = _uMax - _uMin, dv = _vMax - _vMin;
    _uMin -= pad * du, _uMax += pad * du, _vMin -= pad * dv, _vMax += pad * dv;
    _uScale = kPanel / (_uMax - _uMin);
    _vScale = kPanel / (_vMax - _vMin);
    if (_sameScale) {
      const double s = std::min(_uScale, _vScale);
      // centre the smaller extent
      const double uMid = 0.5 * (_uMin + _uMax), vMid = 0.5 * (_vMin + _vMax);
      _uMin = uMid - 0.5 * kPanel / s, _uMax = uMid + 0.5 * kPanel / s;
      _vMin = vMid - 0.5 * kPanel / s, _vMax = vMid + 0.5 * kPanel / s;
      _uScale = _vScale = s;
    }
  }

  double pageU(double u) const { return _left + (u - _uMin) * _uScale; }
  double pageV(double v) const { return kMargin + kPanel - (v - _vMin) * _vScale; }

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
        << "\" text-anchor=\"middle\" font-size=\"14\">" << _uName << "</text>\n";
    svg << "<text x=\"" << number(_left - 30) << "\" y=\"" << number(kMargin + kPanel / 2)
        << "\" text-anchor=\"middle\" font-size=\"14\">" << _vName << "</text>\n";
    svg << "<text x=\"" << number(_left) << "\" y=\"" << number(kMargin + kPanel + 16) << "\" font-size=\"11\">"
        << number(_uMin) << "</text>\n";
    svg << "<text x=\"" << number(_left + kPanel) << "\" y=\"" << number(kMargin + kPanel + 16)
        << "\" text-anchor=\"end\" font-size=\"11\">" << number(_uMax) << "</text>\n";
    svg << "<text x=\"" << number(_left - 4) << "\" y=\"" << number(kMargin + kPanel)
        << "\" text-anchor=\"end\" font-size=\"11\">" << number(_vMin) << "</text>\n";
    svg << "<text x=\"" << number(_left - 4) << "\" y=\"" << number(kMargin + 10)
        << "\" text-anchor=\"end\" font-size=\"11\">" << number(_vMax) << "</text>\n";
  }

private:
  std::string _name, _uName, _vName;
  bool _sameScale;
  double _left;
  Point (*_project)(float, float, float);
  double _uMin = 1e300, _uMax = -1e300, _vMin = 1e300, _vMax = -1e300;
  double _uScale = 1, _vScale = 1;
};

Point projectXY(float x, float y, float) { return {x, y}; }
Point projectRZ(float x, float y, float z) { return {z, std::hypot(static_cast<double>(x), static_cast<double>(y))}; }

bool drawable(const Hit& h) { return finite(h.x) && finite(h.y) && finite(h.z); }
bool drawable(const Line& l) {
  return finite(l.x0) && finite(l.y0) && finite(l.z0) && finite(l.x1) && finite(l.y1) && finite(l.z1);
}

}  // namespace

std::string toSVG(const Drawing& drawing, const std::vector<LegendEntry>& legend, const std::string& title) {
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
  for (const Hit& h : drawing.hits()) skipped += drawable(h) ? 0 : 1;
  for (const Line& l : drawing.lines()) skipped += drawable(l) ? 0 : 1;

  const double height = std::max(kPanel + 2 * kMargin + 30, 90.0 + 24.0 * static_cast<double>(legend.size()));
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
    svg << "</g>\n";
  }

  svg << "<g class=\"legend\">\n";
  double y = kMargin;
  // The title is broken after each ", " so that a long one stays inside the picture.
  std::string::size_type start = 0;
  while (start < title.size()) {
    const std::string::size_type comma = title.find(", ", start);
    const std::string line = title.substr(start, comma == std::string::npos ? std::string::npos : comma - start + 1);
    svg << "<text x=\"" << number(kLegendX) << "\" y=\"" << number(y) << "\" font-size=\"14\">" << escaped(line)
        << "</text>\n";
    y += 18;
    start = comma == std::string::npos ? title.size() : comma + 2;
  }
  y += 6;
  for (const LegendEntry& entry : legend) {
    svg << "<line x1=\"" << number(kLegendX) << "\" y1=\"" << number(y - 5) << "\" x2=\"" << number(kLegendX + 40)
        << "\" y2=\"" << number(y - 5) << "\" stroke=\"" << colour(entry.color) << "\" stroke-width=\""
        << number(strokeWidth(entry.width)) << "\" stroke-linecap=\"round\"/>\n";
    svg << "<text x=\"" << number(kLegendX + 52) << "\" y=\"" << number(y) << "\" font-size=\"13\">"
        << escaped(entry.label) << "</text>\n";
    y += 24;
  }
  svg << "<text x=\"" << number(kLegendX) << "\" y=\"" << number(y + 10) << "\" font-size=\"11\" fill=\"#555555\">"
      << drawing.hits().size() << " hits, " << drawing.lines().size() << " lines";
  if (skipped) svg << ", " << skipped << " not drawn (coordinate not finite)";
  svg << "</text>\n</g>\n</svg>\n";
  return svg.str();
}

void writeSVG(const Drawing& drawing, const std::string& path, const std::vector<LegendEntry>& legend,
              const std::string& title) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file << toSVG(drawing, legend, title);
  file.flush();
  if (!file) throw std::runtime_error("ced::writeSVG: cannot write the picture to " + path);
}

}  // namespace ced
