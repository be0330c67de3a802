/*
 * Builds, checks and transforms the description of a tracking detector: barrel cylinders, end
 * disks, field, strip and calorimeter geometry. The factories fill the layer lists, the const
 * functions that return a Detector work on a copy, and applyTo() passes the result to the geometry
 * manager. Adding a layer checks nothing; validate() does that on request and throws at the first
 * violation. A layer is known by its pair (subdetector, layer), which also goes into the cell IDs,
 * so barrel layers and disks must not share one.
 */
#include "OrvexSim/Detector.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <stdexcept>

#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"

namespace OrvexSim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// NaN fails the comparison and infinity the second test, so callers need no separate checks for
// either.
bool positive(double value) { return value > 0. && std::isfinite(value); }

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument("Detector: " + what); }

std::string nameOf(const char* kind, int subdetector, int layer) {
  std::ostringstream s;
  s << kind << " (subdetector " << subdetector << ", layer " << layer << ")";
  return s.str();
}

// The largest cell-ID values of a layer are put through the encoder once, which
// throws std::out_of_range, naming field and value, if one does not fit.
void checkCellIDFits(UTIL::BitField64& encoder, int subdetector, int side, int layer, int nModules, int nSensors) {
  encoder[UTIL::ZUNCellID0::subdet] = subdetector;
  encoder[UTIL::ZUNCellID0::side] = side;
  encoder[UTIL::ZUNCellID0::layer] = layer;
  // Modules count from 0 and sensors from 1, so the largest values are nModules - 1 and nSensors:
  // 16 petals of 2 sensors are tried as 15 and 2.
  encoder[UTIL::ZUNCellID0::module] = nModules - 1;
  encoder[UTIL::ZUNCellID0::sensor] = nSensors;
}

}  // namespace

// The rows are positional, so their order must follow the members of BarrelLayer and DiskLayer.
// The vertex layers are numbered 0 to 5 without gaps, as vertexDoubleLayers() demands.
Detector Detector::defaultDetector() {
  Detector detector;
  // Three double layers of pixel ladders.
  detector.addBarrelDoubleLayer(UTIL::ZUNDetID::VXD, 0, 16., 18., 62.5, 0.003, 0.0015, 10);
  detector.addBarrelDoubleLayer(UTIL::ZUNDetID::VXD, 2, 37., 39., 125., 0.003, 0.0015, 11);
  detector.addBarrelDoubleLayer(UTIL::ZUNDetID::VXD, 4, 58., 60., 125., 0.003, 0.0015, 17);
  detector.barrelLayers.push_back({UTIL::ZUNDetID::SIT, 0, 153., 370., 0.007, 0.05, 0.0065, 10});
  detector.barrelLayers.push_back({UTIL::ZUNDetID::SIT, 1, 300., 650., 0.007, 0.05, 0.0065, 19});

  // Parallel arrays: the index is the layer number, and z grows with it. Entry 2 is a disk at z =
  // 645 with radii 70 to 300. One entry with positive z stands for the disks at both ends.
  const double ftdZ[7] = {220., 371., 645., 1020., 1370., 1720., 2070.};
  const double ftdInner[7] = {39., 49.6, 70., 100., 130., 160., 190.};
  const double ftdOuter[7] = {152., 152., 300., 300., 300., 300., 300.};
  for (int i = 0; i < 7; ++i)
    detector.diskLayers.push_back(
        {UTIL::ZUNDetID::FTD, i, ftdZ[i], ftdInner[i], ftdOuter[i], 0.005, 0.005, 0.0025, 16, false});
  return detector;
}

// Adds layer firstLayer at the inner radius and firstLayer + 1 at the outer one, alike in all
// else. For the vertex detector firstLayer must be even, or vertexDoubleLayers() refuses the
// pairing. The radii are not compared here.
void Detector::addBarrelDoubleLayer(int subdetector, int firstLayer, double innerRadius, double outerRadius,
                                    double halfLength, double resolution, double thicknessX0, int nLadders) {
  barrelLayers.push_back(
      {subdetector, firstLayer, innerRadius, halfLength, resolution, resolution, thicknessX0, nLadders});
  barrelLayers.push_back(
      {subdetector, firstLayer + 1, outerRadius, halfLength, resolution, resolution, thicknessX0, nLadders});
}

