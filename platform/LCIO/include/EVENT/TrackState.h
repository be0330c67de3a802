#ifndef EVENT_TRACKSTATE_H
#define EVENT_TRACKSTATE_H

#include "EVENT/LCObject.h"

namespace EVENT {

/// The helix of a track at one place, in the perigee convention: d0, phi0,
/// omega, z0, tanLambda relative to a reference point, with the lower
/// triangle of their 5x5 covariance in that parameter order (15 floats).
///
/// Thread safety: the getters only read; implementations allow several
/// threads to read a state at once while none changes it.
class TrackState : public LCObject {
public:
  static constexpr int AtOther = 0;
  static constexpr int AtIP = 1;
  static constexpr int AtFirstHit = 2;
  static constexpr int AtLastHit = 3;
  static constexpr int AtCalorimeter = 4;
  static constexpr int AtVertex = 5;
  static constexpr int LastLocation = AtVertex;

  virtual int getLocation() const = 0;
  virtual float getD0() const = 0;
  virtual float getPhi() const = 0;
  virtual float getOmega() const = 0;
  virtual float getZ0() const = 0;
  virtual float getTanLambda() const = 0;
  virtual const FloatVec& getCovMatrix() const = 0;
  /// x, y, z of the reference point (mm).
  virtual const float* getReferencePoint() const = 0;
};

using TrackStateVec = std::vector<TrackState*>;

}  // namespace EVENT

#endif
