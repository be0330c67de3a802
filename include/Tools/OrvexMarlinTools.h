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

/// "(x,y,z)" in the default number format of a string stream; "(null)" for a
/// null hit.
std::string getPositionInfo(EVENT::TrackerHit* hit);
std::string getPositionInfo(Orvex::IHit* hit);

/// The position texts of the track's hits in the track's order, with no
/// separator; empty for a track without hits, "(null)" for a null track (a
/// null hit in it gives "(null)" in its place).
std::string getTrackHitInfo(Orvex::ITrack* track);
std::string getTrackHitInfo(EVENT::Track* track);

}  // namespace OrvexMarlin

// --- ROOT tree output ---

#include <map>
#include <set>
#include <vector>

namespace OrvexMarlin {

/// Creates (or replaces) in a ROOT file the tree `treeName`, title "My tree",
/// with one float branch per name of `branchNames` (in ascending order) and no
/// entries. The file is `rootNamePath` with the extension of its last path
/// component replaced by ".root" (a name without one gets ".root" added).
/// With `createNew` an existing file of that name is first moved aside to
/// the first free numbered name (a.root -> a1.root, a2.root, ...) and a new
/// file is made; otherwise the file is updated and its other objects stay.
void setUpRootFile(std::string rootNamePath, std::string treeName, std::set<std::string> branchNames, bool createNew);

/// Appends one entry to the tree `treeName` of the ROOT file `rootFileName`:
/// each branch named by a key of the map takes that key's value, the other
/// branches 0. Logs "could not get tree <name>" at ERROR and writes nothing
/// when the file has no such tree.
void saveToRoot(std::string rootFileName, std::string treeName, std::map<std::string, float> map_name_data);

/// Appends one entry per map, in vector order, with one write of the tree.
/// A branch that is not a key of a map gets 0 in that entry.
void saveToRoot(std::string rootFileName, std::string treeName, std::vector<std::map<std::string, float>> rootDataVec);

}  // namespace OrvexMarlin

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
