#ifndef ORVEX_HELIXCRITERIA_H
#define ORVEX_HELIXCRITERIA_H

// Criteria that judge two and three hits by their consistency with one helix
// that starts in the luminous region, with windows that follow from the hit
// resolution and from the multiple scattering expected at the momentum the
// hits themselves indicate (Highland's formula, the material of one layer).
// They hold from the lowest transverse momentum sought up to stiff tracks,
// where fixed angles tuned to stiff tracks lose the soft ones.
//
// Conventions: lengths in mm, field in T, momenta in GeV, angles in radians.
// The beam line is the z axis. A helix is described by its signed curvature
// in the transverse plane, its slope tanLambda = dz/ds (s the transverse path
// length) and where it starts. The hits of a segment are given outer first.
//
// Thread safety: every criterion holds only its settings, set in the
// constructor; all methods are const and keep no state, so one object may be
// used from several threads at once.

#include <string>
#include <vector>

#include "Orvex/Criteria.h"

namespace Orvex {

/// Where the tracks start: anywhere within zHalfLength of zCentre along the
/// beam line and within transverseSize of it. The default is a point at the
/// origin.
struct LuminousRegion {
  double zCentre = 0.0;
  double zHalfLength = 0.0;
  double transverseSize = 0.0;
};

/// The orientation of the layers that hold the hits, for the path of a track
/// through their material: disks perpendicular to the beam or cylinders
/// around it.
enum class LayerShape { Disk, Cylinder };

/// What the helix criteria know of the detector and of the tracks sought.
struct HelixWindowSettings {
  double bz = 3.5;               ///< field along z (T)
  double hitResolution = 0.005;  ///< position error of a hit in each transverse direction (mm)
  double hitResolutionZ = 0.0;   ///< position error of a hit along z (mm); 0 for disks
  double layerX0 = 0.0025;       ///< material of one layer at normal incidence (radiation lengths)
  LayerShape layerShape = LayerShape::Disk;
  double minPt = 0.08;    ///< lowest transverse momentum sought (GeV)
  double mass = 0.13957;  ///< mass taken for the scattering (GeV; the pion's: lighter ones scatter less)
  double nSigma = 5.0;    ///< half-width of every window in standard deviations
};

/// The physics behind the windows: curvature and momentum, and the r.m.s.
/// scattering angle in one layer (Highland).
class HelixWindows {
public:
  /// Throws std::invalid_argument for a setting out of its range, naming it and its value.
  HelixWindows(const HelixWindowSettings& settings, const LuminousRegion& region);
  const HelixWindowSettings& settings() const { return _settings; }
  const LuminousRegion& region() const { return _region; }
  /// Curvature (1/mm) of a track of the lowest transverse momentum sought.
  double maxCurvature() const { return _maxCurvature; }
  /// Transverse momentum (GeV) of a track of curvature |kappa| (1/mm); infinite for 0.
  double transverseMomentum(double absKappa) const;
  /// The r.m.s. scattering angle, projected on a plane, of a track of
  /// curvature |kappa| and slope tanLambda crossing one layer (radians).
  double scatteringAngle(double absKappa, double tanLambda) const;

private:
  HelixWindowSettings _settings;
  LuminousRegion _region;
  double _maxCurvature;
};

/// Two hits and the start of the track: the circle through the beam axis
/// and the two hits has at most the curvature of the lowest transverse
/// momentum sought, the outer hit comes after the inner one along it, and
/// the straight line in (s, z) through both hits starts within the luminous
/// region. A segment that ends at a virtual hit (the interaction point) is
/// accepted: the start of the track is free within the region, and the
/// segments further out are judged against it. A virtual outer hit is
/// rejected.
class CritHelixSegment : public ITwoHitCriterion {
public:
  CritHelixSegment(const HelixWindowSettings& settings, const LuminousRegion& region);
  bool areCompatible(const IHit& outer, const IHit& inner) const override;
  std::string describe() const override;
  /// The hull of innerHitWindows.
  InnerHitWindow innerHitWindow(const IHit& outer, const HitRegion& innerRegion) const override;
  /// For disks, the places of the inner hits the cuts allow, from the cuts'
  /// own bounds (see the derivation in the source): on the circle from the
  /// axis the z of the hits and the start within the region fix the ratio of
  /// the path lengths, and the curvature is at most that of the momentum
  /// sought plus its window; that gives ranges of r and of azimuth for up to four
  /// parts of the first half turn and two for loopers past it, a small one
  /// around the outer hit for inner hits within 2 % of its radius (where the
  /// windows of the cut grow without bound), and a line of azimuth for hits
  /// on a straight line through the axis. For cylinders, an inner layer
  /// inside the outer hit: a range of z from the start within the region
  /// and the ratio of the path lengths, and of azimuth from the curvature
  /// bound; no restriction where the outer hit could lie past half a turn
  /// or the layers are closer than 2 % of its radius.
  InnerHitWindows innerHitWindows(const IHit& outer, const HitRegion& innerRegion) const override;
  /// Yes: a few microseconds (the bounds are refined in rounds, past half a turn in six parts).
  bool hasCostlyWindow() const override { return true; }
  /// Removes the inner hits that fail the curvature or the start cut for
  /// every arc length, slope and scattering the two positions allow (bounds
  /// from tables made in the constructor, without the atan2 and logarithm of
  /// areCompatible; the derivation is in the source).
  void keepPossiblePartners(const HitPoint& outer, const HitPoint* inner,
                            std::vector<std::size_t>& candidates) const override;
  bool hasPreTest() const override { return true; }

private:
  bool mayAccept(const HitPoint& outer, const HitPoint& inner) const;
  /// An upper bound of the kick per curvature at a curvature and slopes (see the source).
  double kickPerCurvatureBound(double kappaEffective, double tLow, double tHigh) const;

