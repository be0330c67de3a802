#ifndef APPS_CROSSEDDISKS_H
#define APPS_CROSSEDDISKS_H

// Criteria of the forward road against chains with a hole: a segment jumps
// over a disk only where its track can pass beside that disk.

#include <string>
#include <vector>

#include "Orvex/Criteria.h"
#include "Orvex/HelixCriteria.h"
#include "ZUNImpl/SectorSystemFTD.h"

namespace OrvexApp {

/// Where a forward disk can record a hit: its |z| and the radii of its sensitive ring (mm).
struct DiskExtent {
  double z = 0., innerRadius = 0., outerRadius = 0.;
};

/// The disks of one side as a track from the luminous region meets them:
/// whether a track must have crossed a disk inside its sensitive ring, given
/// bounds of its radius there.
///
/// The bounds: seen from the point X of a track's circle nearest the beam
/// axis, the distance from X of a point turned by phi on the circle is
/// 2 R sin(phi / 2), concave in phi over the first turn, and phi grows
/// linearly with z. Between two hits the radius is therefore at least their
/// chord (in r against z); beyond a chord's ends it is at most the chord's
/// extension, and X itself is a point of radius 0 (at the end of the
/// luminous region nearest the disks, the worst case). X lies within the
/// luminous region's transverse size d of the axis, which the bounds take in.
/// A disk counts as crossed when both bounds lie inside its ring by more
/// than the margin, which also takes in the scattering in the disks and the
/// hits' resolution.
///
/// Thread safety: const after construction; may be used from several
/// threads at once.
class DiskCrossings {
public:
  /// `disks[k]` is sector layer k + 1 of `sectors` (layer 0 is the IP), whose numbering is copied. Throws
  /// std::invalid_argument when the system numbers no sector, a disk's ring is empty or the disks do not
  /// ascend in |z|, or the margin is negative.
  DiskCrossings(const OrvexMarlin::SectorSystemFTD* sectors, std::vector<DiskExtent> disks,
                const Orvex::LuminousRegion& region, double margin);

  /// A hit as the bounds see it: its disk (sector layer; 0 for the IP), |z| and radius.
  struct Point {
    unsigned int layer;
    double z, r;
  };
  /// The sector layer of a real hit (0 for the IP).
  unsigned int layerOf(const Orvex::IHit& hit) const;
  /// The point of a real hit; false when its layer is not one of the disks.
  bool pointOf(const Orvex::IHit& hit, Point& point) const;
  /// The track's start nearest the disks on a side (|z|, radius 0).
  Point start(const Orvex::IHit& hit) const;
  /// Whether the disks strictly between `inner` and `outer` include one the track crossed inside its ring,
  /// with its radius there at least the chord of inner and outer and at most `highest(z)`.
  template <typename Highest>
  bool crossesAnyBetween(const Point& inner, const Point& outer, Highest highest) const;
  double transverseSize() const { return _region.transverseSize; }
  double margin() const { return _margin; }

private:
  unsigned int _sectorsPerLayer, _layers;  // of the sector system
  std::vector<DiskExtent> _disks;
  Orvex::LuminousRegion _region;
  double _margin;
};

/// Rejects a segment between two real hits that jumps over a disk which its
/// track must have crossed inside that disk's sensitive ring: such a track
/// left a hit there, and its chain runs through that hit, so the segment
/// only makes chains with a hole (in a busy event, mostly chains of noise).
/// The radius at the jumped disk is bounded from above by the inner hit's
/// radius extended from the start. Segments with the virtual IP hit are
/// not judged here (CrossedDiskTriplet does, with the next hit out).
///
/// Thread safety: as DiskCrossings.
class CrossedDiskCriterion : public Orvex::ITwoHitCriterion {
public:
  explicit CrossedDiskCriterion(const DiskCrossings& disks) : _disks(disks) {}
  bool areCompatible(const Orvex::IHit& outer, const Orvex::IHit& inner) const override;
  std::string describe() const override;
  /// It has no window (it restricts nothing): so that the segment builder does not ask the other criteria
  /// for their windows on its account where those do not pay, it counts as a costly one.
  bool hasCostlyWindow() const override { return true; }

private:
  DiskCrossings _disks;
};

/// The same for two linked segments, whose third hit bounds the radius at a
/// jumped disk more tightly: a jump of the inner segment (also one to the
/// IP, over the disks below its outer hit) is bounded from above by the
/// outer segment's chord extended inwards, a jump of the outer segment by
/// the inner segment's chord (or the start) extended outwards.
///
/// Thread safety: as DiskCrossings.
class CrossedDiskTriplet : public Orvex::IThreeHitCriterion {
public:
  explicit CrossedDiskTriplet(const DiskCrossings& disks) : _disks(disks) {}
  bool areCompatible(const Orvex::IHit& outer, const Orvex::IHit& middle, const Orvex::IHit& inner) const override;
  std::string describe() const override;

private:
  DiskCrossings _disks;
};

}  // namespace OrvexApp

#endif
