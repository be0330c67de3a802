#ifndef CED_PICTURE_H
#define CED_PICTURE_H

#include <string>
#include <vector>

/// What the CED calls of ced_cli.h have drawn, and a picture of it.
namespace ced {

struct Hit {
  float x, y, z;
  unsigned type, size, color;
};

struct Line {
  float x0, y0, z0, x1, y1, z1;
  unsigned type, width, color, id;
};

/// The primitives drawn since the last ced_new_event, in the order of the calls.
class Drawing {
public:
  const std::vector<Hit>& hits() const { return _hits; }
  const std::vector<Line>& lines() const { return _lines; }
  void add(const Hit& hit) { _hits.push_back(hit); }
  void add(const Line& line) { _lines.push_back(line); }
  void clear();
  /// Number of ced_send_event calls since the last ced_new_event.
  unsigned sentEvents() const { return _sent; }
  void markSent() { ++_sent; }

private:
  std::vector<Hit> _hits;
  std::vector<Line> _lines;
  unsigned _sent = 0;
};

/// The process's recording, filled by ced_hit and ced_line_ID.
Drawing& recording();

/// One row of a picture's legend: a stroke of this colour and width, and its label.
struct LegendEntry {
  std::string label;
  unsigned color;
  unsigned width;
};

/// The drawing as an SVG document with two views side by side, x-y (looking
/// along the beam) and r-z (r the distance from the beam line), each scaled to
/// its content; hits as dots, lines in their colours and widths; then the
/// legend rows. Primitives with a coordinate that is not finite are left out
/// of the picture (and counted in its caption). Colours are taken modulo 2^24.
std::string toSVG(const Drawing& drawing, const std::vector<LegendEntry>& legend = {}, const std::string& title = "");

/// Writes toSVG to `path`; throws std::runtime_error naming the path when the
/// file cannot be written.
void writeSVG(const Drawing& drawing, const std::string& path, const std::vector<LegendEntry>& legend = {},
              const std::string& title = "");

}  // namespace ced

#endif
