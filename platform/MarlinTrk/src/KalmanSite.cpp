#include "KalmanSite.h"

#include <Eigen/Eigenvalues>
#include <cmath>
#include <typeinfo>

#include "EVENT/TrackerHitPlane.h"
#include "IMPL/TrackerHitPlaneImpl.h"
#include "KalmanTolerances.h"
#include "UTIL/BitField64.h"
#include "UTIL/BitSet32.h"
#include "UTIL/ZUNConf.h"
#include "streamlog/streamlog.h"

namespace MarlinTrk {
namespace Kalman {

namespace {

/// The unit vector of the polar angles (theta, phi), theta's sine and cosine from the cache.
Vec3 unitFromAngles(PolarAngleCache& cache, double theta, double phi) {
  cache.set(theta);
  return {cache.sin * std::cos(phi), cache.sin * std::sin(phi), cache.cos};
}

/// The hit as a planar hit, or null. The hits the framework makes are checked
/// by their exact type first, which is much cheaper than a cross-cast.
EVENT::TrackerHitPlane* asPlane(EVENT::TrackerHit* hit) {
  if (typeid(*hit) == typeid(IMPL::TrackerHitPlaneImpl)) return static_cast<IMPL::TrackerHitPlaneImpl*>(hit);
  return dynamic_cast<EVENT::TrackerHitPlane*>(hit);
}

/// Offsets and widths of the subdetector and layer fields of the cell ID,
/// read once from its description (thread-safe static initialisation).
struct CellIDFields {
  unsigned subdetOffset, subdetWidth, layerOffset, layerWidth;

  static const CellIDFields& get() {
    static const CellIDFields fields = [] {
      UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
      return CellIDFields{decoder[UTIL::ZUNCellID0::subdet].offset(), decoder[UTIL::ZUNCellID0::subdet].width(),
                          decoder[UTIL::ZUNCellID0::layer].offset(), decoder[UTIL::ZUNCellID0::layer].width()};
    }();
    return fields;
  }
  static int field(unsigned word, unsigned offset, unsigned width) {
    return static_cast<int>((word >> offset) & ((1u << width) - 1u));
  }
};

}  // namespace

void PolarAngleCache::set(double a) {
  if (a == angle) return;
  angle = a;
  sin = std::sin(a);
  cos = std::cos(a);
}

Step makeMeasurement(EVENT::TrackerHit* hit, const Detector& detector, PolarAngleCache& cache, Measurement& m) {
  m.hit = hit;
  const double* pos = hit->getPosition();
  m.origin = Vec3(pos[0], pos[1], pos[2]);
  if (!m.origin.allFinite()) return Step::NonFiniteHit;
  const UTIL::BitSet32 type(hit->getType());
  const bool oneDimensional = type[UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL];
  const CellIDFields& f = CellIDFields::get();
  const unsigned word = static_cast<unsigned>(hit->getCellID0());
  m.subdet = CellIDFields::field(word, f.subdetOffset, f.subdetWidth);
  m.layer = CellIDFields::field(word, f.layerOffset, f.layerWidth);
  m.thickness = detector.materialOf(m.subdet, m.layer);

  if (auto* plane = asPlane(hit)) {
    m.kind = oneDimensional ? Measurement::Kind::Strip : Measurement::Kind::Plane;
    m.dim = oneDimensional ? 1 : 2;
    const float* u = plane->getU();
    const float* v = plane->getV();
    m.u = unitFromAngles(cache, u[0], u[1]);
    m.v = unitFromAngles(cache, v[0], v[1]);
    m.sigma = Vec2(plane->getdU(), plane->getdV());
    if (!m.u.allFinite() || !m.v.allFinite() || !m.sigma.allFinite()) return Step::NonFiniteHit;
    if (!(m.sigma[0] > 0.0) || (!oneDimensional && !(m.sigma[1] > 0.0))) return Step::BadResolution;
    const Vec3 normal = m.u.cross(m.v);
    const double length = normal.norm();
    if (!(length > kMinPlaneNormal)) return Step::NoPlane;
    m.normal = normal / length;
    m.materialNormal = Measurement::MaterialNormal::Surface;
    return Step::Done;
  }
  if (oneDimensional) return Step::NotAPlane;
  const EVENT::FloatVec& c = hit->getCovMatrix();
  if (c.size() < 6) return Step::SingularHitCovariance;
  m.kind = Measurement::Kind::SpacePoint;
  m.dim = 2;
  m.cov3 << c[0], c[1], c[3], c[1], c[2], c[4], c[3], c[4], c[5];
  if (!m.cov3.allFinite()) return Step::NonFiniteHit;
  // A point measurement needs a covariance of rank two at least (one on its
  // sensor may be exact along the sensor normal).
  Eigen::SelfAdjointEigenSolver<Mat3> eigen;
  eigen.computeDirect(m.cov3, Eigen::EigenvaluesOnly);
  const Vec3 ev = eigen.eigenvalues();
  if (!(ev[2] > 0.0) || !(ev[1] > kMinEigenvalueRatio * ev[2]) || ev[0] < -kNegativeEigenvalue * ev[2]) {
    streamlog_out(DEBUG4) << "MarlinKalTest: space-point covariance eigenvalues " << ev[0] << ", " << ev[1] << ", "
                          << ev[2] << std::endl;
    return Step::SingularHitCovariance;
  }
  m.materialNormal = m.subdet == UTIL::ZUNDetID::VXD || m.subdet == UTIL::ZUNDetID::SIT
                         ? Measurement::MaterialNormal::Radial
                     : m.subdet == UTIL::ZUNDetID::FTD ? Measurement::MaterialNormal::Axial
                                                       : Measurement::MaterialNormal::Track;
  return Step::Done;
}

}  // namespace Kalman
}  // namespace MarlinTrk
