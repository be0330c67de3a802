#ifndef EVENT_TRACKERHITPLANE_H
#define EVENT_TRACKERHITPLANE_H

#include "EVENT/TrackerHit.h"

namespace EVENT {

/// A hit on a plane measured along two directions u and v.
///
/// Each direction is given as its polar angle theta and azimuth phi (radians),
/// so a unit vector (sin theta cos phi, sin theta sin phi, cos theta). dU and
/// dV are the resolutions (one standard deviation, mm) along u and v. A strip
/// hit (type bit ONE_DIMENSIONAL) measures u only; its v is the strip direction.
///
/// Thread safety: as TrackerHit.
class TrackerHitPlane : public TrackerHit {
public:
  /// {theta, phi} of the u direction.
  virtual const float* getU() const = 0;
  /// {theta, phi} of the v direction.
  virtual const float* getV() const = 0;
  virtual float getdU() const = 0;
  virtual float getdV() const = 0;
};

}  // namespace EVENT

#endif
