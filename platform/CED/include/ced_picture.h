#ifndef CED_PICTURE_H
#define CED_PICTURE_H

#include <string>
#include <vector>

/// What the CED calls of ced_cli.h have drawn, and a picture of it.
///
/// Threads: a Drawing is a plain value (not synchronised); each thread's
/// recording() is its own. toSVG and writeSVG keep no state and may run on
/// several threads at once.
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

/// The calling thread's recording, filled by ced_hit and ced_line_ID on that
/// thread (one per thread, so with one thread it is the process's recording).
Drawing& recording();

/// How a legend row shows its colour: a stroke like a line, or a dot like a hit.
enum class Mark { Line, Dot };

/// One row of a picture's legend: a stroke (or dot) of this colour and width
/// (line width or hit size), and its label.
struct LegendEntry {
  std::string label;
  unsigned color;
  unsigned width;
  Mark mark = Mark::Line;
};

/// The drawing as an SVG document with two views side by side, x-y (looking
/// along the beam) and r-z (r the distance from the beam line), each scaled to
/// its content, with ticks at round values and axes in mm (CED's unit); hits
/// as dots, lines in their colours and widths; then the title and the legend
/// rows, broken into lines that stay inside the picture. Primitives with a coordinate that is not finite are left out
/// of the picture (and counted in its caption). Colours are taken modulo 2^24.
std::string toSVG(const Drawing& drawing, const std::vector<LegendEntry>& legend = {}, const std::string& title = "");

/// Writes toSVG to `path` (through `path`.part, renamed when complete); throws
/// std::runtime_error naming the path and the system's reason when the file
/// cannot be written, and then leaves no partial file behind.
void writeSVG(const Drawing& drawing, const std::string& path, const std::vector<LegendEntry>& legend = {},
              const std::string& title = "");

}  // namespace ced

#endif
