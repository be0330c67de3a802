#include "Orvex/HelixCriteria.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace Orvex {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// Transverse momentum (GeV) of a unit charge per T and mm of radius.
constexpr double kGeVPerTeslaMm = 0.299792458e-3;
// Below this curvature times length a circle is taken as a straight line.
constexpr double kStraight = 1e-12;

double square(double x) { return x * x; }

double wrapAngle(double a) { return std::remainder(a, kTwoPi); }

// atan2 and asin cost more than the rest of a criterion. Stiff tracks turn
// little, and there the first terms of the series are exact to 1e-10:
// atan(q) = q - q^3/3 + q^5/5 - q^7/7 for |q| < 0.1, asin(u) = u + u^3/6 +
// 3u^5/40 + 5u^7/112 for |u| < 0.1.
double fastAtan2(double y, double x) {
  if (x > 0.0 && std::fabs(y) < 0.1 * x) {
    const double q = y / x, q2 = q * q;
    return q * (1.0 - q2 * (1.0 / 3.0 - q2 * (0.2 - q2 / 7.0)));
  }
  return std::atan2(y, x);
}

double fastAsin(double u) {
  if (std::fabs(u) < 0.1) {
    const double u2 = u * u;
    return u * (1.0 + u2 * (1.0 / 6.0 + u2 * (3.0 / 40.0 + u2 * 5.0 / 112.0)));
  }
  return std::asin(u);
}

// sqrt(x^2 + y^2) without the overflow guard of std::hypot, which costs more
// than the rest of a criterion; positions in mm are far from overflowing.
double norm(double x, double y) { return std::sqrt(x * x + y * y); }

// The circle through the beam axis (origin of the transverse plane) and two
// points A (inner) and B (outer), travelled from the origin through A to B:
// its curvature and the transverse path length from the origin to each point.
struct CircleFromAxis {
  bool valid = false;
  double absKappa = 0.0;
  double signedTurn = 1.0;    // +1 anticlockwise, -1 clockwise
  double tx = 1.0, ty = 0.0;  // direction at the origin
  double sA = 0.0, sB = 0.0;
};

// Path length from the origin along the circle to the point X: its turning
// angle there is atan2(|k| X.t0, 1 - |k| X.n) in [0, 2 pi), with t0 the
// direction at the origin and n the unit vector to the centre.
double pathLength(double absKappa, double along, double kappaAcross) {
  double psi = fastAtan2(absKappa * along, 1.0 - kappaAcross);
  if (psi < 0.0) psi += kTwoPi;
  return absKappa > kStraight ? psi / absKappa : along;
}

CircleFromAxis circleFromAxis(double ax, double ay, double bx, double by) {
  CircleFromAxis c;
  const double d = 2.0 * (ax * by - ay * bx);
  const double a2 = ax * ax + ay * ay;
  const double b2 = bx * bx + by * by;
  // The centre is w / d; w stays finite for points on a line through the origin.
  const double wx = by * a2 - ay * b2;
  const double wy = ax * b2 - bx * a2;
  const double w2 = wx * wx + wy * wy;
  if (!(w2 > 0.0)) return c;  // a point on the axis, or both at one point
  const double wn = std::sqrt(w2);
  c.absKappa = std::fabs(d) / wn;
  c.signedTurn = d < 0.0 ? -1.0 : 1.0;
  c.tx = wy / wn;
  c.ty = -wx / wn;
  c.sA = pathLength(c.absKappa, ax * c.tx + ay * c.ty, d * (ax * wx + ay * wy) / w2);
  c.sB = pathLength(c.absKappa, bx * c.tx + by * c.ty, d * (bx * wx + by * wy) / w2);
  c.valid = true;
  return c;
}

// Curvature of the circle through three points (0 for a line; infinite when two coincide).
double curvatureOf(double x1, double y1, double x2, double y2, double x3, double y3) {
  const double px = x2 - x1, py = y2 - y1, qx = x3 - x1, qy = y3 - y1;
  const double d = 2.0 * (px * qy - py * qx);
  const double p2 = px * px + py * py, q2 = qx * qx + qy * qy;
  const double wx = qy * p2 - py * q2, wy = px * q2 - qx * p2;
  const double wn = std::sqrt(wx * wx + wy * wy);
  if (!(wn > 0.0)) return std::numeric_limits<double>::infinity();
  return std::fabs(d) / wn;
}

