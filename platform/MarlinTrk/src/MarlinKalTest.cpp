/*
 * Turns a geometry manager's layers, materials and calorimeter faces, plus the fit settings, into
 * one immutable detector description that tracks are created with. The setters only store checked
 * values; the description is built lazily, when a track is next created, and is reused until the
 * geometry revision or a setting differs.
 */
#include "MarlinTrk/MarlinKalTest.h"

#include <cmath>
#include <sstream>

#include "KalmanDetector.h"
#include "KalmanTrack.h"

namespace MarlinTrk {

MarlinKalTest::MarlinKalTest(const gear::GearMgr& gearMgr) : _gearMgr(gearMgr) {}

MarlinKalTest::~MarlinKalTest() = default;

void MarlinKalTest::setIterations(int passes) {
  if (passes < 1 || passes > 10) {
    std::ostringstream s;
    s << "MarlinKalTest::setIterations(): passes must be 1 to 10, got " << passes;
    throw Exception(s.str());
  }
  _iterations = passes;
}

void MarlinKalTest::setParticleMass(double mass) {
  // The negated comparison also rejects NaN, which mass <= 0.0 would let through.
  if (!(mass > 0.0) || !std::isfinite(mass)) {
    std::ostringstream s;
    s << "MarlinKalTest::setParticleMass(): mass must be finite and positive, got " << mass;
    throw Exception(s.str());
  }
  _mass = mass;
}

std::shared_ptr<const Kalman::Detector> MarlinKalTest::detector() {
  const std::lock_guard<std::mutex> lock(_detectorMutex);
  const bool stale = !_detector || _revision != _gearMgr.revision() ||
                     _detector->multipleScattering != _multipleScattering || _detector->iterations != _iterations ||
                     _detector->mass != _mass;
  if (stale) {
    // A new object is built instead of changing the cached one, so holders of the earlier pointer
    // keep a consistent description.
    auto made = std::make_shared<Kalman::Detector>();
    made->material = _gearMgr.getMaterials();
    for (const auto& [key, shape] : _gearMgr.getLayerGeometries()) {
      const double thickness = _gearMgr.getMaterial(key.first, key.second);
      // Layers with zero, negative or NaN thickness yield no surface.
      if (!(thickness > 0.0)) continue;
      Kalman::Surface surface;
      surface.subdet = key.first;
      surface.layer = key.second;
      surface.cylinder = shape.shape == gear::LayerGeometry::Shape::Cylinder;
      surface.radius = shape.radius;
      surface.halfLength = shape.halfLength;
      surface.z = shape.z;
      surface.innerRadius = shape.innerRadius;
      surface.outerRadius = shape.outerRadius;
      // Disk thickness is summed over the planes: 0.3 with 2 planes gives 0.6.
      surface.thickness = surface.cylinder ? thickness : thickness * shape.planes;
      made->surfaces.push_back(surface);
    }
    made->calorimeter = _gearMgr.getCalorimeterFaces();
    made->multipleScattering = _multipleScattering;
    made->iterations = _iterations;
    made->mass = _mass;
    // Published only once complete; an exception earlier leaves the previous description cached.
    _detector = std::move(made);
    _revision = _gearMgr.revision();
  }
  return _detector;
}

// No pointer is kept here, so the caller must delete the track.
IMarlinTrack* MarlinKalTest::createTrack() { return new Kalman::Track(detector()); }

}  // namespace MarlinTrk
