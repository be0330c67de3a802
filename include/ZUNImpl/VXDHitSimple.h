#ifndef ZUNIMPL_VXDHITSIMPLE_H
#define ZUNIMPL_VXDHITSIMPLE_H

#include "Orvex/IHit.h"
#include "Orvex/ISectorSystem.h"
#include "ZUNImpl/SectorSystemVXD.h"

namespace OrvexMarlin {

/// A VXD hit made from bare coordinates and sector fields, with no event-data
/// hit behind it (the virtual interaction-point hit is one).
///
/// Threads: a plain value; may be read by several threads, changed by one.
class VXDHitSimple : public Orvex::IHit {
public:
  /// Throws Orvex::OutOfRange, from the sector system, when layer, phi or
  /// theta is negative or not below its count.
  VXDHitSimple(float x, float y, float z, int layer, int phi, int theta, const SectorSystemVXD* sectorSystemVXD);

  const Orvex::ISectorSystem* getSectorSystem() const override;

private:
  int _layer;
  int _phi;
  int _theta;
  const SectorSystemVXD* _sectorSystemVXD;
};

}  // namespace OrvexMarlin

#endif
