#include "ZUNImpl/FTDHit01.h"

#include "FinitePosition.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/SectorSystemFTD.h"

namespace OrvexMarlin {

FTDHit01::FTDHit01(EVENT::TrackerHit* trackerHit, const SectorSystemFTD* sectorSystemFTD) {
  _sectorSystemFTD = sectorSystemFTD;
  _trackerHit = trackerHit;

  const double* pos = trackerHit->getPosition();
  detail::requireFinitePosition("FTDHit01", pos);
  _x = static_cast<float>(pos[0]);
  _y = static_cast<float>(pos[1]);
  _z = static_cast<float>(pos[2]);

  UTIL::BitField64 cellID(UTIL::ZUNCellID0::encoder_string);
  cellID.setValue(static_cast<UTIL::long64>(trackerHit->getCellID0()));

  const int side = static_cast<int>(cellID[UTIL::ZUNCellID0::side].value());
  const int module = static_cast<int>(cellID[UTIL::ZUNCellID0::module].value());
  const int sensor = static_cast<int>(cellID[UTIL::ZUNCellID0::sensor].value());
  const int layer = static_cast<int>(cellID[UTIL::ZUNCellID0::layer].value());

  _side = side;
  _module = static_cast<unsigned int>(module);
  // Cell-ID sensors count from 1; a sensor field of 0 wraps to the largest
  // unsigned value and is rejected by the sector system.
  _sensor = static_cast<unsigned int>(sensor - 1);
  // Layer 0 of the sector system is the interaction point.
  _layer = static_cast<unsigned int>(layer + 1);

  calculateSector();
  _isVirtual = false;
}

}  // namespace OrvexMarlin
