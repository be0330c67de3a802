#ifndef GEAR_BFIELD_H
#define GEAR_BFIELD_H

#include "gear/Vector3D.h"

namespace gear {

/// The magnetic field of the detector, in tesla. The toy detector's field is
/// a uniform solenoid field, so at() gives the same vector everywhere.
///
/// Thread safety: a plain value without setters; may be read from several
/// threads at once.
class BField {
public:
  explicit BField(const Vector3D& field) : _field(field) {}
  /// The field vector (tesla) at `position` (mm).
  Vector3D at(const Vector3D& position) const {
    (void)position;
    return _field;
  }

private:
  Vector3D _field;
};

}  // namespace gear

#endif
