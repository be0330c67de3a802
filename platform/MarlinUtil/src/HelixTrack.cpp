#include "MarlinUtil/HelixTrack.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// GeV per (tesla mm): pT = kC |Bz| / |omega|.
constexpr double kC = 2.99792458e-4;

double wrapPhi(double phi) {
  phi = std::fmod(phi + kPi, kTwoPi);
  if (phi < 0.0) phi += kTwoPi;
  double wrapped = phi - kPi;
  return wrapped >= kPi ? wrapped - kTwoPi : wrapped;
}

}  // namespace

HelixTrack::HelixTrack(const double* x1, const double* x2, const double* x3, double Bz, bool direction)
    : _ref{x1[0], x1[1], x1[2]}, _bz(Bz) {
  const double ax = x2[0] - x1[0], ay = x2[1] - x1[1];
  const double bx = x3[0] - x1[0], by = x3[1] - x1[1];
  const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by;
  const double cross = ax * by - ay * bx;
  double s13 = 0.0;
  if (std::fabs(cross) <= 1e-14 * std::sqrt(a2 * b2) || a2 == 0.0 || b2 == 0.0) {
    // Collinear (or coinciding) points: a straight line; coinciding points
    // leave phi0 and tanLambda at 0.
    _omega = 0.0;
    _phi0 = (b2 > 0.0) ? std::atan2(by, bx) : (a2 > 0.0 ? std::atan2(ay, ax) : 0.0);
    s13 = std::sqrt(b2);
  } else {
    // Centre relative to x1, and the sense of rotation: anticlockwise points
    // (cross > 0) give negative omega.
    const double d = 2.0 * cross;
    const double cx = (by * a2 - ay * b2) / d;
    const double cy = (ax * b2 - bx * a2) / d;
    const double radius = std::hypot(cx, cy);
    _omega = (cross > 0.0 ? -1.0 : 1.0) / radius;
    // Direction at a point P: the left normal is omega (P - C), phi = atan2(-n_x, n_y).
    auto phiAt = [&](double px, double py) { return std::atan2(-_omega * (px - cx), _omega * (py - cy)); };
    _phi0 = phiAt(0.0, 0.0);
    const double phi3 = phiAt(bx, by);
    const double period = kTwoPi / std::fabs(_omega);
    s13 = std::fmod((_phi0 - phi3) / _omega, period);
    if (s13 < 0.0) s13 += period;
  }
  _tanLambda = s13 > 0.0 ? (x3[2] - x1[2]) / s13 : 0.0;
  if (direction == backwards) {
    _phi0 += kPi;
    _omega = -_omega;
    _tanLambda = -_tanLambda;
  }
  _phi0 = wrapPhi(_phi0);
}

HelixTrack::HelixTrack(const double* ref, double d0, double z0, double phi0, double omega, double tanLambda)
    : _ref{ref[0], ref[1], ref[2]}, _d0(d0), _phi0(wrapPhi(phi0)), _omega(omega), _z0(z0), _tanLambda(tanLambda) {}

double HelixTrack::moveRefPoint(double x, double y, double z) {
  const double sinPhi = std::sin(_phi0), cosPhi = std::cos(_phi0);
  // Vector from the new reference point to the old perigee point.
  const double ax = _ref[0] - x - _d0 * sinPhi;
  const double ay = _ref[1] - y + _d0 * cosPhi;
  const double an = -ax * sinPhi + ay * cosPhi;
  const double at = ax * cosPhi + ay * sinPhi;
  const double a2 = ax * ax + ay * ay;
  const double sn = sinPhi + _omega * ax;
  const double cs = cosPhi - _omega * ay;
  const double u = std::sqrt(sn * sn + cs * cs);
  const double s = _omega != 0.0 ? -std::atan2(_omega * at, 1.0 - _omega * an) / _omega : -at;
  _phi0 = wrapPhi(std::atan2(sn, cs));
  _d0 = (2.0 * an - _omega * a2) / (1.0 + u);
  _z0 = _z0 + _ref[2] - z + s * _tanLambda;
  _ref[0] = x;
  _ref[1] = y;
  _ref[2] = z;
  return s;
}

double HelixTrack::getPt() const { return _omega != 0.0 ? kC * std::fabs(_bz) / std::fabs(_omega) : 0.0; }