// Transverse path along a circle of curvature |k| over a chord (the shorter arc).
double arcOfChord(double absKappa, double chord) {
  const double x = absKappa * chord;
  if (x < 1e-9) return chord;
  return 2.0 * fastAsin(std::min(1.0, 0.5 * x)) / absKappa;
}

double transverseRadius(const IHit& hit) { return norm(double(hit.getX()), double(hit.getY())); }

std::string describeSettings(const char* name, const HelixWindows& windows, const char* extra = "") {
  const HelixWindowSettings& s = windows.settings();
  const LuminousRegion& region = windows.region();
  std::ostringstream out;
  out << name << "(minPt = " << s.minPt << " GeV, nSigma = " << s.nSigma << ", resolution = " << s.hitResolution;
  if (s.hitResolutionZ > 0.0) out << "/" << s.hitResolutionZ;
  out << " mm, layer " << s.layerX0 << " X0, " << (s.layerShape == LayerShape::Disk ? "disks" : "cylinders");
  if (region.zHalfLength > 0.0 || region.zCentre != 0.0 || region.transverseSize > 0.0)
    out << ", region z " << region.zCentre << " +- " << region.zHalfLength << " mm, r < " << region.transverseSize
        << " mm";
  out << extra << ")";
  return out.str();
}

}  // namespace

// --- HelixWindows ---

HelixWindows::HelixWindows(const HelixWindowSettings& settings, const LuminousRegion& region)
    : _settings(settings), _region(region) {
  const auto fail = [](const char* what, double value) {
    std::ostringstream message;
    message << "Orvex::HelixWindows: " << what << " is " << value;
    throw std::invalid_argument(message.str());
  };
  if (!(settings.bz > 0.0)) fail("the field bz (T) must be positive but", settings.bz);
  if (!(settings.minPt > 0.0)) fail("the lowest transverse momentum minPt (GeV) must be positive but", settings.minPt);
  if (!(settings.nSigma > 0.0)) fail("the window width nSigma must be positive but", settings.nSigma);
  if (!(settings.hitResolution >= 0.0))
    fail("the hit resolution (mm) must not be negative but", settings.hitResolution);
  if (!(settings.hitResolutionZ >= 0.0))
    fail("the z resolution (mm) must not be negative but", settings.hitResolutionZ);
  if (!(settings.layerX0 >= 0.0)) fail("the layer material (X0) must not be negative but", settings.layerX0);
  if (!(settings.mass >= 0.0)) fail("the mass (GeV) must not be negative but", settings.mass);
  if (!(region.zHalfLength >= 0.0))
    fail("the half-length of the luminous region (mm) must not be negative but", region.zHalfLength);
  if (!(region.transverseSize >= 0.0))
    fail("the transverse size of the luminous region (mm) must not be negative but", region.transverseSize);
  if (!std::isfinite(region.zCentre)) fail("the centre of the luminous region (mm)", region.zCentre);
  _maxCurvature = kGeVPerTeslaMm * settings.bz / settings.minPt;
}

double HelixWindows::transverseMomentum(double absKappa) const {
  if (!(absKappa > 0.0)) return std::numeric_limits<double>::infinity();
  return kGeVPerTeslaMm * _settings.bz / absKappa;
}

double HelixWindows::scatteringAngle(double absKappa, double tanLambda) const {
  if (!(_settings.layerX0 > 0.0) || !(absKappa > 0.0)) return 0.0;
  const double secLambda = std::sqrt(1.0 + tanLambda * tanLambda);
  const double p = transverseMomentum(absKappa) * secLambda;
  const double beta = p / std::sqrt(p * p + _settings.mass * _settings.mass);
  // Cosine of the angle between the track and the layer's normal; kept away
  // from 0, where a track would run inside the layer.
  const double cosIncidence =
      _settings.layerShape == LayerShape::Disk ? std::fabs(tanLambda) / secLambda : 1.0 / secLambda;
  const double x = _settings.layerX0 / std::max(cosIncidence, 0.05);
  const double logTerm = std::max(0.0, 1.0 + 0.038 * std::log(x / (beta * beta)));
  return 0.0136 / (beta * p) * std::sqrt(x) * logTerm;
}

// --- CritHelixSegment ---

CritHelixSegment::CritHelixSegment(const HelixWindowSettings& settings, const LuminousRegion& region)
    : _windows(settings, region) {}

