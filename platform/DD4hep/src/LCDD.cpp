/*
 * Keeps one process-wide uniform field, set to 3.5 T along z when getInstance() first runs, and
 * copies it out through handles that point at it.
 */
#include "DD4hep/LCDD.h"

namespace DD4hep {
namespace Geometry {

void OverlayedField::magneticField(const double* pos, double* field) const {
  (void)pos;  // uniform
  for (int i = 0; i < 3; ++i) field[i] = _data ? _data->field[i] : 0.0;
}

LCDD& LCDD::getInstance() {
  static LCDD instance;
  return instance;
}

LCDD::LCDD() { setUniformField(0.0, 0.0, 3.5 * tesla); }

void LCDD::setUniformField(double bx, double by, double bz) {
  _field.field[0] = bx;
  _field.field[1] = by;
  _field.field[2] = bz;
}

}  // namespace Geometry
}  // namespace DD4hep
