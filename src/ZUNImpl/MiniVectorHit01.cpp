#include "ZUNImpl/MiniVectorHit01.h"

#include <cmath>

#include "FinitePosition.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/MiniVector.h"
#include "ZUNImpl/SectorSystemVXD.h"

namespace OrvexMarlin {

namespace {
constexpr double kTwoPi = 6.283185307179586;
// SIT layers come after the six VXD layers.
constexpr int kSITLayerOffset = 6;
}  // namespace

MiniVectorHit01::MiniVectorHit01(MiniVector* miniVector, const SectorSystemVXD* sectorSystemVXD) {
  _sectorSystemVXD = sectorSystemVXD;
  _miniVector = miniVector;
  detail::requireFinitePosition("MiniVectorHit01 (outer hit)", miniVector->HitVec[0]->getPosition());
  detail::requireFinitePosition("MiniVectorHit01 (inner hit)", miniVector->HitVec[1]->getPosition());

  _phiMV = miniVector->getPhi();
  _thetaMV = miniVector->getTheta();

  // The inner hit, read in place: the array that getPosition() hands out
  // would cost more than the rest of the construction.
  const EVENT::TrackerHit* inner = miniVector->HitVec[1];
  // The layout is looked up once; a copy of the decoder costs no look-up.
  static const UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  UTIL::BitField64 cellID = decoder;
  cellID.setValue(static_cast<UTIL::long64>(inner->getCellID0()));

  // The layer as stored: unlike VXDHit01 there is no shift for the interaction point.
  int layer = static_cast<int>(cellID[UTIL::ZUNCellID0::layer].value());
  if (cellID[UTIL::ZUNCellID0::subdet].value() == UTIL::ZUNDetID::SIT) {
    layer += kSITLayerOffset;
  }

  const double* pos = inner->getPosition();
  _x = static_cast<float>(pos[0]);
  _y = static_cast<float>(pos[1]);
  _z = static_cast<float>(pos[2]);

  // The sector follows the mini-vector's direction, not its position.
  const double cosTheta = std::cos(_thetaMV);
  double phi = _phiMV;
  if (phi < 0.) {
    phi += kTwoPi;
  }

  _sector = _sectorSystemVXD->getSector(layer, phi, cosTheta);
  // The fields of the sector found, so that the IMiniVector getters report them.
  _layer = layer;
  _phi = static_cast<int>(_sectorSystemVXD->getPhi(_sector));
  _theta = static_cast<int>(_sectorSystemVXD->getTheta(_sector));
  _isVirtual = false;
}

}  // namespace OrvexMarlin
