#ifndef ZUNIMPL_FTDSECTORCONNECTOR_H
#define ZUNIMPL_FTDSECTORCONNECTOR_H

#include <set>

#include "Orvex/ISectorConnector.h"
#include "ZUNImpl/SectorSystemFTD.h"

namespace OrvexMarlin {

/// The general connection rule of the forward disks: from a sector, inwards by
/// 1 to layerStepMax layers (never onto layer 0, the interaction point), into
/// the same module or up to petalStepMax modules away on either side
/// (wrapping around the disk), on every sensor; and from layers 1 to
/// lastLayerToIP, to every sector of layer 0 on the same side. Connections
/// never change side.
///
/// The sector system is not owned and must outlive the connector.
///
/// Threads: holds only its settings and builds each answer afresh, so one
/// connector may answer several threads at once.
class FTDSectorConnector : public Orvex::ISectorConnector {
public:
  /// Stores the values; nothing is checked.
  FTDSectorConnector(const SectorSystemFTD* sectorSystemFTD, unsigned int layerStepMax, unsigned int petalStepMax,
                     unsigned int lastLayerToIP);

  /// The target sectors, ascending, possibly none. A code the sector system
  /// rejects passes on its Orvex::OutOfRange; a negative code gets the targets
  /// of the sector the system decodes it to (see SectorSystemFTD).
  std::set<int> getTargetSectors(int sector) override;
  ~FTDSectorConnector() override = default;

private:
  const SectorSystemFTD* _sectorSystemFTD;
  unsigned int _layerStepMax;
  unsigned int _petalStepMax;
  unsigned int _lastLayerToIP;
};

}  // namespace OrvexMarlin

#endif
