#ifndef ZUNIMPL_VXDSECTORCONNECTOR_H
#define ZUNIMPL_VXDSECTORCONNECTOR_H

#include <set>

#include "Orvex/ISectorConnector.h"
#include "ZUNImpl/SectorSystemVXD.h"

namespace OrvexMarlin {

/// The connection rule of the vertex region: from a sector, inwards by 1 to
/// layerStepMax layers (layer 0 included) onto layers below layerMax, into the
/// phi divisions up to neighPhi away (wrapping around the circle) and the theta
/// divisions up to neighTheta away (cut at both ends); and from layers 1 to
/// lastLayerToIP, to the interaction point, sector 0.
///
/// The sector system is not owned and must outlive the connector.
///
/// Threads: holds only its settings and builds each answer afresh, so one
/// connector may answer several threads at once.
class VXDSectorConnector : public Orvex::ISectorConnector {
public:
  /// Stores the values and copies the counts of the sector system. Note the
  /// order: phi before theta, layerMax last. A negative layerMax admits every
  /// layer, 0 admits none.
  VXDSectorConnector(const SectorSystemVXD* sectorSystemVXD, unsigned int layerStepMax, unsigned int lastLayerToIP,
                     int neighPhi, int neighTheta, int layerMax);

  /// The target sectors, ascending, possibly none. Writes one DEBUG1 line per
  /// (phi, theta) pair of the window when the interaction point is a target.
  ///
  /// The source code is decoded here without a range check: a code outside the
  /// sector system gives a meaningless result, or the sector system's
  /// Orvex::OutOfRange for a target it rejects (for a system that numbers no
  /// sector the code is decoded as SectorSystemVXD's decoders do). A phi window
  /// wider than the circle can name divisions that do not exist; the sector
  /// system's Orvex::OutOfRange then passes on.
  std::set<int> getTargetSectors(int sector) override;
  ~VXDSectorConnector() override = default;

private:
  const SectorSystemVXD* _sectorSystemVXD;
  unsigned int _layerStepMax;
  unsigned int _nLayers;
  unsigned int _lastLayerToIP;
  unsigned int _nDivisionsInPhi;
  unsigned int _nDivisionsInTheta;
  int _layerMax;
  int _neighTheta;
  int _neighPhi;
};

}  // namespace OrvexMarlin

#endif
