/*
 * Small helpers around hits and tracks: they turn cell IDs, positions and hit lists into text for
 * diagnostics, make virtual hits at the origin and supply the orderings used to sort tracker hits.
 * They keep no state between calls. The text helpers accept null pointers, whereas the ordering
 * predicates read positions directly and need real hits.
 */
#include "Tools/OrvexMarlinTools.h"

#include <cmath>
#include <sstream>

#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"

namespace OrvexMarlin {

// --- diagnostics and virtual IP hits ---

std::string getCellID0Info(int cellID0) {
  // The encoder string defines which bits belong to which field, so the ID must come from the same
  // encoding. The text looks like (su3,si1,la2,mo0,se4), with the layer ahead of the module.
  UTIL::BitField64 cellID(UTIL::ZUNCellID0::encoder_string);
  cellID.setValue(static_cast<UTIL::long64>(cellID0));
  const int subdet = static_cast<int>(cellID[UTIL::ZUNCellID0::subdet].value());
  const int side = static_cast<int>(cellID[UTIL::ZUNCellID0::side].value());
  const int module = static_cast<int>(cellID[UTIL::ZUNCellID0::module].value());
  const int sensor = static_cast<int>(cellID[UTIL::ZUNCellID0::sensor].value());
  const int layer = static_cast<int>(cellID[UTIL::ZUNCellID0::layer].value());

  std::ostringstream s;
  s << "(su" << subdet << ",si" << side << ",la" << layer << ",mo" << module << ",se" << sensor << ")";
  return s.str();
}

int getCellID0Layer(int cellID0) {
  UTIL::BitField64 cellID(UTIL::ZUNCellID0::encoder_string);
  cellID.setValue(static_cast<UTIL::long64>(cellID0));
  return static_cast<int>(cellID[UTIL::ZUNCellID0::layer].value());
}

// The side has to be passed in, since a hit at z = 0 does not show it. The hit is allocated with
// new and returned as a bare pointer, so deleting it falls to whoever receives it.
FTDHitSimple* createVirtualIPHit(int side, const SectorSystemFTD* sectorSystemFTD) {
  auto* hit = new FTDHitSimple(0.f, 0.f, 0.f, side, 0, 0, 0, sectorSystemFTD);
  hit->setIsVirtual(true);
  return hit;
}

VXDHitSimple* createVirtualIPHit(const SectorSystemVXD* sectorSystemVXD) {
  auto* hit = new VXDHitSimple(0.f, 0.f, 0.f, 0, 0, 0, sectorSystemVXD);
  hit->setIsVirtual(true);
  return hit;
}

namespace {
const char* const kNullText = "(null)";
std::string positionText(double x, double y, double z) {
  std::ostringstream s;
  // Default stream precision keeps six significant digits: 1234.5678 appears as 1234.57.
  s << "(" << x << "," << y << "," << z << ")";
  return s.str();
}
}  // namespace

std::string getPositionInfo(EVENT::TrackerHit* hit) {
  if (hit == nullptr) return kNullText;
  const double* pos = hit->getPosition();
  return positionText(pos[0], pos[1], pos[2]);
}

std::string getPositionInfo(Orvex::IHit* hit) {
  if (hit == nullptr) return kNullText;
  return positionText(static_cast<double>(hit->getX()), static_cast<double>(hit->getY()),
                      static_cast<double>(hit->getZ()));
}

// The positions are joined without a separator. A track without hits gives an empty string, a null
// track gives "(null)", and a null hit shows up as "(null)" within the list.
std::string getTrackHitInfo(Orvex::ITrack* track) {
  if (track == nullptr) return kNullText;
  std::string info;
  for (Orvex::IHit* hit : track->getHits()) {
    info += getPositionInfo(hit);
  }
  return info;
}

std::string getTrackHitInfo(EVENT::Track* track) {
  if (track == nullptr) return kNullText;
  std::string info;
  for (EVENT::TrackerHit* hit : track->getTrackerHits()) {
    info += getPositionInfo(hit);
  }
  return info;
}

// --- hit ordering predicates ---

bool compare_TrackerHit_z(EVENT::TrackerHit* a, EVENT::TrackerHit* b) {
  return std::fabs(a->getPosition()[2]) < std::fabs(b->getPosition()[2]);
}

bool compare_TrackerHit_R(EVENT::TrackerHit* a, EVENT::TrackerHit* b) {
  const double* posA = a->getPosition();
  const double* posB = b->getPosition();
  const double rA2 = posA[0] * posA[0] + posA[1] * posA[1];
  const double rB2 = posB[0] * posB[0] + posB[1] * posB[1];
  // Comparing squares gives the same order as comparing radii and saves the roots: (3, 4) with 25
  // comes before (0, 6) with 36. The strict < is what std::sort requires; with <= equal hits would
  // break it.
  return rA2 < rB2;
}

}  // namespace OrvexMarlin
