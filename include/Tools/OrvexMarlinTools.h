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

// These functions keep no state between calls (each opens, writes and closes
// its file): they may be called from several threads at once for different
// files, never for the same file.

/// The ROOT file these functions use for `rootNamePath`: the path with the
/// extension of its last component replaced by ".root" (a name without one
/// gets ".root" added; a "." in a directory name is not an extension), so
/// "out/result.dat" and "out/result" both mean "out/result.root".
std::string rootFileName(const std::string& rootNamePath);

/// The name an existing file is moved aside to: "<name>.<number>.root" for
/// the file "<name>.root" (a.root -> a.1.root, a.2.root, ...). The number
/// stands between dots, so the backups of one run never take the name of
/// another run's file (p1000.root -> p1000.1.root, never p10001.root).
std::string backupFileName(const std::string& rootNamePath, int number);

/// Moves an existing rootFileName(rootNamePath) aside to the first free
/// backupFileName (number 1, 2, ...) and returns that name (also logged at
/// MESSAGE); returns "" when there is no such file. A file that is there but
/// is no ROOT file, or a folder of that name, is moved aside too: nothing is
/// overwritten. Throws std::runtime_error with the reason when the rename
/// fails (the file is then left as it is).
std::string moveOldFileAside(const std::string& rootNamePath);

/// Creates (or replaces) in the ROOT file rootFileName(rootNamePath) the
/// tree `treeName`, title "My tree", with one float branch per name of
/// `branchNames` (in ascending order) and no entries.
/// With `createNew` an existing file of that name is first moved aside
/// (moveOldFileAside) and a new file is made; the name it was moved to is
/// returned, empty when there was no old file. Without `createNew` the file is updated (created
/// when missing) and its other objects stay.
/// Throws std::runtime_error with the reason (the system's error text) when
/// the old file cannot be moved aside (it is then left as it is) or the file
/// cannot be written: nothing is reported as done that was not.
std::string setUpRootFile(std::string rootNamePath, std::string treeName, std::set<std::string> branchNames,
                          bool createNew);

/// Appends one entry to the tree `treeName` of the ROOT file
/// rootFileName(rootFileName_): each branch named by a key of the map takes
/// that key's value, the other branches 0. Logs "could not get tree <name>"
/// at ERROR and writes nothing when the file has no such tree (or the tree's
/// records are damaged). Throws std::runtime_error with the reason when the
/// file does not exist or cannot be written.
void saveToRoot(std::string rootFileName_, std::string treeName, std::map<std::string, float> map_name_data);

/// Appends one entry per map, in vector order, with one write of the tree.
/// A branch that is not a key of a map gets 0 in that entry. Errors as above.
void saveToRoot(std::string rootFileName_, std::string treeName, std::vector<std::map<std::string, float>> rootDataVec);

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
