#ifndef ZUNIMPL_VXDHIT01_H
#define ZUNIMPL_VXDHIT01_H

#include "ZUNImpl/IVXDHit.h"

namespace OrvexMarlin {

/// A VXD or SIT hit built from an event-data tracker hit. The position is
/// copied (in float precision); the layer is the cell-ID layer plus 1, plus 6
/// more for a SIT hit; the phi and theta divisions follow from the hit's
/// azimuth and from the cosine of its polar angle seen from the origin.
///
/// getPhi() and getTheta() report the divisions of the hit's sector.
///
/// Threads: construction reads the tracker hit and the sector system only
/// (the parsed cell-ID layout is shared under a lock); a built hit may be read
/// by several threads, changed by one.
class VXDHit01 : public IVXDHit {
public:
  /// Throws Orvex::OutOfRange, from the sector system, when the layer or one
  /// of the divisions is not below its count (a hit on the beam axis with
  /// z > 0 has cos(theta) = 1 and is rejected so), and (naming the position)
  /// when the tracker hit's position is not finite (NaN or infinite); no hit
  /// is made then. Neither pointer may be null.
  VXDHit01(EVENT::TrackerHit* trackerHit, const SectorSystemVXD* sectorSystemVXD);
};

}  // namespace OrvexMarlin

#endif
