#ifndef ORVEX_CRITERIA_H
#define ORVEX_CRITERIA_H

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "Orvex/IHit.h"

// Thread safety: every criterion here holds only its cut values, set in the
// constructor; all its methods are const and keep no state, so one criterion
// object may be used from several threads at once. A criterion written for
// this interface must keep that rule (areCompatible, innerHitWindow(s) and
// keepPossiblePartners may be called concurrently from several segment
// builders). HitPoint is a plain value.

namespace Orvex {

/// A closed interval [min, max]; the default is the whole real line.
struct Interval {
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  bool contains(double value) const { return value >= min && value <= max; }
};

/// The extent of the candidate inner hits a window is asked for (the hits of
/// one inner sector): transverse radius sqrt(x^2 + y^2) and z of their
/// positions, in mm. A criterion may use it to turn a cut that links r and z
/// into a range of one of them.
struct HitRegion {
  Interval r;
  Interval z;
};

/// The inner hits a two-hit criterion can possibly accept for one outer hit,
/// as ranges of the inner hit's position and direction. Every field on its
/// own restricts; the default restricts nothing. Angles in radians, lengths
/// in mm.
///
/// The window is a promise only in one direction: every real inner hit that
/// areCompatible(outer, inner) accepts lies inside it. It may be larger than
/// the accepted set (the segment builder still calls areCompatible for every
/// hit inside). Outside its scope, and always tested with areCompatible by
/// the builder: virtual inner hits (the interaction point), hits with a
/// coordinate that is not a finite number, and, when the window restricts
/// the direction, hits whose direction polar angle lies outside [0, pi].
/// The direction (getPhi, getTheta) of the hits is read only when a window
/// restricts it.
struct InnerHitWindow {
  static constexpr double kAnyAngle = std::numeric_limits<double>::infinity();

  /// Half-width of the azimuth of the inner hit's position, atan2(y, x),
  /// around that of the outer hit's position (difference taken in [-pi, pi]).
  /// pi or more: any azimuth.
  double maxDeltaPhi = kAnyAngle;
  /// Least |difference| of those azimuths (the window is then two ranges of
  /// azimuth, one on each side of the outer hit's); 0: none.
  double minDeltaPhi = 0.0;
  /// Transverse radius and z of the inner hit's position.
  Interval r;
  Interval z;
  /// Half-width of the inner hit's direction azimuth getPhi() around the
  /// outer hit's getPhi() (difference taken in [-pi, pi]); pi or more: any.
  double maxDeltaDirectionPhi = kAnyAngle;
  /// The inner hit's direction polar angle getTheta().
  Interval directionTheta;

  /// Narrows this window to what both windows allow (a bound that is not a number restricts nothing).
  void intersect(const InnerHitWindow& other);
  /// Whether the window restricts anything at all.
  bool restricts() const;
  /// Whether no position lies inside (an empty interval of r or z, or of the azimuth difference).
  bool empty() const;
};

/// A union of a few windows: every real inner hit a criterion accepts lies
/// inside at least one of them (the promise of InnerHitWindow, for the
/// union). The default is one window that restricts nothing; no window at
/// all means that no real inner hit in the scope of the windows is accepted.
struct InnerHitWindows {
  static constexpr std::size_t kCapacity = 8;
  std::array<InnerHitWindow, kCapacity> windows{};
  std::size_t size = 1;

