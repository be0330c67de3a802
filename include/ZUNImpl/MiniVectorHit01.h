#ifndef ZUNIMPL_MINIVECTORHIT01_H
#define ZUNIMPL_MINIVECTORHIT01_H

#include "ZUNImpl/IMiniVector.h"

namespace OrvexMarlin {

/// A mini-vector hit: position of the inner hit, direction angles of the
/// mini-vector, and the sector of (layer of the inner hit, azimuth and
/// cos(theta) of the direction). The layer is the cell-ID layer as stored,
/// plus 6 for a SIT hit (no offset for the interaction point, unlike VXDHit01).
///
/// getPhi() and getTheta() through an IMiniVector report the divisions of the
/// hit's sector; the layer field holds the sector's layer.
///
/// Threads: construction reads the mini-vector and the sector system only
/// (the parsed cell-ID layout is looked up once, safely from any thread); a built hit may be read
/// by several threads, changed by one.
class MiniVectorHit01 : public IMiniVector {
public:
  /// Throws Orvex::OutOfRange, from the sector system, when the layer or one
  /// of the divisions is not below its count, and (naming the position) when
  /// the position of either tracker hit is not finite (NaN or infinite); no
  /// hit is made then. Neither pointer may be null.
  MiniVectorHit01(MiniVector* miniVector, const SectorSystemVXD* sectorSystemVXD);
};

}  // namespace OrvexMarlin

#endif
