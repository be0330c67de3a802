#ifndef ZUNIMPL_FTDNEIGHBORPETALSECCON_H
#define ZUNIMPL_FTDNEIGHBORPETALSECCON_H

#include <set>

#include "Orvex/ISectorConnector.h"
#include "ZUNImpl/SectorSystemFTD.h"

namespace OrvexMarlin {

/// Connects a forward-disk sector to the petals beside it on the same disk and
/// side (the one to the left and the one to the right, wrapping around the
/// disk), on every sensor. With one petal its neighbours are itself.
///
/// The sector system is not owned and must outlive the connector.
///
/// Threads: holds only its settings and builds each answer afresh, so one
/// connector may answer several threads at once.
class FTDNeighborPetalSecCon : public Orvex::ISectorConnector {
public:
  explicit FTDNeighborPetalSecCon(const SectorSystemFTD* sectorSystemFTD);

  /// The target sectors, ascending. A code the sector system rejects passes on
  /// its Orvex::OutOfRange; a negative code gets the targets of the sector the
  /// system decodes it to (see SectorSystemFTD).
  std::set<int> getTargetSectors(int sector) override;
  ~FTDNeighborPetalSecCon() override = default;

private:
  const SectorSystemFTD* _sectorSystemFTD;
};

}  // namespace OrvexMarlin

#endif
