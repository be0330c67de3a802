#ifndef ZUNIMPL_SECTORSYSTEMFTD_H
#define ZUNIMPL_SECTORSYSTEMFTD_H

#include <string>

#include "Orvex/ISectorSystem.h"
#include "Orvex/OrvexExceptions.h"

namespace OrvexMarlin {

/// Sector numbering of the forward tracking disks.
///
/// A sector is (side, layer, module, sensor); its code counts sensors fastest,
/// then modules, then layers, then sides, the backward side (-1) first:
///
///     code = sensor + module*nSensors + layer*nModules*nSensors + ((side+1)/2)*N
///
/// with N = nLayers*nModules*nSensors, so codes run from 0 to 2N-1. Layer 0 is
/// the layer of the interaction point (virtual hits only). All arithmetic is
/// 32-bit.
///
/// Codes that come back for bad input:
/// - The range test rejects codes above the highest code; a negative code is
///   decoded as the unsigned number it converts to (code + 2^32), so the
///   decoders give some valid-looking coordinates for it. Pass only codes made
///   by getSector.
/// - A system that numbers no sector (a count of zero, or counts whose product
///   N is 0 modulo 2^32) has highest code -1 and its range test rejects every
///   code, negative ones included.
/// - Counts whose 2N exceeds 2^31 - 1 give codes that wrap around in 32 bits.
///
/// Threads: fixed at construction and only read afterwards, so one sector
/// system may be shared by any number of threads.
class SectorSystemFTD : public Orvex::ISectorSystem {
public:
  /// Stores the counts; none is checked.
  SectorSystemFTD(unsigned int nLayers, unsigned int nModules, unsigned int nSensors);

  /// The layer of a sector. Throws Orvex::OutOfRange for a code out of range.
  unsigned int getLayer(int sector) const override;
  /// " (si<side>,la<layer>,mo<module>,se<sensor>)". Throws Orvex::OutOfRange like getLayer.
  std::string getInfoOnSector(int sector) const override;
  ~SectorSystemFTD() override = default;

  /// The code of a sector. Throws Orvex::OutOfRange for a side other than +1 or
  /// -1, or a layer, module or sensor not below its count (checked in this order).
  int getSector(int side, unsigned int layer, unsigned int module, unsigned int sensor) const;

  /// -1 (backward) or +1 (forward). Throws Orvex::OutOfRange.
  int getSide(int sector) const;
  /// Throws Orvex::OutOfRange.
  unsigned int getModule(int sector) const;
  /// Throws Orvex::OutOfRange.
  unsigned int getSensor(int sector) const;

  unsigned int getNumberOfModules() const { return _nModules; }
  unsigned int getNumberOfSensors() const { return _nSensors; }

private:
  /// Throws Orvex::OutOfRange for a code this system does not number.
  void checkSectorIsInRange(int sector) const;

  unsigned int _nModules;
  unsigned int _nSensors;
  int _sectorMax;
};

}  // namespace OrvexMarlin

#endif
