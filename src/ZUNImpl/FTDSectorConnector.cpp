/*
 * Lists the sectors that a given FTD sector may be connected to, going inwards on the same side.
 * The source code is decoded, a window of modules around it is built, and the sectors of that
 * window are collected on the next layers inwards. Layers up to _lastLayerToIP also connect to
 * layer 0, the interaction point. Layer 0 itself gets an empty set.
 */
#include "ZUNImpl/FTDSectorConnector.h"

#include <vector>

namespace OrvexMarlin {

FTDSectorConnector::FTDSectorConnector(const SectorSystemFTD* sectorSystemFTD, unsigned int layerStepMax,
                                       unsigned int petalStepMax, unsigned int lastLayerToIP)
    : _sectorSystemFTD(sectorSystemFTD),
      _layerStepMax(layerStepMax),
      _petalStepMax(petalStepMax),
      _lastLayerToIP(lastLayerToIP) {}

std::set<int> FTDSectorConnector::getTargetSectors(int sector) {
  const int side = _sectorSystemFTD->getSide(sector);
  const unsigned int layer = _sectorSystemFTD->getLayer(sector);
  const unsigned int module = _sectorSystemFTD->getModule(sector);
  const unsigned int nModules = _sectorSystemFTD->getNumberOfModules();
  const unsigned int nSensors = _sectorSystemFTD->getNumberOfSensors();

  // The modules of the window around the source module, wrapped around the
  // disk; a window as wide as the disk or wider takes every module once.
  std::vector<unsigned int> modules;
  // The 64-bit arithmetic keeps a very large _petalStepMax from overflowing the window width.
  if (2ull * _petalStepMax + 1ull >= nModules) {
    for (unsigned int iModule = 0; iModule < nModules; ++iModule) modules.push_back(iModule);
  } else {
    const long long n = nModules;
    for (long long iPetal = static_cast<long long>(module) - _petalStepMax;
         iPetal <= static_cast<long long>(module) + _petalStepMax; ++iPetal) {
      // The remainder of a negative number is negative in C++, hence the added n: for module 0 of
      // 16 and a step of 1, -1 becomes 15 and the window is 15, 0, 1.
      modules.push_back(static_cast<unsigned int>((iPetal % n + n) % n));
    }
  }

  std::set<int> targets;
  // Steps inwards that stay on layer 1 or above.
  for (unsigned int layerStep = 1; layerStep <= _layerStepMax && layerStep < layer; ++layerStep) {
    // The loop condition keeps this at 1 or more: from layer 5 with _layerStepMax 2 the targets
    // are layers 4 and 3.
    const unsigned int layerTarget = layer - layerStep;
    for (unsigned int iSensor = 0; iSensor < nSensors; ++iSensor) {
      for (const unsigned int iModule : modules) {
        targets.insert(_sectorSystemFTD->getSector(side, layerTarget, iModule, iSensor));
      }
    }
  }

  if (layer != 0 && layer <= _lastLayerToIP) {
    for (unsigned int iModule = 0; iModule < nModules; ++iModule) {
      for (unsigned int iSensor = 0; iSensor < nSensors; ++iSensor) {
        targets.insert(_sectorSystemFTD->getSector(side, 0, iModule, iSensor));
      }
    }
  }
  return targets;
}

}  // namespace OrvexMarlin
