#ifndef ZUNIMPL_MINIVECTOR_H
#define ZUNIMPL_MINIVECTOR_H

#include "EVENT/TrackerHit.h"
#include "Orvex/IHit.h"
#include "Orvex/ISectorSystem.h"
#include "ZUNImpl/SectorSystemVXD.h"

namespace OrvexMarlin {

/// Two vertex-detector hits joined into a short track stub: HitVec[0] is the
/// outer hit, HitVec[1] the inner one. Its direction points from the inner to
/// the outer hit; its position is the inner hit's.
///
/// The hits are not owned and must outlive the mini-vector. Its Orvex::IHit
/// fields are not filled: the track finder sees a mini-vector only through a
/// MiniVectorHit01.
///
/// Threads: a plain value over hits it does not own; may be read by several
/// threads, changed by one.
class MiniVector : public Orvex::IHit {
public:
  EVENT::TrackerHitVec HitVec;

  MiniVector(EVENT::TrackerHit* outer, EVENT::TrackerHit* inner);
  /// `hitPair` holds the outer hit, then the inner hit. Throws
  /// std::invalid_argument when it does not hold exactly two hits.
  explicit MiniVector(EVENT::TrackerHitVec hitPair);

  const EVENT::TrackerHitVec& getTrackerHitVec() const { return HitVec; }

  /// A new array (x, y, z) with the inner hit's position; the caller delete[]s it.
  double* getPosition() const;
  /// A new array with the direction vector outer - inner; the caller delete[]s it.
  double* getXYZ() const;

  /// Azimuth of the direction, in (-pi, pi].
  double getPhi() const;
  /// Polar angle of the direction, in [0, pi].
  double getTheta() const;

  /// The angle (radians, in [0, pi]) between this direction and that of
  /// `MinVec2`. Writes one line with the scalar product and both lengths to
  /// standard output on every call. A mini-vector of zero length gives NaN.
  double get3DAngleMV(MiniVector* MinVec2) const;

  /// Null: no constructor of a bare mini-vector sets a sector system.
  const Orvex::ISectorSystem* getSectorSystem() const override;

protected:
  const SectorSystemVXD* _sectorSystemVXD = nullptr;
};

}  // namespace OrvexMarlin

#endif
