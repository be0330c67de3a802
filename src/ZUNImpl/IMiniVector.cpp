/*
 * Hands out the stored VXD sector system through the general interface.
 */
#include "ZUNImpl/IMiniVector.h"

#include "ZUNImpl/SectorSystemVXD.h"

namespace OrvexMarlin {

const Orvex::ISectorSystem* IMiniVector::getSectorSystem() const { return _sectorSystemVXD; }

}  // namespace OrvexMarlin