// Returns pairs (inner, outer) of positions in barrelLayers, not layer numbers, so they go stale
// when that vector is reordered or shortened. Without vertex layers the result is empty.
std::vector<std::pair<std::size_t, std::size_t>> Detector::vertexDoubleLayers() const {
  std::vector<std::size_t> vxd;
  for (std::size_t i = 0; i < barrelLayers.size(); ++i)
    if (barrelLayers[i].subdetector == UTIL::ZUNDetID::VXD) vxd.push_back(i);
  // Sorting by layer number makes the order of insertion irrelevant. Afterwards position k must
  // hold layer k, which rules out gaps and duplicates.
  std::sort(vxd.begin(), vxd.end(),
            [this](std::size_t a, std::size_t b) { return barrelLayers[a].layer < barrelLayers[b].layer; });
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t k = 0; k < vxd.size(); k += 2) {
    const BarrelLayer& inner = barrelLayers[vxd[k]];
    const int expected = static_cast<int>(k);
    // The size test has to stand first, since the later terms read element k + 1. Layers 0, 1, 2
    // fail at k = 2 for want of a partner; layers 0, 1, 3, 4 fail there because 3 is not 2. Equal
    // radii are refused too.
    if (k + 1 >= vxd.size() || inner.layer != expected || barrelLayers[vxd[k + 1]].layer != expected + 1 ||
        !(barrelLayers[vxd[k + 1]].radius > inner.radius)) {
      std::ostringstream msg;
      msg << "the vertex-detector layers must come in double layers 2k (inner) and 2k+1 (outer, larger radius);"
          << " layer " << inner.layer << " at r = " << inner.radius << " has no partner";
      if (k + 1 < vxd.size())
        msg << " (next: layer " << barrelLayers[vxd[k + 1]].layer << " at r = " << barrelLayers[vxd[k + 1]].radius
            << ")";
      refuse(msg.str());
    }
    pairs.emplace_back(vxd[k], vxd[k + 1]);
  }
  return pairs;
}

// Gives positions in diskLayers, ordered by z and not by layer number; empty if the subdetector
// has no disks.
std::vector<std::size_t> Detector::disksOf(int subdetector) const {
  std::vector<std::size_t> disks;
  for (std::size_t i = 0; i < diskLayers.size(); ++i)
    if (diskLayers[i].subdetector == subdetector) disks.push_back(i);
  std::sort(disks.begin(), disks.end(),
            [this](std::size_t a, std::size_t b) { return diskLayers[a].z < diskLayers[b].z; });
  return disks;
}

// The pointer leads into barrelLayers and is invalid once that vector reallocates or loses
// elements. Null means no such layer; callers have to test for it.
const BarrelLayer* Detector::findBarrelLayer(int subdetector, int layer) const {
  for (const BarrelLayer& l : barrelLayers)
    if (l.subdetector == subdetector && l.layer == layer) return &l;
  return nullptr;
}

const DiskLayer* Detector::findDiskLayer(int subdetector, int layer) const {
  for (const DiskLayer& l : diskLayers)
    if (l.subdetector == subdetector && l.layer == layer) return &l;
  return nullptr;
}

