#include "OrvexSim/Detector.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "UTIL/ZUNConf.h"

namespace OrvexSim {

Detector Detector::defaultDetector() {
  Detector detector;
  const double vxdRadius[6] = {16., 18., 37., 39., 58., 60.};
  const double vxdHalfLength[6] = {62.5, 62.5, 125., 125., 125., 125.};
  const int vxdLadders[6] = {10, 10, 11, 11, 17, 17};
  for (int i = 0; i < 6; ++i)
    detector.barrelLayers.push_back(
        {UTIL::ZUNDetID::VXD, i, vxdRadius[i], vxdHalfLength[i], 0.003, 0.003, 0.0015, vxdLadders[i]});
  detector.barrelLayers.push_back({UTIL::ZUNDetID::SIT, 0, 153., 370., 0.007, 0.05, 0.0065, 10});
  detector.barrelLayers.push_back({UTIL::ZUNDetID::SIT, 1, 300., 650., 0.007, 0.05, 0.0065, 19});

  const double ftdZ[7] = {220., 371., 645., 1020., 1370., 1720., 2070.};
  const double ftdInner[7] = {39., 49.6, 70., 100., 130., 160., 190.};
  const double ftdOuter[7] = {152., 152., 300., 300., 300., 300., 300.};
  for (int i = 0; i < 7; ++i)
    detector.diskLayers.push_back(
        {UTIL::ZUNDetID::FTD, i, ftdZ[i], ftdInner[i], ftdOuter[i], 0.005, 0.005, 0.0025, 16, false});
  return detector;
}

Detector Detector::equallySpacedBarrel(int nLayers, double firstRadius, double lastRadius, double halfLength,
                                       double resolution) {
  if (nLayers < 2 || !(firstRadius > 0.) || !(lastRadius > firstRadius) || !(halfLength > 0.) || !(resolution > 0.)) {
    std::ostringstream msg;
    msg << "Detector::equallySpacedBarrel: needs at least 2 layers, 0 < firstRadius < lastRadius and a positive"
        << " half-length and resolution; got nLayers = " << nLayers << ", radii " << firstRadius << " to " << lastRadius
        << ", half-length " << halfLength << ", resolution " << resolution;
    throw std::invalid_argument(msg.str());
  }
  Detector detector;
  for (int i = 0; i < nLayers; ++i) {
    const double radius = firstRadius + (lastRadius - firstRadius) * i / (nLayers - 1);
    detector.barrelLayers.push_back({UTIL::ZUNDetID::VXD, i, radius, halfLength, resolution, resolution, 0., 16});
  }
  return detector;
}

Detector Detector::onlySubdetector(int subdetector) const {
  Detector detector = *this;
  auto other = [subdetector](const auto& layer) { return layer.subdetector != subdetector; };
  detector.barrelLayers.erase(std::remove_if(detector.barrelLayers.begin(), detector.barrelLayers.end(), other),
                              detector.barrelLayers.end());
  detector.diskLayers.erase(std::remove_if(detector.diskLayers.begin(), detector.diskLayers.end(), other),
                            detector.diskLayers.end());
  return detector;
}

Detector Detector::withoutMaterial() const {
  Detector detector = *this;
  for (BarrelLayer& layer : detector.barrelLayers) layer.thicknessX0 = 0.;
  for (DiskLayer& layer : detector.diskLayers) layer.thicknessX0 = 0.;
  return detector;
}

Detector Detector::withStripDisks(int firstLayer) const {
  Detector detector = *this;
  for (DiskLayer& layer : detector.diskLayers)
    if (layer.layer >= firstLayer) layer.strips = true;
  return detector;
}

void Detector::applyTo(gear::GearMgr& gearMgr) const {
  gearMgr.setBField(bz);
  gearMgr.clearMaterial();
  gearMgr.clearLayerGeometry();
  for (const BarrelLayer& layer : barrelLayers) {
    gearMgr.setMaterial(layer.subdetector, layer.layer, layer.thicknessX0);
    gearMgr.setCylinder(layer.subdetector, layer.layer, layer.radius, layer.halfLength);
  }
  for (const DiskLayer& layer : diskLayers) {
    // A strip disk is two planes of the layer's material, both crossed.
    gearMgr.setMaterial(layer.subdetector, layer.layer, layer.thicknessX0);
    gearMgr.setDisks(layer.subdetector, layer.layer, layer.z, layer.innerRadius, layer.outerRadius,
                     layer.strips ? 2 : 1);
  }
  gearMgr.setCalorimeterFaces(calorimeter);
}

}  // namespace OrvexSim
