#include "OrvexSim/Helix.h"

#include <cmath>

namespace OrvexSim {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

double wrapAngle(double angle) { return angle - 2. * kPi * std::floor((angle + kPi) / (2. * kPi)); }

TrackPoint TrackPoint::at(const Vec3& position, double phi, double omega, double tanLambda) {
  return {position, std::cos(phi), std::sin(phi), omega, tanLambda};
}

double TrackPoint::phi() const { return std::atan2(sinPhi, cosPhi); }

TrackPoint advance(const TrackPoint& start, double s) {
  // The chord to the end point runs at the mean azimuth phi - omega s / 2.
  const double half = 0.5 * start.omega * s;
  const double sinHalf = std::sin(half);
  const double cosHalf = std::cos(half);
  const double chord = std::abs(half) < 1e-4 ? s * (1. - half * half / 6.) : sinHalf / (0.5 * start.omega);
  const double cosMean = start.cosPhi * cosHalf + start.sinPhi * sinHalf;
  const double sinMean = start.sinPhi * cosHalf - start.cosPhi * sinHalf;
  TrackPoint end = start;
  end.position[0] += chord * cosMean;
  end.position[1] += chord * sinMean;
  end.position[2] += s * start.tanLambda;
  const double cosEnd = cosMean * cosHalf + sinMean * sinHalf;
  const double sinEnd = sinMean * cosHalf - cosMean * sinHalf;
  const double norm = 1. / std::sqrt(cosEnd * cosEnd + sinEnd * sinEnd);
  end.cosPhi = cosEnd * norm;
  end.sinPhi = sinEnd * norm;
  return end;
}

namespace {

/// The pivot from the point itself (d0 = z0 = 0 there) to a reference point in
/// x-y: the new d0, the arc length from the point to the new perigee, and the
/// two terms whose angle is the new phi0.
struct Pivot {
  double d0, arc, sinPhi0, cosPhi0;
};

Pivot pivot(const TrackPoint& point, double xRef, double yRef) {
  const double omega = point.omega;
  const double ax = point.position[0] - xRef;
  const double ay = point.position[1] - yRef;
  const double aNormal = -ax * point.sinPhi + ay * point.cosPhi;
  const double aAlong = ax * point.cosPhi + ay * point.sinPhi;
  const double S = point.sinPhi + omega * ax;
  const double C = point.cosPhi - omega * ay;
  const double u = std::sqrt(S * S + C * C);
  Pivot p;
  p.d0 = (2. * aNormal - omega * (ax * ax + ay * ay)) / (1. + u);
  p.arc = omega == 0. ? -aAlong : -std::atan2(omega * aAlong, 1. - omega * aNormal) / omega;
  p.sinPhi0 = S;
  p.cosPhi0 = C;
  return p;
}

}  // namespace

HelixParameters perigeeOf(const TrackPoint& point, const Vec3& reference, double* arcToPerigee) {
  const Pivot p = pivot(point, reference[0], reference[1]);
  HelixParameters helix;
  helix.phi0 = std::atan2(p.sinPhi0, p.cosPhi0);
  helix.d0 = p.d0;
  helix.omega = point.omega;
  helix.z0 = point.position[2] - reference[2] + p.arc * point.tanLambda;
  helix.tanLambda = point.tanLambda;
  if (arcToPerigee) *arcToPerigee = p.arc;
  return helix;
}

TrackPoint pointOnHelix(const HelixParameters& helix, const Vec3& reference, double s) {
  const Vec3 perigee{reference[0] - helix.d0 * std::sin(helix.phi0), reference[1] + helix.d0 * std::cos(helix.phi0),
                     reference[2] + helix.z0};
  return advance(TrackPoint::at(perigee, helix.phi0, helix.omega, helix.tanLambda), s);
}

double arcToCylinder(const TrackPoint& start, double radius) {
  const Pivot axis = pivot(start, 0., 0.);
  if (radius < std::abs(axis.d0)) return -1.;
  // 1 - cos(omega s) = omega^2 (R^2 - d0^2) / (2 (1 - omega d0)), solved without 1/omega^2.
  const double chord = std::sqrt((radius * radius - axis.d0 * axis.d0) / (1. - start.omega * axis.d0));
  const double h = 0.5 * start.omega * chord;
  if (std::abs(h) > 1.) return -1.;
  const double arcFromPerigee = h == 0. ? chord : chord * std::asin(h) / h;
  const double arc = axis.arc + arcFromPerigee;
  return arc > 0. ? arc : -1.;
}

double arcToNextCylinderCrossing(const TrackPoint& start, double radius, double minArc) {
  if (start.omega == 0.) {
    // A straight line crosses a cylinder at most twice.
    const double along = start.position[0] * start.cosPhi + start.position[1] * start.sinPhi;
    const double r2 = start.position[0] * start.position[0] + start.position[1] * start.position[1];
    const double discriminant = along * along - (r2 - radius * radius);
    if (discriminant < 0.) return -1.;
    for (double s : {-along - std::sqrt(discriminant), -along + std::sqrt(discriminant)})
      if (s > minArc) return s;
    return -1.;
  }
  // The circle's centre; the azimuth phi(s) = phi - omega s and the position
  // x(s) = c + rho (-sin phi(s), cos phi(s)) with rho = 1 / omega.
  const double rho = 1. / start.omega;
  const double cx = start.position[0] + rho * start.sinPhi;
  const double cy = start.position[1] - rho * start.cosPhi;
  const double c = std::sqrt(cx * cx + cy * cy);
  if (c == 0.) return -1.;  // the circle is concentric: it never crosses
  // |x(s)|^2 = c^2 + rho^2 + 2 rho c cos(phi(s) + pi/2 - beta) = radius^2
  const double k = (radius * radius - c * c - rho * rho) / (2. * rho * c);
  if (std::abs(k) > 1.) return -1.;
  const double beta = std::atan2(cy, cx);
  const double base = start.phi() + 0.5 * kPi - beta;
  const double a = std::acos(k);
  const double period = 2. * kPi / std::abs(start.omega);
  double best = -1.;
  for (double angle : {a, -a}) {
    // phi(s) + pi/2 - beta = angle + 2 pi n, i.e. s = (base - angle - 2 pi n) / omega.
    double s = (base - angle) / start.omega;
    s -= period * std::floor((s - minArc) / period);
    if (!(s > minArc)) s += period;
    if (best < 0. || s < best) best = s;
  }
  return best;
}

double arcToPlaneZ(const TrackPoint& start, double zPlane) {
  if (start.tanLambda == 0.) return -1.;
  const double arc = (zPlane - start.position[2]) / start.tanLambda;
  return arc > 0. ? arc : -1.;
}

}  // namespace OrvexSim