// Goes from the field through the layers to the calorimeter and throws at the first failure, so a
// message names one problem. The Simulator constructor calls this before it derives anything from
// the detector, and its divisions by ladder, petal and sensor counts rest on these checks.
void Detector::validate() const {
  if (!std::isfinite(bz) || bz == 0.) {
    std::ostringstream msg;
    msg << "the field must be finite and non-zero, got Bz = " << bz << " T";
    refuse(msg.str());
  }
  // One encoder serves all layers: checkCellIDFits() overwrites the same five fields at each call,
  // so nothing carries over from the layer before.
  UTIL::BitField64 encoder(UTIL::ZUNCellID0::encoder_string);
  // Shared by both loops below, so a disk also clashes with a barrel layer of the same subdetector
  // and number.
  std::set<std::pair<int, int>> seen;
  auto unique = [&seen](const char* kind, int subdetector, int layer) {
    if (!seen.insert({subdetector, layer}).second)
      refuse("two layers share the cell ID of " + nameOf(kind, subdetector, layer));
  };
  for (const BarrelLayer& l : barrelLayers) {
    const std::string name = nameOf("barrel layer", l.subdetector, l.layer);
    std::ostringstream msg;
    // The chain writes at most one message, and an empty stream means the layer passed. Conditions
    // of the form !(a >= b) also catch NaN, for which a < b would be false.
    if (!positive(l.radius) || !positive(l.halfLength))
      msg << name << " needs a finite positive radius and half-length, got r = " << l.radius << ", half-length "
          << l.halfLength;
    else if (!positive(l.resolutionU) || !positive(l.resolutionV))
      msg << name << " needs positive resolutions, got " << l.resolutionU << " (r-phi) and " << l.resolutionV << " (z)";
    else if (!(l.thicknessX0 >= 0.) || !std::isfinite(l.thicknessX0))
      msg << name << " needs a finite thickness >= 0, got " << l.thicknessX0 << " X0";
    else if (l.nLadders < 1)
      msg << name << " needs at least one ladder, got " << l.nLadders;
    // This must come before the cell-ID check: with nLadders = 0 the encoder would be given module
    // -1.
    if (!msg.str().empty()) refuse(msg.str());
    unique("barrel layer", l.subdetector, l.layer);
    // Barrel ladders have sensor 1 at negative z and 2 elsewhere, hence 2 as the largest.
    checkCellIDFits(encoder, l.subdetector, UTIL::ZUNDetID::barrel, l.layer, l.nLadders, 2);
  }
  bool anyStrips = false;
  for (const DiskLayer& l : diskLayers) {
    const std::string name = nameOf("disk", l.subdetector, l.layer);
    std::ostringstream msg;
    // z is a distance from the origin and must be positive; the side supplies the sign. An inner
    // radius of 0 is allowed. A finite outer radius above the inner one makes the inner one finite
    // as well.
    if (!positive(l.z) || !(l.innerRadius >= 0.) || !(l.outerRadius > l.innerRadius) || !std::isfinite(l.outerRadius))
      msg << name << " needs a finite |z| > 0 and radii 0 <= inner < outer, got z = " << l.z
          << ", r = " << l.innerRadius << " to " << l.outerRadius;
    else if (!positive(l.resolutionU) || !positive(l.resolutionV))
      msg << name << " needs positive resolutions, got " << l.resolutionU << " (u) and " << l.resolutionV << " (v)";
    else if (!(l.thicknessX0 >= 0.) || !std::isfinite(l.thicknessX0))
      msg << name << " needs a finite thickness >= 0, got " << l.thicknessX0 << " X0";
    else if (l.nPetals < 1 || l.sensorsPerPetal < 1)
      msg << name << " needs at least one petal and one sensor per petal, got " << l.nPetals << " petals of "
          << l.sensorsPerPetal << " sensors";
    if (!msg.str().empty()) refuse(msg.str());
    unique("disk", l.subdetector, l.layer);
    for (int side : {UTIL::ZUNDetID::bwd, UTIL::ZUNDetID::fwd})
      checkCellIDFits(encoder, l.subdetector, side, l.layer, l.nPetals, l.sensorsPerPetal);
    if (l.strips) {
      anyStrips = true;
      // The near strip plane stands at z - gap / 2, so gap < z keeps it beyond z / 2 on its own
      // side of the origin. makeSpacePoint() divides by that z.
      if (!(stripGeometry.gap < l.z)) {
        std::ostringstream gapMsg;
        gapMsg << "the strip gap " << stripGeometry.gap << " mm must be below the z of " << name << ", " << l.z;
        refuse(gapMsg.str());
      }
    }
  }
  // Looked at only if some disk has strips, so unused strip values cannot fail a detector. The two
  // strips lie at plus and minus the stereo angle and cross at twice that angle; at 0 they would
  // be parallel and have no intersection.
  if (anyStrips && (!positive(stripGeometry.gap) || !positive(stripGeometry.resolution) ||
                    !(stripGeometry.stereoAngle > 0.) || !(stripGeometry.stereoAngle < 0.25 * kPi))) {
    std::ostringstream msg;
    msg << "strip disks need a positive gap and resolution and a stereo angle between 0 and pi/4; got gap "
        << stripGeometry.gap << ", resolution " << stripGeometry.resolution << ", stereo angle "
        << stripGeometry.stereoAngle;
    refuse(msg.str());
  }
  if (vertexDivisions.phi < 1 || vertexDivisions.theta < 1) {
    std::ostringstream msg;
    msg << "the vertex divisions must be at least 1, got " << vertexDivisions.phi << " in phi and "
        << vertexDivisions.theta << " in theta";
    refuse(msg.str());
  }
  const gear::CalorimeterFaces& c = calorimeter;
  // Unlike a disk, the endcap needs an inner radius above 0.
  if (!positive(c.barrelRadius) || !positive(c.barrelHalfLength) || !positive(c.endcapZ) ||
      !positive(c.endcapInnerRadius) || !(c.endcapOuterRadius > c.endcapInnerRadius) ||
      !std::isfinite(c.endcapOuterRadius)) {
    std::ostringstream msg;
    msg << "the calorimeter faces need finite positive sizes and inner < outer endcap radius, got barrel r = "
        << c.barrelRadius << ", half-length " << c.barrelHalfLength << ", endcap z = " << c.endcapZ
        << ", r = " << c.endcapInnerRadius << " to " << c.endcapOuterRadius;
    refuse(msg.str());
  }
}

