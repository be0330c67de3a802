#ifndef ZUNIMPL_IMINIVECTOR_H
#define ZUNIMPL_IMINIVECTOR_H

#include "Orvex/IHit.h"
#include "Orvex/ISectorSystem.h"
#include "ZUNImpl/SectorSystemVXD.h"

namespace OrvexMarlin {

class MiniVector;

/// A mini-vector as the track finder sees it: a hit with a position, a
/// direction (the mini-vector angles of Orvex::IHit) and a sector in a
/// SectorSystemVXD. Neither the mini-vector nor the sector system is owned.
///
/// Threads: a hit has no synchronisation of its own: read by several
/// threads, changed by one.
class IMiniVector : public Orvex::IHit {
public:
  IMiniVector() {}  // NOLINT: the derived constructor fills every field

  MiniVector* getMiniVector() const { return _miniVector; }

  /// The theta and phi divisions. They hide the direction angles of
  /// Orvex::IHit (getPhi(), getTheta() returning double) when called through
  /// an IMiniVector; call them through an Orvex::IHit for the angles.
  int getTheta() const { return _theta; }
  unsigned int getPhi() const { return static_cast<unsigned int>(_phi); }

  /// The setters store the field only; the sector code is not recomputed.
  void setLayer(unsigned int layer) { _layer = static_cast<int>(layer); }
  void setPhi(unsigned int phi) { _phi = static_cast<int>(phi); }
  void setTheta(unsigned int theta) { _theta = static_cast<int>(theta); }

  const Orvex::ISectorSystem* getSectorSystem() const override;

protected:
  MiniVector* _miniVector;
  int _layer;
  int _phi;
  int _theta;
  const SectorSystemVXD* _sectorSystemVXD;
};

}  // namespace OrvexMarlin

#endif
