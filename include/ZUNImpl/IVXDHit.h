#ifndef ZUNIMPL_IVXDHIT_H
#define ZUNIMPL_IVXDHIT_H

#include "EVENT/TrackerHit.h"
#include "Orvex/IHit.h"
#include "Orvex/ISectorSystem.h"
#include "ZUNImpl/SectorSystemVXD.h"

namespace OrvexMarlin {

/// A hit of the vertex detector or of the silicon layers around it as the
/// track finder sees it: the event-data hit it stands for, its layer (0 is the
/// interaction point, VXD layers are 1 to 6, SIT layers follow from 7) and its
/// phi and theta divisions in a SectorSystemVXD.
///
/// A hit owns nothing: the tracker hit and the sector system must outlive it.
///
/// Threads: a hit has no synchronisation of its own: read by several
/// threads, changed by one.
class IVXDHit : public Orvex::IHit {
public:
  IVXDHit() {}  // NOLINT: the derived constructor fills every field

  EVENT::TrackerHit* getTrackerHit() const { return _trackerHit; }

  /// The theta and phi divisions. They hide the mini-vector angles of
  /// Orvex::IHit when called through an IVXDHit.
  int getTheta() const { return _theta; }
  unsigned int getPhi() const { return static_cast<unsigned int>(_phi); }

  /// The setters store the field only; the sector code is not recomputed.
  void setLayer(unsigned int layer) { _layer = static_cast<int>(layer); }
  void setPhi(unsigned int phi) { _phi = static_cast<int>(phi); }
  void setTheta(unsigned int theta) { _theta = static_cast<int>(theta); }

  const Orvex::ISectorSystem* getSectorSystem() const override;

protected:
  EVENT::TrackerHit* _trackerHit;
  int _layer;
  int _phi;
  int _theta;
  const SectorSystemVXD* _sectorSystemVXD;
};

}  // namespace OrvexMarlin

#endif
