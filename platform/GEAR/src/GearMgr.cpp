/*
 * Holds the detector numbers a track fit reads: a field, layer thicknesses, layer shapes and
 * calorimeter sizes. The constructor fills in the toy detector; later changes go through setters
 * that test their arguments first and throw before touching any member, so a refused call leaves
 * both the data and the revision as they were. Thickness and shape sit in two separate maps under
 * the same (subdet, layer) key, so one can exist without the other. Each successful change raises
 * the revision, even when the new value equals the old.
 */
#include "gear/GearMgr.h"

#include <cmath>
#include <sstream>

namespace gear {

namespace {
// Subdetector codes of the cell ID (UTIL::ZUNDetID); GEAR itself does not
// depend on the event-data library.
constexpr int kVXD = 1;
constexpr int kSIT = 2;
constexpr int kFTD = 3;
}  // namespace

GearMgr::GearMgr() : _bField(BField(Vector3D(0.0, 0.0, 3.5))) {
  const double vxdRadius[6] = {16.0, 18.0, 37.0, 39.0, 58.0, 60.0};
  const double vxdHalfLength[6] = {62.5, 62.5, 125.0, 125.0, 125.0, 125.0};
  for (int layer = 0; layer < 6; ++layer) {
    _material[{kVXD, layer}] = 0.0015;
    setCylinder(kVXD, layer, vxdRadius[layer], vxdHalfLength[layer]);
  }
  const double sitRadius[2] = {153.0, 300.0};
  const double sitHalfLength[2] = {370.0, 650.0};
  for (int layer = 0; layer < 2; ++layer) {
    _material[{kSIT, layer}] = 0.0065;
    setCylinder(kSIT, layer, sitRadius[layer], sitHalfLength[layer]);
  }
  const double ftdZ[7] = {220.0, 371.0, 645.0, 1020.0, 1370.0, 1720.0, 2070.0};
  const double ftdInner[7] = {39.0, 49.6, 70.0, 100.0, 130.0, 160.0, 190.0};
  const double ftdOuter[7] = {152.0, 152.0, 300.0, 300.0, 300.0, 300.0, 300.0};
  for (int layer = 0; layer < 7; ++layer) {
    _material[{kFTD, layer}] = 0.0025;
    setDisks(kFTD, layer, ftdZ[layer], ftdInner[layer], ftdOuter[layer]);
  }
  // The 15 shape calls above (6 + 2 + 7) each raised the counter; resetting it makes a new manager
  // start at 0.
  _revision = 0;
}

const BField& GearMgr::getBField() const {
  if (!_bField) throw UnknownParameterException("GearMgr::getBField(): the geometry holds no magnetic field");
  // The reference points into the optional: a later setBField() changes the value seen through it,
  // and removeBField() leaves it dangling.
  return *_bField;
}

void GearMgr::setBField(const Vector3D& field) {
  if (!std::isfinite(field.x()) || !std::isfinite(field.y()) || !std::isfinite(field.z())) {
    std::ostringstream s;
    s << "GearMgr::setBField(): field components must be finite, got (" << field.x() << ", " << field.y() << ", "
      << field.z() << ")";
    throw GearException(s.str());
  }
  _bField = BField(field);
  ++_revision;
}

void GearMgr::removeBField() {
  _bField.reset();
  ++_revision;
}

double GearMgr::getMaterial(int subdet, int layer) const {
  auto it = _material.find({subdet, layer});
  // A missing entry and a stored thickness of 0 look the same to the caller.
  return it == _material.end() ? 0.0 : it->second;
}

void GearMgr::setMaterial(int subdet, int layer, double thicknessX0) {
  // The negated comparison also catches NaN, which fails every ordering test; infinity passes it
  // and is stopped by isfinite().
  if (!(thicknessX0 >= 0.0) || !std::isfinite(thicknessX0)) {
    std::ostringstream s;
    s << "GearMgr::setMaterial(): thickness of subdet " << subdet << " layer " << layer
      << " must be finite and not negative, got " << thicknessX0;
    throw GearException(s.str());
  }
  _material[{subdet, layer}] = thicknessX0;
  ++_revision;
}

void GearMgr::clearMaterial() {
  _material.clear();
  ++_revision;
}

const LayerGeometry* GearMgr::getLayerGeometry(int subdet, int layer) const {
  auto it = _geometry.find({subdet, layer});
  // The pointer leads into the map node. It survives additions of other layers, shows new values
  // if this key is set again, and dangles after clearLayerGeometry().
  return it == _geometry.end() ? nullptr : &it->second;
}

void GearMgr::setCylinder(int subdet, int layer, double radius, double halfLength) {
  if (!(radius > 0.0) || !std::isfinite(radius) || !(halfLength > 0.0) || !std::isfinite(halfLength)) {
    std::ostringstream s;
    s << "GearMgr::setCylinder(): radius and half-length of subdet " << subdet << " layer " << layer
      << " must be finite and positive, got radius " << radius << ", half-length " << halfLength;
    throw GearException(s.str());
  }
  // Starting from a fresh struct clears disk sizes left over when the key held disks before.
  LayerGeometry g;
  g.shape = LayerGeometry::Shape::Cylinder;
  g.radius = radius;
  g.halfLength = halfLength;
  _geometry[{subdet, layer}] = g;
  ++_revision;
}

void GearMgr::setDisks(int subdet, int layer, double z, double innerRadius, double outerRadius, int planes) {
  // innerRadius needs no finite test of its own, being at least 0 and below a finite outerRadius.
  const bool ok = z > 0.0 && std::isfinite(z) && innerRadius >= 0.0 && innerRadius < outerRadius &&
                  std::isfinite(outerRadius) && planes >= 1;
  if (!ok) {
    std::ostringstream s;
    s << "GearMgr::setDisks(): subdet " << subdet << " layer " << layer
      << " needs a finite |z| > 0, finite radii 0 <= inner < outer and at least one plane, got |z| " << z << ", radii "
      << innerRadius << " to " << outerRadius << ", planes " << planes;
    throw GearException(s.str());
  }
  LayerGeometry g;
  g.shape = LayerGeometry::Shape::Disks;
  g.z = z;
  g.innerRadius = innerRadius;
  g.outerRadius = outerRadius;
  g.planes = planes;
  _geometry[{subdet, layer}] = g;
  ++_revision;
}

void GearMgr::clearLayerGeometry() {
  _geometry.clear();
  ++_revision;
}

void GearMgr::setCalorimeterFaces(const CalorimeterFaces& faces) {
  const double values[] = {faces.barrelRadius, faces.barrelHalfLength, faces.endcapZ, faces.endcapInnerRadius,
                           faces.endcapOuterRadius};
  // Unlike setDisks(), the loop below refuses an inner radius of 0: radii 0 to 2100 pass this line
  // but fail v > 0.0.
  bool ok = faces.endcapInnerRadius < faces.endcapOuterRadius;
  for (double v : values) ok = ok && std::isfinite(v) && v > 0.0;
  if (!ok) {
    std::ostringstream s;
    s << "GearMgr::setCalorimeterFaces(): sizes must be finite and positive with inner < outer endcap radius, got"
      << " barrel R " << faces.barrelRadius << " half-length " << faces.barrelHalfLength << ", endcap z "
      << faces.endcapZ << " radii " << faces.endcapInnerRadius << " to " << faces.endcapOuterRadius;
    throw GearException(s.str());
  }
  _calorimeter = faces;
  ++_revision;
}

}  // namespace gear
