#ifndef ZUNIMPL_SECTORSYSTEMVXD_H
#define ZUNIMPL_SECTORSYSTEMVXD_H

#include <string>

#include "Orvex/ISectorSystem.h"
#include "Orvex/OrvexExceptions.h"

namespace OrvexMarlin {

/// Sector numbering of the vertex detector and the silicon layers around it.
///
/// A sector is (layer, phi division, theta division); its code counts layers
/// fastest, then phi divisions, then theta divisions:
///
///     code = layer + nLayers*phi + nLayers*nDivisionsInPhi*theta
///
/// The phi divisions split 0 to 2 pi into equal parts, the theta divisions
/// split cos(theta) from -1 to 1 (division 0 is the backward end). Layer 0 is
/// the layer of the interaction point. All arithmetic is 32-bit.
///
/// Codes that come back for bad input:
/// - The decoders do not check the code. A code outside 0 to
///   nLayers*nDivisionsInPhi*nDivisionsInTheta - 1 is decoded as the unsigned
///   number it converts to; theta may then exceed its count.
/// - In a system that numbers no sector the decoders never divide by zero:
///   with nLayers*nDivisionsInPhi equal to 0 (modulo 2^32) getTheta gives 0,
///   with nLayers 0 getPhi gives 0, and getLayer gives what is left of the code.
/// - Counts above 2^31 - 1 cannot be addressed through the int indices.
///
/// Threads: fixed at construction and only read afterwards, so one sector
/// system may be shared by any number of threads.
class SectorSystemVXD : public Orvex::ISectorSystem {
public:
  /// Stores the counts; none is checked.
  SectorSystemVXD(unsigned int nLayers, unsigned int nDivisionsInPhi, unsigned int nDivisionsInTheta);

  unsigned int getLayer(int sector) const override;
  /// " (layer<layer>,theta<theta>,phi<phi>)".
  std::string getInfoOnSector(int sector) const override;
  ~SectorSystemVXD() override = default;
  virtual unsigned int getPhi(int sector) const;
  virtual unsigned int getTheta(int sector) const;

  unsigned int getNLayers() const { return _nLayers; }
  unsigned int getPhiSectors() const { return _nDivisionsInPhi; }
  unsigned int getThetaSectors() const { return _nDivisionsInTheta; }

  /// The code of (layer, phi division, theta division). Each index is compared
  /// with its count as an unsigned number, so a negative index is rejected as
  /// too big. Throws Orvex::OutOfRange (layer checked first, then phi, theta).
  int getSector(int layer, int phi, int theta) const;

  /// The code of the sector holding azimuth `phi` (radians, expected in
  /// [0, 2 pi)) and `cosTheta` (in [-1, 1]) on `layer`. The division indices
  /// are the quotients truncated toward zero, unclamped, then checked as in the
  /// integer form. A quotient that is not a number or does not fit in an int
  /// (phi or cosTheta infinite, NaN or far out of range) is rejected as too
  /// big, the message showing the truncated quotient. Throws Orvex::OutOfRange.
  int getSector(int layer, double phi, double cosTheta) const;

private:
  unsigned int _nDivisionsInPhi;
  unsigned int _nDivisionsInTheta;
};

}  // namespace OrvexMarlin

#endif
