#ifndef TOOLS_ORVEXMARLINTOOLS_H
#define TOOLS_ORVEXMARLINTOOLS_H

// Diagnostics and virtual interaction-point hits, ROOT tree output and the
// hit ordering predicates.

// --- diagnostics and virtual IP hits ---

#include <string>

#include "EVENT/Track.h"
#include "EVENT/TrackerHit.h"
#include "Orvex/IHit.h"
#include "Orvex/ITrack.h"
#include "ZUNImpl/FTDHitSimple.h"
#include "ZUNImpl/VXDHitSimple.h"

namespace OrvexMarlin {

/// The fields of a cell identifier (ZUNCellID0 layout) as stored, without the
/// layer shift of the hit adaptors: "(su<subdet>,si<side>,la<layer>,mo<module>,se<sensor>)".
std::string getCellID0Info(int cellID0);
/// The layer field of a cell identifier as stored.
int getCellID0Layer(int cellID0);

/// A new virtual FTD hit at the origin on layer 0, module 0, sensor 0 of the
/// given side; the caller owns it. Throws Orvex::OutOfRange for a side other
/// than +1 or -1.
FTDHitSimple* createVirtualIPHit(int side, const SectorSystemFTD* sectorSystemFTD);
/// A new virtual VXD hit at the origin with sector code 0; the caller owns it.
VXDHitSimple* createVirtualIPHit(const SectorSystemVXD* sectorSystemVXD);

/// "(x,y,z)" in the default number format of a string stream.
std::string getPositionInfo(EVENT::TrackerHit* hit);
std::string getPositionInfo(Orvex::IHit* hit);

/// The position texts of the track's hits in the track's order, with no
/// separator; empty for a track without hits.
std::string getTrackHitInfo(Orvex::ITrack* track);
std::string getTrackHitInfo(EVENT::Track* track);

}  // namespace OrvexMarlin

// --- ROOT tree output ---

// --- hit ordering predicates ---

#include "EVENT/TrackerHit.h"

namespace OrvexMarlin {

/// Strict "less than" on |z|: orders hits along the beam axis from the
/// interaction point outwards, whatever their side.
bool compare_TrackerHit_z(EVENT::TrackerHit* a, EVENT::TrackerHit* b);
/// Strict "less than" on x*x + y*y: orders hits outwards in the transverse plane.
bool compare_TrackerHit_R(EVENT::TrackerHit* a, EVENT::TrackerHit* b);

}  // namespace OrvexMarlin

#endif
