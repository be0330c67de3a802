/*
 * Connects a sector to the sensors of the two petals beside its own, on the same side and layer.
 * The petals form a ring, so the first and the last are neighbours.
 */
#include "ZUNImpl/FTDNeighborPetalSecCon.h"

namespace OrvexMarlin {

FTDNeighborPetalSecCon::FTDNeighborPetalSecCon(const SectorSystemFTD* sectorSystemFTD)
    : _sectorSystemFTD(sectorSystemFTD) {}

std::set<int> FTDNeighborPetalSecCon::getTargetSectors(int sector) {
  const int side = _sectorSystemFTD->getSide(sector);
  const unsigned int layer = _sectorSystemFTD->getLayer(sector);
  const unsigned int petal = _sectorSystemFTD->getModule(sector);
  const unsigned int nPetals = _sectorSystemFTD->getNumberOfModules();
  const unsigned int nSensors = _sectorSystemFTD->getNumberOfSensors();

  // With 16 petals, petal 0 gets 15 and 1, and petal 15 gets 14 and 0. The explicit tests keep the
  // unsigned petal - 1 from wrapping below zero.
  const unsigned int petalToTheLeft = petal == 0 ? nPetals - 1 : petal - 1;
  const unsigned int petalToTheRight = petal == nPetals - 1 ? 0 : petal + 1;

  std::set<int> targets;
  for (unsigned int iSensor = 0; iSensor < nSensors; ++iSensor) {
    targets.insert(_sectorSystemFTD->getSector(side, layer, petalToTheLeft, iSensor));
    targets.insert(_sectorSystemFTD->getSector(side, layer, petalToTheRight, iSensor));
  }
  return targets;
}

}  // namespace OrvexMarlin
