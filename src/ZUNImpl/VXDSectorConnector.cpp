#include "ZUNImpl/VXDSectorConnector.h"

#include <algorithm>
#include <climits>

#include "streamlog/streamlog.h"

namespace OrvexMarlin {

namespace {

/// An index for the sector system's int interface; one that does not fit is
/// saturated, and the sector system rejects it.
int toIndex(long long index) { return static_cast<int>(std::clamp<long long>(index, INT_MIN, INT_MAX)); }

}  // namespace

VXDSectorConnector::VXDSectorConnector(const SectorSystemVXD* sectorSystemVXD, unsigned int layerStepMax,
                                       unsigned int lastLayerToIP, int neighPhi, int neighTheta, int layerMax)
    : _sectorSystemVXD(sectorSystemVXD),
      _layerStepMax(layerStepMax),
      _nLayers(sectorSystemVXD->getNLayers()),
      _lastLayerToIP(lastLayerToIP),
      _nDivisionsInPhi(sectorSystemVXD->getPhiSectors()),
      _nDivisionsInTheta(sectorSystemVXD->getThetaSectors()),
      _layerMax(layerMax),
      _neighTheta(neighTheta),
      _neighPhi(neighPhi) {}

std::set<int> VXDSectorConnector::getTargetSectors(int sector) {
  // Decode the source with the copied counts, as the sector system does.
  const unsigned int code = static_cast<unsigned int>(sector);
  const unsigned int perTheta = _nLayers * _nDivisionsInPhi;
  const unsigned int iTheta = perTheta == 0u ? 0u : code / perTheta;
  const unsigned int iPhi = _nLayers == 0u ? 0u : (code - _nLayers * iTheta * _nDivisionsInPhi) / _nLayers;
  const unsigned int layer = code - _nLayers * iTheta * _nDivisionsInPhi - iPhi * _nLayers;

  const long long phiLow = static_cast<long long>(iPhi) - _neighPhi;
  const long long phiHigh = static_cast<long long>(iPhi) + _neighPhi;
  const long long nPhi = _nDivisionsInPhi;
  const long long thetaLow = std::max(static_cast<long long>(iTheta) - _neighTheta, 0LL);
  long long thetaHigh = static_cast<long long>(iTheta) + _neighTheta;
  if (thetaHigh >= static_cast<long long>(_nDivisionsInTheta))
    thetaHigh = static_cast<long long>(_nDivisionsInTheta) - 1;

  std::set<int> targets;
  const unsigned int layerMax = static_cast<unsigned int>(_layerMax);
  if (thetaLow <= thetaHigh) {
    // Steps whose target layer lies below layerMax: the target layer is
    // layer - layerStep, so the steps start where it falls below layerMax.
    unsigned long long firstStep = 1;
    if (layer >= layerMax) firstStep = std::max<unsigned long long>(firstStep, layer - layerMax + 1ull);
    const unsigned long long lastStep = std::min<unsigned long long>(_layerStepMax, layer);
    for (unsigned long long layerStep = firstStep; layerStep <= lastStep; ++layerStep) {
      const unsigned int layerTarget = static_cast<unsigned int>(layer - layerStep);
      for (long long p = phiLow; p <= phiHigh; ++p) {
        const long long ip = p < 0 ? p + nPhi : (p >= nPhi ? p - nPhi : p);
        for (long long t = thetaLow; t <= thetaHigh; ++t) {
          targets.insert(_sectorSystemVXD->getSector(static_cast<int>(layerTarget), toIndex(ip), static_cast<int>(t)));
        }
      }
    }
  }

  if (layer > 0 && layer <= _lastLayerToIP) {
    // One message for each (phi, theta) pair of the window, one code 0.
    const unsigned long long nPhiWindow = phiLow <= phiHigh ? static_cast<unsigned long long>(phiHigh - phiLow + 1) : 0;
    const unsigned long long nThetaWindow =
        thetaLow <= thetaHigh ? static_cast<unsigned long long>(thetaHigh - thetaLow + 1) : 0;
    const unsigned long long nPairs = nPhiWindow * nThetaWindow;
    if (nPairs > 0) {
      if (streamlog_level(DEBUG1)) {
        for (unsigned long long i = 0; i < nPairs; ++i) {
          streamlog_out(DEBUG1) << " VXDSectorConnector: from layer " << layer << " to layer " << 0 << std::endl;
        }
      }
      targets.insert(0);
    }
  }
  return targets;
}

}  // namespace OrvexMarlin
