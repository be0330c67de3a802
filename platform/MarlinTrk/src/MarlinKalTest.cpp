#include "MarlinTrk/MarlinKalTest.h"

#include <cmath>
#include <sstream>

namespace MarlinTrk {

namespace KalTest {
struct Detector {};
}  // namespace KalTest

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

std::shared_ptr<const KalTest::Detector> MarlinKalTest::detector() { return _detector; }

IMarlinTrack* MarlinKalTest::createTrack() { throw Exception("MarlinKalTest::createTrack(): not built yet"); }

}  // namespace MarlinTrk
