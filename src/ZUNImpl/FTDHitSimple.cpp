/*
 * Builds an FTD hit from plain coordinates and sector fields, with no event-data hit behind it.
 * The constructor stores the fields and then has the sector system encode them.
 */
#include "ZUNImpl/FTDHitSimple.h"

#include "ZUNImpl/SectorSystemFTD.h"

namespace OrvexMarlin {

FTDHitSimple::FTDHitSimple(float x, float y, float z, int side, unsigned int layer, unsigned int module,
                           unsigned int sensor, const SectorSystemFTD* sectorSystemFTD) {
  _sectorSystemFTD = sectorSystemFTD;
  _x = x;
  _y = y;
  _z = z;
  _side = side;
  _layer = layer;
  _module = module;
  _sensor = sensor;
  // Reads the sector system and the four fields set above, so it must follow them; a field out of
  // range makes getSector() throw.
  calculateSector();
  _isVirtual = false;
}

const Orvex::ISectorSystem* FTDHitSimple::getSectorSystem() const { return _sectorSystemFTD; }

void FTDHitSimple::calculateSector() { _sector = _sectorSystemFTD->getSector(_side, _layer, _module, _sensor); }

}  // namespace OrvexMarlin
