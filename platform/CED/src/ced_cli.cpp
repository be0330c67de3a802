#include "ced_cli.h"

#include "ced_picture.h"

namespace ced {

void Drawing::clear() {
  _hits.clear();
  _lines.clear();
  _sent = 0;
}

Drawing& recording() {
  // One recording per thread: threads drawing different events at once each
  // fill and read back their own drawing.
  thread_local Drawing drawing;
  return drawing;
}

}  // namespace ced

extern "C" {

void ced_new_event(void) { ced::recording().clear(); }

void ced_send_event(void) { ced::recording().markSent(); }

void ced_hit(float x, float y, float z, unsigned type, unsigned size, unsigned color) {
  ced::recording().add(ced::Hit{x, y, z, type, size, color});
}

void ced_line_ID(float x0, float y0, float z0, float x1, float y1, float z1, unsigned type, unsigned width,
                 unsigned color, unsigned id) {
  ced::recording().add(ced::Line{x0, y0, z0, x1, y1, z1, type, width, color, id});
}
}