bool CritHelixSegment::areCompatible(const IHit& outer, const IHit& inner) const {
  if (inner.isVirtual()) return true;
  if (outer.isVirtual()) return false;
  const HelixWindowSettings& s = _windows.settings();
  // Two hits on one disk are never one track's: a track crosses a disk once.
  if (s.layerShape == LayerShape::Disk && outer.getZ() == inner.getZ()) return false;
  // Cylinders are crossed outwards in the first half turn, the only one sought there.
  if (s.layerShape == LayerShape::Cylinder && !(transverseRadius(outer) > transverseRadius(inner))) return false;
  const CircleFromAxis c = circleFromAxis(inner.getX(), inner.getY(), outer.getX(), outer.getY());
  if (!c.valid) return false;
  const double length = c.sB - c.sA;
  if (!(length > 0.0)) return false;                                           // the outer hit would come first
  if (c.absKappa * length > kPi + c.absKappa * s.hitResolution) return false;  // more than half a turn
  const double t = (double(outer.getZ()) - inner.getZ()) / length;
  const double sigma = s.hitResolution;
  const double dT = _windows.region().transverseSize;

  // Curvature: the inner and outer hits and the start each move it; so does
  // the scattering in the inner hit's layer, whose azimuth kick is the
  // projected angle divided by cos(lambda).
  const double kappaResolution2 = square(2.0 * sigma / (c.sA * length)) + square(2.0 * sigma / (c.sB * length)) +
                                  square(2.0 * sigma / (c.sA * c.sB));
  const double kappaEffective = c.absKappa + std::sqrt(kappaResolution2);
  const double theta0 = _windows.scatteringAngle(kappaEffective, t);
  const double secLambda2 = 1.0 + t * t;
  const double phiKick = theta0 * std::sqrt(secLambda2);
  const double kappaWindow =
      std::sqrt(kappaResolution2 + square(2.0 * phiKick / c.sB)) * s.nSigma + 2.0 * dT / (c.sA * c.sB);
  if (c.absKappa > _windows.maxCurvature() + kappaWindow) return false;

  // The start of the line in (s, z): z0 = zA - sA t. The scattering in the
  // inner layer and in the material before it changes the slope by
  // theta0 / cos^2(lambda).
  const double z0 = inner.getZ() - c.sA * t;
  const double resolution2 =
      (c.sA * c.sA + c.sB * c.sB) / (length * length) * (s.hitResolutionZ * s.hitResolutionZ + t * t * sigma * sigma);
  const double scattering2 = 2.0 * square(c.sA * secLambda2 * theta0);
  const double halfWidth =
      _windows.region().zHalfLength + std::fabs(t) * dT + s.nSigma * std::sqrt(resolution2 + scattering2);
  return std::fabs(z0 - _windows.region().zCentre) <= halfWidth;
}

InnerHitWindow CritHelixSegment::innerHitWindow(const IHit& /*outer*/, const HitRegion& /*innerRegion*/) const {
  return {};
}

std::string CritHelixSegment::describe() const { return describeSettings("CritHelixSegment", _windows); }

// --- CritHelixTriplet ---

CritHelixTriplet::CritHelixTriplet(const HelixWindowSettings& settings, const LuminousRegion& region)
    : _windows(settings, region) {}

