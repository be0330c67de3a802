#ifndef ZUNIMPL_IFTDHIT_H
#define ZUNIMPL_IFTDHIT_H

#include "EVENT/TrackerHit.h"
#include "Orvex/IHit.h"
#include "Orvex/ISectorSystem.h"
#include "ZUNImpl/SectorSystemFTD.h"

namespace OrvexMarlin {

/// A hit on the forward tracking disks as the track finder sees it: the
/// event-data hit it stands for and its sector coordinates side, layer,
/// module and sensor in the numbering of a SectorSystemFTD (layer 0 is the
/// interaction point, the first disk is layer 1).
///
/// A hit owns nothing: the tracker hit and the sector system must outlive it.
/// After construction by a derived class, getSector() is the code of
/// (side, layer, module, sensor) in the sector system and isVirtual() is false.
///
/// Threads: a hit has no synchronisation of its own: read by several
/// threads, changed by one.
class IFTDHit : public Orvex::IHit {
public:
  IFTDHit() {}  // NOLINT: the derived constructor fills every field

  EVENT::TrackerHit* getTrackerHit() const { return _trackerHit; }

  int getSide() const { return _side; }
  unsigned int getModule() const { return _module; }
  unsigned int getSensor() const { return _sensor; }

  /// The setters store the field only; the sector code is not recomputed.
  void setSide(int side) { _side = side; }
  void setLayer(unsigned int layer) { _layer = layer; }
  void setModule(unsigned int module) { _module = module; }
  void setSensor(unsigned int sensor) { _sensor = sensor; }

  const Orvex::ISectorSystem* getSectorSystem() const override;

protected:
  /// _sector = the code of (_side, _layer, _module, _sensor); throws
  /// Orvex::OutOfRange when one of them is not numbered by the sector system.
  void calculateSector();

  EVENT::TrackerHit* _trackerHit;
  int _side;
  unsigned int _layer;
  unsigned int _module;
  unsigned int _sensor;
  const SectorSystemFTD* _sectorSystemFTD;
};

}  // namespace OrvexMarlin

#endif
