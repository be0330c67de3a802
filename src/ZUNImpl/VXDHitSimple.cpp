/*
 * Builds a hit directly from a given position and its layer, phi and theta divisions.
 */
#include "ZUNImpl/VXDHitSimple.h"

#include "ZUNImpl/SectorSystemVXD.h"

namespace OrvexMarlin {

VXDHitSimple::VXDHitSimple(float x, float y, float z, int layer, int phi, int theta,
                           const SectorSystemVXD* sectorSystemVXD) {
  _sectorSystemVXD = sectorSystemVXD;
  _x = x;
  _y = y;
  _z = z;
  _layer = layer;
  _phi = phi;
  _theta = theta;
  // The integer arguments pick the overload that takes division indices, not angles.
  _sector = _sectorSystemVXD->getSector(layer, phi, theta);
  _isVirtual = false;
}

const Orvex::ISectorSystem* VXDHitSimple::getSectorSystem() const { return _sectorSystemVXD; }

}  // namespace OrvexMarlin
