/*
 * Encodes a hit's side, layer, module and sensor into its sector through the sector system.
 */
#include "ZUNImpl/IFTDHit.h"

#include "ZUNImpl/SectorSystemFTD.h"

namespace OrvexMarlin {

const Orvex::ISectorSystem* IFTDHit::getSectorSystem() const { return _sectorSystemFTD; }

void IFTDHit::calculateSector() { _sector = _sectorSystemFTD->getSector(_side, _layer, _module, _sensor); }

}  // namespace OrvexMarlin
