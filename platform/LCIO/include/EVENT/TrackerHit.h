#ifndef EVENT_TRACKERHIT_H
#define EVENT_TRACKERHIT_H

#include "EVENT/LCObject.h"

namespace EVENT {

/// A tracker hit: a position with its covariance, a cell identifier, type
/// bits and, for a composite space point, the hits it was made of.
///
/// Thread safety: the getters do not change the hit's values, but an
/// implementation may fill a cache in one without a lock (the planar hit
/// IMPL::TrackerHitPlaneImpl does in getCovMatrix()); share a hit between
/// threads only as its implementation allows.
class TrackerHit : public LCObject {
public:
  /// The low 32 bits of the cell identifier (a signed int, sign-extended by callers).
  virtual int getCellID0() const = 0;
  virtual int getCellID1() const = 0;
  /// x, y, z in mm.
  virtual const double* getPosition() const = 0;
  /// Position covariance packed as the lower triangle (xx, yx, yy, zx, zy, zz).
  virtual const FloatVec& getCovMatrix() const = 0;
  virtual float getEDep() const = 0;
  virtual float getEDepError() const = 0;
  virtual float getTime() const = 0;
  /// Type word; its bits are named by UTIL::ZUNTrkHitTypeBit.
  virtual int getType() const = 0;
  virtual int getQuality() const = 0;
  /// The objects this hit was made of (for a composite space point, its strip hits).
  virtual const LCObjectVec& getRawHits() const = 0;
};

using TrackerHitVec = std::vector<TrackerHit*>;

}  // namespace EVENT

#endif
