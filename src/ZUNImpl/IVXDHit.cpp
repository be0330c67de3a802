/*
 * Returns the hit's VXD sector system as the general interface.
 */
#include "ZUNImpl/IVXDHit.h"

#include "ZUNImpl/SectorSystemVXD.h"

namespace OrvexMarlin {

const Orvex::ISectorSystem* IVXDHit::getSectorSystem() const { return _sectorSystemVXD; }

}  // namespace OrvexMarlin
