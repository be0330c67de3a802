#ifndef ZUNIMPL_FTDHIT01_H
#define ZUNIMPL_FTDHIT01_H

#include "ZUNImpl/IFTDHit.h"

namespace OrvexMarlin {

/// An FTD hit built from an event-data tracker hit. The position is copied
/// (in float precision) and the cell identifier is decoded with the
/// ZUNCellID0 layout: side and module as stored, the sensor lowered by 1
/// (cell-ID sensors count from 1) and the layer raised by 1 (layer 0 of the
/// sector system is the interaction point).
///
/// Threads: construction reads the tracker hit and the sector system only
/// (the parsed cell-ID layout is shared under a lock); a built hit may be read
/// by several threads, changed by one.
class FTDHit01 : public IFTDHit {
public:
  /// Throws Orvex::OutOfRange, from the sector system, when the decoded side
  /// is not +1 or -1 or the shifted layer, module or sensor is not below its
  /// count, and (naming the position) when the tracker hit's position is
  /// not finite (NaN or infinite); no hit is made then. Neither pointer may
  /// be null.
  FTDHit01(EVENT::TrackerHit* trackerHit, const SectorSystemFTD* sectorSystemFTD);
};

}  // namespace OrvexMarlin

#endif