// Makes a barrel without material, so particles do not scatter in it. At least two layers are
// needed because the spacing divides by nLayers - 1.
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
    // The product is already a double when it is divided, so no integer division occurs. Five
    // layers from 10 to 50 get the radii 10, 20, 30, 40 and 50.
    const double radius = firstRadius + (lastRadius - firstRadius) * i / (nLayers - 1);
    detector.barrelLayers.push_back({UTIL::ZUNDetID::VXD, i, radius, halfLength, resolution, resolution, 0., 16});
  }
  return detector;
}

// Keeps the order of the remaining layers as well as the field and the other settings. A number
// that no layer has leaves a detector without layers, which validate() accepts.
Detector Detector::onlySubdetector(int subdetector) const {
  Detector detector = *this;
  auto other = [subdetector](const auto& layer) { return layer.subdetector != subdetector; };
  detector.barrelLayers.erase(std::remove_if(detector.barrelLayers.begin(), detector.barrelLayers.end(), other),
                              detector.barrelLayers.end());
  detector.diskLayers.erase(std::remove_if(detector.diskLayers.begin(), detector.diskLayers.end(), other),
                            detector.diskLayers.end());
  return detector;
}

// With thickness 0 the simulation skips scattering, while the layers still give hits.
Detector Detector::withoutMaterial() const {
  Detector detector = *this;
  for (BarrelLayer& layer : detector.barrelLayers) layer.thicknessX0 = 0.;
  for (DiskLayer& layer : detector.diskLayers) layer.thicknessX0 = 0.;
  return detector;
}

// Compares the layer number alone, so disks of all subdetectors are affected. Disks below
// firstLayer keep their setting. Validate the result, since strips bring the strip geometry into
// the checks.
Detector Detector::withStripDisks(int firstLayer) const {
  Detector detector = *this;
  for (DiskLayer& layer : detector.diskLayers)
    if (layer.layer >= firstLayer) layer.strips = true;
  return detector;
}

// Does not call validate() itself. The two clear calls must precede the loops, which fill in
// material and geometry layer by layer.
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
