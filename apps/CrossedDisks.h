#ifndef APPS_CROSSEDDISKS_H
#define APPS_CROSSEDDISKS_H

// A two-hit criterion of the forward road: a segment jumps over a disk only
// where its track can pass beside that disk.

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

/// Rejects a segment between two real hits that jumps over a disk which its
/// track must have crossed inside that disk's sensitive ring: such a track
/// left a hit there, and its chain runs through that hit, so the segment
/// only makes chains with a hole (in a busy event, mostly chains of noise).
/// Where the track may have passed inside the disk's inner radius or beyond
/// its outer one, the segment stays.
///
/// The bound: seen from the point X of a track's circle nearest the beam
/// axis, the distance from X of a point turned by phi on the circle is
/// 2 R sin(phi / 2), concave in phi over the first turn, and phi grows
/// linearly with z. So at the jumped disk's z the track's radius is at least
/// the one interpolated linearly between the two hits, and at most the inner
/// hit's radius times (z - z0) / (zInner - z0), z0 the start (the end of the
/// luminous region nearest the disks: the largest such ratio). X lies
/// within the luminous region's transverse size d of the axis, which moves
/// the lower bound by up to 2 d and the upper one by d (1 + that ratio). A
/// disk counts as crossed when both bounds lie inside its ring by more than
/// the margin, which also takes in the scattering in the jumped disk and
/// the hits' resolution. Segments with the virtual IP hit are not judged.
///
/// Thread safety: const after construction; may be used from several
/// threads at once (the sector system it reads must outlive it).
class CrossedDiskCriterion : public Orvex::ITwoHitCriterion {
public:
  /// `disks[k]` is sector layer k + 1 of `sectors` (layer 0 is the IP). Throws std::invalid_argument when
  /// a disk's ring is empty or the disks do not ascend in |z|, or the margin is negative.
  CrossedDiskCriterion(const OrvexMarlin::SectorSystemFTD* sectors, std::vector<DiskExtent> disks,
                       const Orvex::LuminousRegion& region, double margin);
  bool areCompatible(const Orvex::IHit& outer, const Orvex::IHit& inner) const override;
  std::string describe() const override;

private:
  const OrvexMarlin::SectorSystemFTD* _sectors;
  std::vector<DiskExtent> _disks;
  Orvex::LuminousRegion _region;
  double _margin;
};

}  // namespace OrvexApp

#endif
