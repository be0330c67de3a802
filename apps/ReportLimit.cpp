#include "ReportLimit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

#include "EVENT/TrackerHitPlane.h"
#include "UTIL/BitSet32.h"
#include "UTIL/ZUNConf.h"

namespace OrvexApp {

namespace {

using Vector3 = Eigen::Vector3d;
using Row5 = Eigen::Matrix<double, 1, 5>;
using Matrix5 = Eigen::Matrix<double, 5, 5>;

const OrvexSim::Vec3 kOrigin{0., 0., 0.};

/// One or two measured coordinates on a plane: along each direction, with its error.
struct MeasuredPlane {
  Vector3 point, normal;
  std::array<Vector3, 2> direction;
  std::array<double, 2> sigma{0., 0.};
  int n = 0;
  void add(const Vector3& d, double s) {
    direction[std::size_t(n)] = d;
    sigma[std::size_t(n)] = s;
    ++n;
  }
};

Vector3 fromSpherical(const float* thetaPhi) {
  const double theta = thetaPhi[0], phi = thetaPhi[1];
  return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

Vector3 positionOf(const EVENT::TrackerHit& hit) {
  const double* p = hit.getPosition();
  return {p[0], p[1], p[2]};
}

/// Position and direction of flight (d position / d transverse arc) on the helix.
struct HelixPoint {
  Vector3 position, tangent;
};

HelixPoint at(const OrvexSim::HelixParameters& helix, double s) {
  const OrvexSim::TrackPoint p = OrvexSim::pointOnHelix(helix, kOrigin, s);
  return {{p.position[0], p.position[1], p.position[2]}, {p.cosPhi, p.sinPhi, p.tanLambda}};
}

/// The transverse arc at which a helix from its perigee reaches the radius of `target`.
double arcToRadiusOf(const OrvexSim::HelixParameters& helix, const Vector3& target) {
  const double r = std::hypot(target.x(), target.y());
  const double h = std::min(1.0, 0.5 * std::abs(helix.omega) * r);
  return h < 1e-9 ? r : 2 * std::asin(h) / std::abs(helix.omega);
}

/// Transverse arc of the helix's point nearest to `target` (Newton steps).
double arcNearest(const OrvexSim::HelixParameters& helix, const Vector3& target) {
  double s = arcToRadiusOf(helix, target);
  for (int i = 0; i < 20; ++i) {
    const HelixPoint p = at(helix, s);
    const double step = p.tangent.dot(p.position - target) / p.tangent.squaredNorm();
    s -= step;
    if (std::abs(step) < 1e-7) break;
  }
  return s;
}

/// The helix's crossing with a plane, from a start near it (Newton steps).
HelixPoint crossing(const OrvexSim::HelixParameters& helix, const MeasuredPlane& plane, double& s) {
  HelixPoint p = at(helix, s);
  for (int i = 0; i < 20; ++i) {
    const double slope = plane.normal.dot(p.tangent);
    if (slope == 0) break;
    const double step = plane.normal.dot(p.position - plane.point) / slope;
    s -= step;
    p = at(helix, s);
    if (std::abs(step) < 1e-7) break;
  }
  return p;
}

MeasuredPlane planeOf(const EVENT::TrackerHitPlane& hit) {
  const Vector3 u = fromSpherical(hit.getU()), v = fromSpherical(hit.getV());
  MeasuredPlane plane{positionOf(hit), u.cross(v).normalized(), {}, {}, 0};
  plane.add(u, hit.getdU());
  if (!UTIL::BitSet32(hit.getType())[UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL]) plane.add(v, hit.getdV());
  return plane;
}

/// A hit measured by its 3x3 covariance, seen across the track at the hit:
/// the plane through it normal to the track, measuring along the two
/// principal directions of the covariance there.
MeasuredPlane planeAcross(const EVENT::TrackerHit& hit, const OrvexSim::HelixParameters& helix) {
  const Vector3 position = positionOf(hit);
  const Vector3 t = at(helix, arcNearest(helix, position)).tangent.normalized();
  MeasuredPlane plane{position, t, {}, {}, 0};
  const EVENT::FloatVec& c = hit.getCovMatrix();  // lower triangle xx, yx, yy, zx, zy, zz
  if (c.size() < 6) return plane;
  Eigen::Matrix3d cov;
  cov << c[0], c[1], c[3], c[1], c[2], c[4], c[3], c[4], c[5];
  const Vector3 a = t.unitOrthogonal(), b = t.cross(a);
  Eigen::Matrix<double, 2, 3> across;
  across << a.transpose(), b.transpose();
  // The closed form of a 2 x 2 problem (no iterations to instantiate).
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver;
  solver.computeDirect(across * cov * across.transpose());
  for (int k = 0; k < 2; ++k) {
    const double variance = solver.eigenvalues()[k];
    if (variance > 0) plane.add(across.transpose() * solver.eigenvectors().col(k), std::sqrt(variance));
  }
  return plane;
}

std::vector<MeasuredPlane> planesOf(const EVENT::TrackerHit& hit, const OrvexSim::HelixParameters& helix) {
  if (const auto* plane = dynamic_cast<const EVENT::TrackerHitPlane*>(&hit)) return {planeOf(*plane)};
  // A space point made of strips: the strips are what is measured.
  const EVENT::LCObjectVec& raw = hit.getRawHits();
  const bool strips = !raw.empty() && std::all_of(raw.begin(), raw.end(), [](const EVENT::LCObject* o) {
    return dynamic_cast<const EVENT::TrackerHitPlane*>(o) != nullptr;
  });
  std::vector<MeasuredPlane> planes;
  if (strips)
    for (const EVENT::LCObject* o : raw) planes.push_back(planeOf(*dynamic_cast<const EVENT::TrackerHitPlane*>(o)));
  else
    planes.push_back(planeAcross(hit, helix));
  return planes;
}

/// Adds the information of a plane's coordinates: d(coordinate) / d(helix
/// parameters) at the helix's crossing with the plane is the shift of the
/// point at fixed arc, corrected for the move of the crossing along the track.
void addInformation(const OrvexSim::HelixParameters& helix, const MeasuredPlane& plane, Matrix5& information) {
  double s = arcToRadiusOf(helix, plane.point);
  const HelixPoint p = crossing(helix, plane, s);
  // d0 moves the track sideways, phi0 turns it about the origin (the reference
  // point), z0 and tanLambda shift it along z: exact. Omega by central differences.
  const double step = 1e-9 + 1e-6 * std::abs(helix.omega);
  OrvexSim::HelixParameters up = helix, down = helix;
  up.omega += step;
  down.omega -= step;
  const Vector3 derivative[5] = {{-std::sin(helix.phi0), std::cos(helix.phi0), 0.},
                                 {-p.position.y(), p.position.x(), 0.},
                                 (at(up, s).position - at(down, s).position) / (2 * step),
                                 {0., 0., 1.},
                                 {0., 0., s}};
  const double normalSlope = plane.normal.dot(p.tangent);
  for (int k = 0; k < plane.n; ++k) {
    const Vector3& m = plane.direction[std::size_t(k)];
    const double sigma = plane.sigma[std::size_t(k)];
    if (!(sigma > 0)) continue;
    const double along = m.dot(p.tangent) / normalSlope;
    Row5 row;
    for (int i = 0; i < 5; ++i) row[i] = m.dot(derivative[i]) - along * plane.normal.dot(derivative[i]);
    information += row.transpose() * row / (sigma * sigma);
  }
}

}  // namespace

std::array<double, 5> leastSquaresLimit(const OrvexSim::HelixParameters& helix,
                                        const std::vector<EVENT::TrackerHit*>& hits) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  Matrix5 information = Matrix5::Zero();
  for (const EVENT::TrackerHit* hit : hits)
    if (hit != nullptr)
      for (const MeasuredPlane& plane : planesOf(*hit, helix)) addInformation(helix, plane, information);
  // Scaled to unit diagonal, the information of a set of hits that does not
  // determine all five parameters has a pivot of (almost) 0.
  const Eigen::Matrix<double, 5, 1> diagonal = information.diagonal();
  if (!(diagonal.array() > 0).all()) return {kNaN, kNaN, kNaN, kNaN, kNaN};
  const Eigen::Matrix<double, 5, 1> scale = diagonal.cwiseSqrt().cwiseInverse();
  const Matrix5 scaled = scale.asDiagonal() * information * scale.asDiagonal();
  const Eigen::LDLT<Matrix5> ldlt(scaled);
  if (ldlt.info() != Eigen::Success || !(ldlt.vectorD().minCoeff() > 1e-10)) return {kNaN, kNaN, kNaN, kNaN, kNaN};
  const Matrix5 covariance = scale.asDiagonal() * ldlt.solve(Matrix5::Identity()) * scale.asDiagonal();
  std::array<double, 5> sigma{};
  for (int i = 0; i < 5; ++i) sigma[std::size_t(i)] = covariance(i, i) > 0 ? std::sqrt(covariance(i, i)) : kNaN;
  return sigma;
}

}  // namespace OrvexApp
