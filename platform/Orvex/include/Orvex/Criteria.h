#ifndef ORVEX_CRITERIA_H
#define ORVEX_CRITERIA_H

#include <string>

#include "Orvex/IHit.h"

namespace Orvex {

/// A test on a two-hit segment (outer hit first) that a track coming from
/// the interaction point passes. The cut values are set by the caller.
class ITwoHitCriterion {
public:
  virtual bool areCompatible(const IHit& outer, const IHit& inner) const = 0;
  /// The name and cut values, for printouts.
  virtual std::string describe() const = 0;
  virtual ~ITwoHitCriterion() = default;
};

/// A test on two segments that share their middle hit: outer, middle, inner.
class IThreeHitCriterion {
public:
  virtual bool areCompatible(const IHit& outer, const IHit& middle, const IHit& inner) const = 0;
  virtual std::string describe() const = 0;
  virtual ~IThreeHitCriterion() = default;
};

/// r-z ratio: for a track from the interaction point, the slope dr/dz of the
/// segment equals the slope r/z of its outer hit seen from the origin. Accepts
/// when (dr/dz) / (r/z) lies within 1 +- maxDeviation. A segment with no
/// extent in z, or an outer hit at z = 0, is rejected. Meant for forward
/// layers, where z grows along the track.
class CritRZRatio : public ITwoHitCriterion {
public:
  explicit CritRZRatio(double maxDeviation);
  bool areCompatible(const IHit& outer, const IHit& inner) const override;
  std::string describe() const override;

private:
  double _maxDeviation;
};

/// Change of azimuth between the positions of two real hits, |dphi| <= maxDeltaPhi
/// (radians, dphi taken in [-pi, pi]). A virtual hit has no azimuth: segments
/// that end at one are accepted; a real hit on the beam axis is rejected.
class CritDeltaPhi : public ITwoHitCriterion {
public:
  explicit CritDeltaPhi(double maxDeltaPhi);
  bool areCompatible(const IHit& outer, const IHit& inner) const override;
  std::string describe() const override;

private:
  double _maxDeltaPhi;
  double _cosMaxDeltaPhi;
};

/// For mini-vector hits, which carry a direction (getPhi, getTheta): the
/// angle between the two directions is at most maxAngle (radians).
/// A virtual outer hit has no direction and is rejected. When the
/// inner hit is virtual (the interaction point), the outer hit's direction is
/// compared with the direction of its position from the origin instead.
class CritMiniVectorAngle : public ITwoHitCriterion {
public:
  explicit CritMiniVectorAngle(double maxAngle);
  bool areCompatible(const IHit& outer, const IHit& inner) const override;
  std::string describe() const override;

private:
  double _maxAngle;
  double _cosMaxAngle;
};

/// Change of direction: the 3D angle between the segments middle->outer and
/// inner->middle is at most maxAngle (radians). Two hits at one point give
/// no direction and are rejected.
class CritAngleChange : public IThreeHitCriterion {
public:
  explicit CritAngleChange(double maxAngle);
  bool areCompatible(const IHit& outer, const IHit& middle, const IHit& inner) const override;
  std::string describe() const override;

private:
  double _maxAngle;
  double _cosMaxAngle;
};

/// Change of the polar angle of the two segments, measured from their
/// transverse chord and their extent in z: |dtheta| <= maxChange (radians).
/// On a helix this angle is the same along the track.
class CritPolarAngleChange : public IThreeHitCriterion {
public:
  explicit CritPolarAngleChange(double maxChange);
  bool areCompatible(const IHit& outer, const IHit& middle, const IHit& inner) const override;
  std::string describe() const override;

private:
  double _maxChange;
  double _cosMaxChange;
};

/// Consistency with the interaction point: the circle through the three hits
/// in the transverse plane passes within maxDistance (mm) of the beam axis.
/// Three points on a straight line are judged by the distance of that line.
/// A virtual hit sits at the origin, so triplets with one pass trivially.
class CritIPCircleDistance : public IThreeHitCriterion {
public:
  explicit CritIPCircleDistance(double maxDistance);
  bool areCompatible(const IHit& outer, const IHit& middle, const IHit& inner) const override;
  std::string describe() const override;
  /// Distance of closest approach to the beam axis of the circle (or line)
  /// through the three points in the transverse plane.
  static double distanceToAxis(double x1, double y1, double x2, double y2, double x3, double y3);

private:
  double _maxDistance;
};

}  // namespace Orvex

#endif