bool CritHelixTriplet::areCompatible(const IHit& outer, const IHit& middle, const IHit& inner) const {
  if (outer.isVirtual() || middle.isVirtual()) return false;
  if (inner.isVirtual()) return true;
  const HelixWindowSettings& s = _windows.settings();
  const double xi = inner.getX(), yi = inner.getY(), zi = inner.getZ();
  const double xm = middle.getX(), ym = middle.getY(), zm = middle.getZ();
  const double xo = outer.getX(), yo = outer.getY(), zo = outer.getZ();
  const double absKappa = curvatureOf(xi, yi, xm, ym, xo, yo);
  if (!std::isfinite(absKappa)) return false;
  const double a = arcOfChord(absKappa, norm(xm - xi, ym - yi));
  const double b = arcOfChord(absKappa, norm(xo - xm, yo - ym));
  if (!(a > 0.0) || !(b > 0.0)) return false;
  // Path from the start to the inner hit, taken over the shorter arc.
  const double c = arcOfChord(absKappa, transverseRadius(inner));
  const double dzInner = zm - zi, dzOuter = zo - zm;
  const double t = dzInner / a;
  const double sigma = s.hitResolution;

  // Curvature: the sagitta of the three hits; the scattering in the middle
  // layer kinks it.
  const double kappaResolution =
      2.0 * sigma * std::sqrt(square(1.0 / (a * b)) + square(1.0 / (a * (a + b))) + square(1.0 / (b * (a + b))));
  const double kappaEffective = absKappa + kappaResolution;
  const double theta0 = _windows.scatteringAngle(kappaEffective, t);
  const double phiKick = theta0 * std::sqrt(1.0 + t * t);
  const double kappaWindow = s.nSigma * std::sqrt(square(kappaResolution) + square(2.0 * phiKick / (a + b)));
  if (absKappa > _windows.maxCurvature() + kappaWindow) return false;

  // Distance of the circle from the beam axis: the parabola through the three
  // hits extrapolated over c; kinks in the inner layer (and before it) and in
  // the middle layer.
  const double li = (c + a) * (c + a + b) / (a * (a + b));
  const double lm = c * (c + a + b) / (a * b);
  const double lo = c * (c + a) / (b * (a + b));
  const double d0Resolution2 = sigma * sigma * (li * li + lm * lm + lo * lo);
  const double d0Scattering2 = square(phiKick * c) * 2.0 + square(phiKick * c * (c + a) / (a + b));
  const double d0 = CritIPCircleDistance::distanceToAxis(xo, yo, xm, ym, xi, yi);
  if (d0 > _windows.region().transverseSize + s.nSigma * std::sqrt(d0Resolution2 + d0Scattering2)) return false;

  // Polar angles of the two segments along the circle: equal on a helix, up
  // to the scattering in the middle layer.
  // The change is the angle between (dz, s) of the two segments.
  const double lInner = norm(a, dzInner), lOuter = norm(b, dzOuter);
  const double thetaChange = fastAtan2(std::fabs(dzInner * b - a * dzOuter), dzInner * dzOuter + a * b);
  const double perpendicular2 =
      square(sigma * dzInner / lInner) + square(s.hitResolutionZ * a / lInner);  // cos and sin of the polar angle
  const double thetaResolution2 =
      perpendicular2 * (1.0 / (lInner * lInner) + square(1.0 / lInner + 1.0 / lOuter) + 1.0 / (lOuter * lOuter));
  return thetaChange <= s.nSigma * std::sqrt(thetaResolution2 + theta0 * theta0);
}

std::string CritHelixTriplet::describe() const { return describeSettings("CritHelixTriplet", _windows); }

// --- CritMiniVectorHelix ---

CritMiniVectorHelix::CritMiniVectorHelix(const HelixWindowSettings& settings, const LuminousRegion& region,
                                         double miniVectorGap)
    : _windows(settings, region) {
  if (!(miniVectorGap > 0.0)) {
    std::ostringstream message;
    message << "Orvex::CritMiniVectorHelix: the gap of a double layer (mm) must be positive but is " << miniVectorGap;
    throw std::invalid_argument(message.str());
  }
  _directionError = std::sqrt(2.0) * std::max(settings.hitResolution, settings.hitResolutionZ) / miniVectorGap;
}

