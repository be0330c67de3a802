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
  for (int layer = 0; layer < 6; ++layer) _material[{kVXD, layer}] = 0.0015;
  for (int layer = 0; layer < 2; ++layer) _material[{kSIT, layer}] = 0.0065;
  for (int layer = 0; layer < 7; ++layer) _material[{kFTD, layer}] = 0.0025;
}

const BField& GearMgr::getBField() const {
  if (!_bField) throw UnknownParameterException("GearMgr::getBField(): the geometry holds no magnetic field");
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
  return it == _material.end() ? 0.0 : it->second;
}

void GearMgr::setMaterial(int subdet, int layer, double thicknessX0) {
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

void GearMgr::setCalorimeterFaces(const CalorimeterFaces& faces) {
  const double values[] = {faces.barrelRadius, faces.barrelHalfLength, faces.endcapZ, faces.endcapInnerRadius,
                           faces.endcapOuterRadius};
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
