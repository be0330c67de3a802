#include "MarlinTrk/MarlinKalTest.h"

#include <cmath>
#include <sstream>

#include "KalTestDetector.h"
#include "KalTestTrack.h"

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
  if (!(mass > 0.0) || !std::isfinite(mass)) {
    std::ostringstream s;
    s << "MarlinKalTest::setParticleMass(): mass must be finite and positive, got " << mass;
    throw Exception(s.str());
  }
  _mass = mass;
}

std::shared_ptr<const KalTest::Detector> MarlinKalTest::detector() {
  const bool stale = !_detector || _revision != _gearMgr.revision() ||
                     _detector->multipleScattering != _multipleScattering || _detector->iterations != _iterations ||
                     _detector->mass != _mass;
  if (stale) {
    auto made = std::make_shared<KalTest::Detector>();
    made->material = _gearMgr.getMaterials();
    made->calorimeter = _gearMgr.getCalorimeterFaces();
    made->multipleScattering = _multipleScattering;
    made->iterations = _iterations;
    made->mass = _mass;
    _detector = std::move(made);
    _revision = _gearMgr.revision();
  }
  return _detector;
}

IMarlinTrack* MarlinKalTest::createTrack() { return new KalTest::Track(detector()); }

}  // namespace MarlinTrk
