#include "OrvexSim/Helix.h"

#include <cmath>

namespace OrvexSim {

namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double x) { return std::abs(x) < 1e-4 ? 1. - x * x / 6. : std::sin(x) / x; }

}  // namespace

double wrapAngle(double angle) { return angle - 2. * kPi * std::floor((angle + kPi) / (2. * kPi)); }

TrackPoint advance(const TrackPoint& start, double s) {
  const double half = 0.5 * start.omega * s;
  const double chord = s * sinc(half);
  TrackPoint end = start;
  end.position[0] += chord * std::cos(start.phi - half);
  end.position[1] += chord * std::sin(start.phi - half);
  end.position[2] += s * start.tanLambda;
  end.phi = wrapAngle(start.phi - start.omega * s);
  return end;
}

HelixParameters perigeeOf(const TrackPoint& point, const Vec3& reference, double* arcToPerigee) {
  // Pivot from the point itself (d0 = z0 = 0 there) to the reference point.
  const double sinPhi = std::sin(point.phi);
  const double cosPhi = std::cos(point.phi);
  const double omega = point.omega;
  const double ax = point.position[0] - reference[0];
  const double ay = point.position[1] - reference[1];
  const double aNormal = -ax * sinPhi + ay * cosPhi;
  const double aAlong = ax * cosPhi + ay * sinPhi;
  const double a2 = ax * ax + ay * ay;
  const double S = sinPhi + omega * ax;
  const double C = cosPhi - omega * ay;
  const double u = std::sqrt(S * S + C * C);
  const double arc = omega == 0. ? -aAlong : -std::atan2(omega * aAlong, 1. - omega * aNormal) / omega;

  HelixParameters helix;
  helix.phi0 = std::atan2(S, C);
  helix.d0 = (2. * aNormal - omega * a2) / (1. + u);
  helix.omega = omega;
  helix.z0 = point.position[2] - reference[2] + arc * point.tanLambda;
  helix.tanLambda = point.tanLambda;
  if (arcToPerigee) *arcToPerigee = arc;
  return helix;
}

TrackPoint pointOnHelix(const HelixParameters& helix, const Vec3& reference, double s) {
  TrackPoint perigee;
  perigee.position = {reference[0] - helix.d0 * std::sin(helix.phi0), reference[1] + helix.d0 * std::cos(helix.phi0),
                      reference[2] + helix.z0};
  perigee.phi = helix.phi0;
  perigee.omega = helix.omega;
  perigee.tanLambda = helix.tanLambda;
  return advance(perigee, s);
}

double arcToCylinder(const TrackPoint& start, double radius) {
  double arcToAxisPerigee = 0.;
  const HelixParameters axis = perigeeOf(start, {0., 0., start.position[2]}, &arcToAxisPerigee);
  if (radius < std::abs(axis.d0)) return -1.;
  // 1 - cos(omega s) = omega^2 (R^2 - d0^2) / (2 (1 - omega d0)), solved without 1/omega^2.
  const double chord = std::sqrt((radius * radius - axis.d0 * axis.d0) / (1. - axis.omega * axis.d0));
  const double h = 0.5 * axis.omega * chord;
  if (std::abs(h) > 1.) return -1.;
  const double arcFromPerigee = h == 0. ? chord : chord * std::asin(h) / h;
  const double arc = arcToAxisPerigee + arcFromPerigee;
  return arc > 0. ? arc : -1.;
}

double arcToPlaneZ(const TrackPoint& start, double zPlane) {
  if (start.tanLambda == 0.) return -1.;
  const double arc = (zPlane - start.position[2]) / start.tanLambda;
  return arc > 0. ? arc : -1.;
}

}  // namespace OrvexSim
