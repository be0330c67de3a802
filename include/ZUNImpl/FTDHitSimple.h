#ifndef ZUNIMPL_FTDHITSIMPLE_H
#define ZUNIMPL_FTDHITSIMPLE_H

#include "Orvex/IHit.h"
#include "Orvex/ISectorSystem.h"
#include "ZUNImpl/SectorSystemFTD.h"

namespace OrvexMarlin {

/// An FTD hit made from bare coordinates and sector fields, with no event-data
/// hit behind it (the virtual interaction-point hit is one). The fields are
/// taken in the sector system's numbering, without any offset.
///
/// Threads: a plain value; may be read by several threads, changed by one.
class FTDHitSimple : public Orvex::IHit {
public:
  /// Throws Orvex::OutOfRange, from the sector system, when the side is not
  /// +1 or -1 or layer, module or sensor is not below its count.
  FTDHitSimple(float x, float y, float z, int side, unsigned int layer, unsigned int module, unsigned int sensor,
               const SectorSystemFTD* sectorSystemFTD);

  const Orvex::ISectorSystem* getSectorSystem() const override;

private:
  void calculateSector();

  int _side;
  unsigned int _layer;
  unsigned int _module;
  unsigned int _sensor;
  const SectorSystemFTD* _sectorSystemFTD;
};

}  // namespace OrvexMarlin

#endif
