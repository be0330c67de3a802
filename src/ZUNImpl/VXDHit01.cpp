#include "ZUNImpl/VXDHit01.h"

#include <cmath>

#include "FinitePosition.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/SectorSystemVXD.h"

namespace OrvexMarlin {

namespace {
constexpr double kTwoPi = 6.283185307179586;
// SIT layers come after the six VXD layers.
constexpr int kSITLayerOffset = 6;
}  // namespace

VXDHit01::VXDHit01(EVENT::TrackerHit* trackerHit, const SectorSystemVXD* sectorSystemVXD) {
  _sectorSystemVXD = sectorSystemVXD;
  _trackerHit = trackerHit;

  const double* pos = trackerHit->getPosition();
  detail::requireFinitePosition("VXDHit01", pos);
  const double x = pos[0];
  const double y = pos[1];
  const double z = pos[2];
  _x = static_cast<float>(x);
  _y = static_cast<float>(y);
  _z = static_cast<float>(z);

  UTIL::BitField64 cellID(UTIL::ZUNCellID0::encoder_string);
  cellID.setValue(static_cast<UTIL::long64>(trackerHit->getCellID0()));

  // Layer 0 of the sector system is the interaction point.
  _layer = static_cast<int>(cellID[UTIL::ZUNCellID0::layer].value()) + 1;
  if (cellID[UTIL::ZUNCellID0::subdet].value() == UTIL::ZUNDetID::SIT) {
    _layer += kSITLayerOffset;
  }

  const double radius = std::sqrt(x * x + y * y + z * z);
  const double cosTheta = z / radius;
  double phi = std::atan2(y, x);
  if (phi < 0.) {
    phi += kTwoPi;
  }

  _sector = _sectorSystemVXD->getSector(_layer, phi, cosTheta);
  // The divisions the sector system found, so that getPhi() and getTheta() report them.
  _phi = static_cast<int>(_sectorSystemVXD->getPhi(_sector));
  _theta = static_cast<int>(_sectorSystemVXD->getTheta(_sector));
  _isVirtual = false;
}

}  // namespace OrvexMarlin