bool CritMiniVectorHelix::areCompatible(const IHit& outer, const IHit& inner) const {
  if (outer.isVirtual()) return false;
  const HelixWindowSettings& s = _windows.settings();
  const double n = s.nSigma;
  const double xb = outer.getX(), yb = outer.getY(), zb = outer.getZ();
  const double tOuter = std::tan(0.5 * kPi - outer.getTheta());  // cot(theta) of the direction
  if (!std::isfinite(tOuter)) return false;

  if (inner.isVirtual()) {
    // The circle from the axis tangent to the outer direction: its chord to
    // the hit makes the angle delta with the direction, |kappa| = 2 sin(delta) / r.
    const double r = norm(xb, yb);
    if (!(r > 0.0)) return false;
    const double delta = wrapAngle(outer.getPhi() - std::atan2(yb, xb));
    const double absKappa = 2.0 * std::fabs(std::sin(delta)) / r;
    const double kappaEffective = absKappa + 2.0 * _directionError / r;
    const double theta0 = _windows.scatteringAngle(kappaEffective, tOuter);
    const double secLambda2 = 1.0 + tOuter * tOuter;
    const double phiError = std::sqrt(square(_directionError) + square(2.0 * theta0) * secLambda2);
    if (absKappa > _windows.maxCurvature() + n * 2.0 * phiError / r) return false;
    const double path = std::fabs(delta) > 1e-9 ? r * std::fabs(delta) / std::fabs(std::sin(delta)) : r;
    const double z0 = zb - path * tOuter;
    const double slopeError = secLambda2 * std::sqrt(square(_directionError) + square(2.0 * theta0));
    const double halfWidth =
        _windows.region().zHalfLength + std::fabs(tOuter) * _windows.region().transverseSize + n * path * slopeError;
    return std::fabs(z0 - _windows.region().zCentre) <= halfWidth;
  }

  const CircleFromAxis c = circleFromAxis(inner.getX(), inner.getY(), xb, yb);
  if (!c.valid) return false;
  const double length = c.sB - c.sA;
  if (!(length > 0.0)) return false;
  if (c.absKappa > 2.0 * _windows.maxCurvature() || c.absKappa * c.sB > kPi) return false;
  const double t = (zb - double(inner.getZ())) / length;
  const double theta0 = _windows.scatteringAngle(c.absKappa + 2.0 * _directionError / c.sB, t);
  const double secLambda = std::sqrt(1.0 + t * t);
  // Tangent azimuth of the circle at each hit against the measured direction;
  // the outer one also turned by the scattering in the inner double layer.
  const double chordError = 2.0 * s.hitResolution / length;
  const double startPhi = std::atan2(c.ty, c.tx);
  const double phiInner = startPhi + c.signedTurn * c.absKappa * c.sA;
  const double phiOuter = startPhi + c.signedTurn * c.absKappa * c.sB;
  const double phiWindowInner =
      n * std::sqrt(square(_directionError) + square(theta0 * secLambda) + square(chordError));
  const double phiWindowOuter =
      n * std::sqrt(square(_directionError) + square(3.0 * theta0 * secLambda) + square(chordError));
  if (std::fabs(wrapAngle(inner.getPhi() - phiInner)) > phiWindowInner) return false;
  if (std::fabs(wrapAngle(outer.getPhi() - phiOuter)) > phiWindowOuter) return false;
  // Polar angles of both directions against that of the segment.
  const double thetaSegment = std::atan2(length, zb - double(inner.getZ()));
  const double thetaWindow =
      n * std::sqrt(square(_directionError) + square(3.0 * theta0) + square(chordError / secLambda));
  return std::fabs(inner.getTheta() - thetaSegment) <= thetaWindow &&
         std::fabs(outer.getTheta() - thetaSegment) <= thetaWindow;
}

InnerHitWindow CritMiniVectorHelix::innerHitWindow(const IHit& outer, const HitRegion& innerRegion) const {
  InnerHitWindow window;
  if (outer.isVirtual()) return window;
  const HelixWindowSettings& s = _windows.settings();
  const double rB = norm(outer.getX(), outer.getY());
  const double rLow = std::max(0.0, innerRegion.r.min);
  const double kappa = 2.0 * _windows.maxCurvature();
  // On a circle from the axis of curvature |k| the radius r is reached after
  // the path 2 asin(|k| r / 2) / |k| and at the azimuth asin(|k| r / 2) from
  // the start; both differences between two radii grow with |k|.
  if (!(rB > innerRegion.r.max) || !(0.5 * kappa * rB < 1.0) || !std::isfinite(innerRegion.r.max)) return window;
  const double slack = 1e-6;
  window.maxDeltaPhi = std::asin(0.5 * kappa * rB) - std::asin(0.5 * kappa * rLow) + slack;
  const double shortest = rB - innerRegion.r.max;
  const double longest = 2.0 * (std::asin(0.5 * kappa * rB) - std::asin(0.5 * kappa * rLow)) / kappa;
  // The widest polar window: the scattering of the lowest momentum allowed
  // (largest curvature, a track across the layer), the shortest chord.
  const double theta0 = _windows.scatteringAngle(kappa + 2.0 * _directionError / rB, 0.0);
  const double thetaWindow =
      s.nSigma * std::sqrt(square(_directionError) + square(3.0 * theta0) + square(2.0 * s.hitResolution / shortest));
  const double thetaLow = outer.getTheta() - thetaWindow - slack;
  const double thetaHigh = outer.getTheta() + thetaWindow + slack;
  if (!(thetaLow > 0.0 && thetaHigh < kPi)) return window;
  // zB - zA = length cot(theta) with the length and theta in those ranges.
  const double cotLow = 1.0 / std::tan(thetaHigh), cotHigh = 1.0 / std::tan(thetaLow);
  const double riseLow = std::min(shortest * cotLow, longest * cotLow);
  const double riseHigh = std::max(shortest * cotHigh, longest * cotHigh);
  const double zB = outer.getZ();
  window.z = {zB - riseHigh - 1e-3, zB - riseLow + 1e-3};
  return window;
}

std::string CritMiniVectorHelix::describe() const {
  std::ostringstream extra;
  extra << ", direction error " << _directionError << " rad";
  return describeSettings("CritMiniVectorHelix", _windows, extra.str().c_str());
}

}  // namespace Orvex