  /// An empty union, to be filled with add.
  static InnerHitWindows none();
  /// Adds a window (an empty one is left out); a union already full becomes one window, the hull of all.
  void add(const InnerHitWindow& window);
  /// The smallest single window that holds every window of the union.
  InnerHitWindow hull() const;
  /// Narrows the union to what both unions allow: the pairwise intersections
  /// (the hull of `other` when they would be more than kCapacity).
  void intersect(const InnerHitWindows& other);
  /// Whether the union restricts anything (it is not one window that restricts nothing).
  bool restricts() const { return size != 1 || windows[0].restricts(); }
};

/// A hit's position as the segment builder keeps it for the criteria's
/// pre-tests (ITwoHitCriterion::keepPossiblePartners): the hit's coordinates
/// as doubles and its transverse radius sqrt(x^2 + y^2), in mm.
struct HitPoint {
  double x = 0.0, y = 0.0, z = 0.0, r = 0.0;
  bool isVirtual = false;
  static HitPoint of(const IHit& hit);
};

/// A test on a two-hit segment (outer hit first) that a track coming from
/// the interaction point passes. The cut values are set by the caller.
class ITwoHitCriterion {
public:
  virtual bool areCompatible(const IHit& outer, const IHit& inner) const = 0;
  /// The name and cut values, for printouts.
  virtual std::string describe() const = 0;
  /// The window of inner hits in `innerRegion` that areCompatible(outer, .)
  /// can possibly accept (see InnerHitWindow: it must contain every real
  /// inner hit of the region that is accepted; larger is allowed, smaller
  /// loses segments). The segment builder asks it once per outer hit and
  /// inner sector, and looks only at the inner hits inside the intersection
  /// of all its criteria's windows. The default restricts nothing, which is
  /// always correct and makes the builder test every hit of the sector.
  virtual InnerHitWindow innerHitWindow(const IHit& outer, const HitRegion& innerRegion) const;
  /// The same promise as a union of windows, for cuts whose accepted inner
  /// hits lie in separate places; the segment builder asks this one. The
  /// default is the single window of innerHitWindow.
  virtual InnerHitWindows innerHitWindows(const IHit& outer, const HitRegion& innerRegion) const;
  /// Whether the window costs as much as testing a few tens of pairs: the
  /// segment builder then asks it only where the inner layer holds more hits.
  virtual bool hasCostlyWindow() const { return false; }
  /// A cheap test of many pairs at once, made before areCompatible: removes
  /// from `candidates` (positions in `inner`) only inner hits that
  /// areCompatible(outer, .) rejects, and keeps the order of the rest. It
  /// may keep hits that areCompatible rejects; it must never remove one
  /// that it accepts. The default keeps them all.
  virtual void keepPossiblePartners(const HitPoint& /*outer*/, const HitPoint* /*inner*/,
                                    std::vector<std::size_t>& /*candidates*/) const {}
  /// Whether keepPossiblePartners removes anything at all (the builder calls it only then).
  virtual bool hasPreTest() const { return false; }
  virtual ~ITwoHitCriterion() = default;
};

/// What a three-hit criterion computes once per two-hit segment for its
/// quick test (IThreeHitCriterion::summarise), including what the test needs
/// of the segment's hits; only that criterion reads it.
struct SegmentSummary {
  std::array<double, 9> values{};
};

/// A test on two segments that share their middle hit: outer, middle, inner.
class IThreeHitCriterion {
public:
  virtual bool areCompatible(const IHit& outer, const IHit& middle, const IHit& inner) const = 0;
  virtual std::string describe() const = 0;
  /// Optional quick test, for an automaton that tests each segment against
  /// many: when summarises() holds, the automaton makes summarise(outer,
  /// inner) once per two-hit segment and asks mayBeCompatible, with the
  /// summaries of the segments (outer, middle) and (middle, inner), before
  /// areCompatible. The quick test reads the two summaries only, no hit.
  /// mayBeCompatible is a one-way promise: false only where areCompatible is
  /// false. The defaults summarise nothing and promise nothing.
  virtual bool summarises() const { return false; }
  virtual SegmentSummary summarise(const IHit& /*outer*/, const IHit& /*inner*/) const { return {}; }
  virtual bool mayBeCompatible(const SegmentSummary& /*outerSegment*/, const SegmentSummary& /*innerSegment*/) const {
    return true;
  }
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
  /// The range of inner-hit radii that the cut allows over the z range of
  /// the region: |z_i r_o / z_o - r_i| <= maxDeviation |z_o - z_i| r_o / |z_o|.
  InnerHitWindow innerHitWindow(const IHit& outer, const HitRegion& innerRegion) const override;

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
  /// maxDeltaPhi around the outer hit's azimuth (a virtual outer hit: any).
  InnerHitWindow innerHitWindow(const IHit& outer, const HitRegion& innerRegion) const override;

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
  /// The directions within maxAngle of the outer hit's direction: polar
  /// angle within +-maxAngle, and the azimuth range that the nearest polar
  /// angle to a pole still allows (any azimuth when the range reaches a pole).
  InnerHitWindow innerHitWindow(const IHit& outer, const HitRegion& innerRegion) const override;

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
