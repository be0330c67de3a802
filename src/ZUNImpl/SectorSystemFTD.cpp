/*
 * Numbers the FTD sectors by packing side, layer, module and sensor into one integer, and unpacks
 * them again. The sensor varies fastest, then module, layer and side, so getSector() and the four
 * decoders must keep the same order of factors. Fields out of range and codes above _sectorMax
 * throw Orvex::OutOfRange.
 */
#include "ZUNImpl/SectorSystemFTD.h"

#include <sstream>

namespace OrvexMarlin {

// The highest code uses the parameter nLayers because _nLayers is set only in the body. For 8
// layers, 16 modules and 4 sensors it is 8 * 16 * 4 * 2 - 1 = 1023.
SectorSystemFTD::SectorSystemFTD(unsigned int nLayers, unsigned int nModules, unsigned int nSensors)
    : _nModules(nModules), _nSensors(nSensors), _sectorMax(static_cast<int>(nLayers * nModules * nSensors * 2u - 1u)) {
  _nLayers = nLayers;
}

int SectorSystemFTD::getSector(int side, unsigned int layer, unsigned int module, unsigned int sensor) const {
  if (side != 1 && side != -1) {
    std::ostringstream s;
    s << "Side has to be either +1 or -1 and not " << side;
    throw Orvex::OutOfRange(s.str());
  }
  if (layer >= _nLayers) {
    std::ostringstream s;
    s << "Layer " << layer << " is too big, the outermost layer is layer " << _nLayers - 1;
    throw Orvex::OutOfRange(s.str());
  }
  if (module >= _nModules) {
    std::ostringstream s;
    s << "Module " << module << " is too big, the highest module is module " << _nModules - 1;
    throw Orvex::OutOfRange(s.str());
  }
  if (sensor >= _nSensors) {
    std::ostringstream s;
    s << "Sensor " << sensor << " is too big, the highest sensor is sensor " << _nSensors - 1;
    throw Orvex::OutOfRange(s.str());
  }
  const unsigned int perSide = _nLayers * _nModules * _nSensors;
  // Side -1 becomes 0 and side +1 becomes 1, so the codes of side -1 fill the lower half. In the
  // 8, 16, 4 layout, side +1, layer 2, module 3, sensor 1 give 1 + 12 + 128 + 512 = 653.
  const unsigned int half = static_cast<unsigned int>((side + 1) / 2);
  return static_cast<int>(sensor + module * _nSensors + layer * (_nModules * _nSensors) + half * perSide);
}

int SectorSystemFTD::getSide(int sector) const {
  checkSectorIsInRange(sector);
  const unsigned int perSide = _nLayers * _nModules * _nSensors;
  // Maps the half back to a side: 653 / 512 = 1 gives 2 * 1 - 1 = +1.
  return 2 * static_cast<int>((static_cast<unsigned int>(sector) / perSide) % 2u) - 1;
}

unsigned int SectorSystemFTD::getLayer(int sector) const {
  checkSectorIsInRange(sector);
  // Division strips sensor and module, and the remainder strips the side: 653 / 64 = 10, and 10 %
  // 8 = 2.
  return (static_cast<unsigned int>(sector) / (_nSensors * _nModules)) % _nLayers;
}

unsigned int SectorSystemFTD::getModule(int sector) const {
  checkSectorIsInRange(sector);
  // 653 / 4 = 163, and 163 % 16 = 3.
  return (static_cast<unsigned int>(sector) / _nSensors) % _nModules;
}

unsigned int SectorSystemFTD::getSensor(int sector) const {
  checkSectorIsInRange(sector);
  return static_cast<unsigned int>(sector) % _nSensors;
}

std::string SectorSystemFTD::getInfoOnSector(int sector) const {
  const unsigned int sensor = getSensor(sector);
  const unsigned int module = getModule(sector);
  const unsigned int layer = getLayer(sector);
  const int side = getSide(sector);
  std::ostringstream s;
  s << " (si" << side << ",la" << layer << ",mo" << module << ",se" << sensor << ")";
  return s.str();
}

// The decoders call this before they divide.
void SectorSystemFTD::checkSectorIsInRange(int sector) const {
  // A system with no sector at all would divide by zero in the decoders, so
  // it rejects every code, the negative ones too.
  const bool numbersNoSector = _nLayers * _nModules * _nSensors == 0u;
  if (sector <= _sectorMax && !numbersNoSector) return;
  std::ostringstream s;
  s << "SectorSystemFTD:\n Sector " << sector
    << " is too big, the highest possible number for a sector in this configuration of FTDSegRepresentation is"
    << _sectorMax << ".\nThe configuration is: nLayers = " << _nLayers << ", nModules = " << _nModules
    << ", nSensors = " << _nSensors << "\n With 2 sides (forward and backward) this gives sectors from 0 to 2*"
    << _nLayers << "*" << _nModules << "*" << _nSensors << " -1 = " << _sectorMax;
  throw Orvex::OutOfRange(s.str());
}

}  // namespace OrvexMarlin