  HelixWindows _windows;
  /// The kick per curvature, theta0 sec(lambda) / kappa, on a grid of curvature (from _firstKickCurvature) and
  /// |tanLambda|.
  std::vector<double> _kickPerCurvature;
  double _firstKickCurvature = 0.0;
  double _perFirstKickCurvature = 0.0;
};

/// Three hits: the circle through them passes the beam axis within the
/// transverse size of the region (plus the window of resolution and
/// scattering), its curvature is at most that of the lowest transverse
/// momentum sought, and the polar angles of the two segments, taken along the
/// circle, agree within the scattering in the middle layer. The scattering is
/// that of the momentum the three hits indicate, but at most that of the
/// lowest momentum sought: a kink as sharp as a few MeV would scatter widens
/// no window. A triplet ending at a virtual hit is accepted (its outer
/// segment is judged by CritHelixSegment); a virtual outer or middle hit is
/// rejected.
class CritHelixTriplet : public IThreeHitCriterion {
public:
  CritHelixTriplet(const HelixWindowSettings& settings, const LuminousRegion& region);
  bool areCompatible(const IHit& outer, const IHit& middle, const IHit& inner) const override;
  std::string describe() const override;
  /// The quick test bounds the curvature and distance-to-axis windows from
  /// the triplet's curvature and each segment's chord, inner radius and
  /// largest scattering kick, without the arcs' and the scattering's
  /// transcendental functions; most pairs of segments that share a hit are
  /// rejected there.
  bool summarises() const override { return true; }
  SegmentSummary summarise(const IHit& outer, const IHit& inner) const override;
  bool mayBeCompatible(const SegmentSummary& outerSegment, const SegmentSummary& innerSegment) const override;

private:
  /// An upper bound of the azimuth kick theta0 / cos(lambda) of areCompatible
  /// for any curvature up to the one sought and any |tanLambda| in [tLo, tHi].
  double largestKick(double tLo, double tHi) const;
  /// largestKick or a bound of it: on disks it falls with tLo (and does not
  /// depend on tHi), so its value at the node of a grid of tLo at or below
  /// tLo bounds it; on cylinders largestKick itself.
  double kickBound(double tLo, double tHi) const;

  HelixWindows _windows;
  /// On disks, largestKick at tLo = i / kKickSlopesPerUnit (with a relative margin for its rounding); else empty.
  std::vector<double> _kickOnDisks;
};

/// For mini-vector hits, which carry their direction (getPhi, getTheta)
/// measured across a double layer of gap `miniVectorGap` (mm): the circle
/// from the beam axis through the two positions has at most twice the
/// curvature sought (a track of half the lowest transverse momentum) and
/// reaches the outer position within half a turn, and each direction agrees
/// with the tangent of the helix from the beam axis through the positions,
/// in azimuth and in polar angle. For a segment to the interaction point
/// (virtual inner hit) the outer direction must allow a circle from the axis
/// of at most the curvature sought, and the line it gives in (s, z) must
/// start within the luminous region.
class CritMiniVectorHelix : public ITwoHitCriterion {
public:
  CritMiniVectorHelix(const HelixWindowSettings& settings, const LuminousRegion& region, double miniVectorGap);
  bool areCompatible(const IHit& outer, const IHit& inner) const override;
  std::string describe() const override;
  /// The inner positions those rules allow: the azimuth such a circle turns
  /// between the inner region's smallest radius and the outer hit, and the z
  /// of the line along the outer direction's polar angle (within its widest
  /// window) over the path lengths such circles have. This matters most for
  /// a long luminous region, where the sectors' directions alone leave
  /// almost the whole length of a layer open.
  InnerHitWindow innerHitWindow(const IHit& outer, const HitRegion& innerRegion) const override;

private:
  HelixWindows _windows;
  double _directionError;  ///< r.m.s. error of a mini-vector's direction from the hit resolution
};

}  // namespace Orvex

#endif
