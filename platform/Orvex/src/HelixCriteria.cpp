#include "Orvex/HelixCriteria.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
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

namespace {

// The grid of the kick per curvature bounds: curvatures kappa0 2^(i / 4),
// i = 0 ... kKickCurvatureSteps, from kappa0 = 1/16 of that of the lowest
// momentum sought (to 4096 times it), and |tanLambda| in kKickSlopeSteps up
// to sqrt(399) (sec(lambda) = 20, beyond which the path through a cylinder
// is taken as 20 times the layer).
constexpr std::size_t kKickCurvatureSteps = 64;
constexpr double kKickFirstCurvature = 1.0 / 16.0;
constexpr std::size_t kKickSlopeSteps = 80;
const double kKickSlopeStep = std::sqrt(399.0) / double(kKickSlopeSteps);

// The node of the curvature grid at or above kappa0 ratio: the least i with
// 2^(i / 4) >= ratio, from the binary exponent e and mantissa m of
// ratio = m 2^e (m in [1, 2)); kKickCurvatureSteps + 1 beyond the grid.
std::size_t curvatureNode(double ratio) {
  if (!(ratio > 1.0)) return 0;
  if (!(ratio < 1e300)) return kKickCurvatureSteps + 1;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &ratio, sizeof bits);
  const std::uint64_t exponent = (bits >> 52) - 1023;  // ratio > 1: a normal number, exponent >= 0
  bits = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1023) << 52);
  double m = 1.0;
  std::memcpy(&m, &bits, sizeof m);
  constexpr double quarter = 1.189207115002721, half = 1.4142135623730951, threeQuarters = 1.681792830507429;
  const std::size_t node = std::size_t(4 * exponent) + (m > 1.0) + (m > quarter) + (m > half) + (m > threeQuarters);
  return std::min(node, kKickCurvatureSteps + 1);
}

// asin(x) / x (the arc per chord on a circle of curvature 2 x / chord) at
// x = i / kArcSteps: it grows with x, so the nodes below and above x bound it.
constexpr std::size_t kArcSteps = 1024;
const std::array<double, kArcSteps + 1>& arcPerChordNodes() {
  static const std::array<double, kArcSteps + 1> nodes = [] {
    std::array<double, kArcSteps + 1> h{};
    h[0] = 1.0;
    for (std::size_t i = 1; i <= kArcSteps; ++i) {
      const double x = double(i) / double(kArcSteps);
      h[i] = std::asin(x) / x;
    }
    return h;
  }();
  return nodes;
}

}  // namespace

CritHelixSegment::CritHelixSegment(const HelixWindowSettings& settings, const LuminousRegion& region)
    : _windows(settings, region) {
  _firstKickCurvature = kKickFirstCurvature * _windows.maxCurvature();
  _perFirstKickCurvature = 1.0 / _firstKickCurvature;
  _kickPerCurvature.resize((kKickCurvatureSteps + 1) * (kKickSlopeSteps + 1));
  for (std::size_t i = 0; i <= kKickCurvatureSteps; ++i)
    for (std::size_t j = 0; j <= kKickSlopeSteps; ++j) {
      const double kappa = _firstKickCurvature * std::pow(2.0, 0.25 * double(i)), t = double(j) * kKickSlopeStep;
      _kickPerCurvature[i * (kKickSlopeSteps + 1) + j] =
          _windows.scatteringAngle(kappa, t) * std::sqrt(1.0 + t * t) / kappa;
    }
  arcPerChordNodes();  // made here, not in the first pre-test
}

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

// --- CritHelixSegment: the pre-test ---
//
// mayAccept rejects only pairs that areCompatible rejects. It bounds the
// quantities of areCompatible from the positions alone. With k the
// curvature of the circle from the axis through A (inner) and B (outer),
// k = 2 |A x B| / (rA rB |B - A|) (the same circle as circleFromAxis), and
// psi the turning angle from the axis, every accepted pair has
// 0 <= psiA < psiB (the path from A to B is positive) and k len <= pi + k sigma.
// - B within its first half turn (psiB <= pi): the direction at the axis t0
//   makes B.t0 = |B|^2 A.(B - A) / (rA rB |B - A|), so this is A.(B - A) >= 0.
//   Then psiA < psiB <= pi and the arcs over the chords from the axis and
//   between the hits are s = chord h(k chord / 2) with h(x) = asin(x) / x:
//   sA = rA h(k rA / 2), sB = rB h(k rB / 2), len = |B - A| h(k |B - A| / 2).
//   h grows with x, so a table of h brackets each.
// - Otherwise (a looper, or a pair areCompatible rejects): an arc is at
//   least its chord (sA >= rA, sB >= rB, len >= |B - A|), psi < 2 pi gives
//   s <= 2 pi / k, and the half-turn cut len <= (pi + k sigma) / k.
// areCompatible's path lengths come from atan2 (or its series, exact to
// 1.2e-9 relative), so the bounds get a relative slack of 3e-9 and len an
// absolute one from the paths.
// From these, the curvature's resolution and window and the start's window
// are bounded term by term from above (each grows with 1 / sA, 1 / sB,
// 1 / len, or with sA, sB, |t| = |zB - zA| / len), and the scattering by
// the kick table: theta0 sec(lambda) / kEff, with the effective curvature
// kEff = k + the curvature's resolution, grows with kEff (beta falls, the
// logarithm grows), so the table's curvature node above kEff bounds it.
// In |t| it falls on disks (the path through the layer shortens, beta
// grows); on cylinders it is an increasing function of Q = S / beta^2 with
// S = min(sec(lambda), 20), and Q = S + (m kEff / C)^2 / S is convex in S,
// so on a range of |t| it is largest at an end, and beyond sec(lambda) = 20
// it falls. So the larger of the table's nodes below the least |t| and
// above the largest (at most the node at sec(lambda) = 20) bounds it on
// both shapes. The start z0 - zc = (zA - zc) - (sA / len) (zB - zA) then
// lies in the range the bounds of sA / len give, and a pair is rejected
// when that range lies farther from 0 than the window's upper bound.
// Straight lines (k up to 1e-9, where areCompatible takes signed paths) and
// curvatures beyond the table are left to areCompatible.

namespace {

// Bounds of asin(x) / x for x in [0, 1); false beyond (or for x not a number).
bool arcPerChord(double x, double& low, double& high) {
  if (!(x >= 0.0 && x < 1.0)) return false;
  const std::array<double, kArcSteps + 1>& h = arcPerChordNodes();
  const std::size_t i = std::size_t(x * double(kArcSteps));
  low = h[i];
  high = h[std::min(i + 1, kArcSteps)];
  return true;
}

}  // namespace

double CritHelixSegment::kickPerCurvatureBound(double kappaEffective, double tLow, double tHigh) const {
  const std::size_t i = curvatureNode(kappaEffective * _perFirstKickCurvature);
  if (i > kKickCurvatureSteps) return std::numeric_limits<double>::infinity();
  // The slope nodes below tLow and above tHigh, at most the last.
  const double last = double(kKickSlopeSteps);
  const double jLow = std::min(tLow * (1.0 / kKickSlopeStep), last),
               jHigh = std::min(tHigh * (1.0 / kKickSlopeStep), last);
  const std::size_t low = std::size_t(jLow), high = std::size_t(jHigh) + (double(std::size_t(jHigh)) < jHigh);
  const double* row = &_kickPerCurvature[i * (kKickSlopeSteps + 1)];
  return std::max(row[low], row[high]) * (1.0 + 1e-9);
}

bool CritHelixSegment::mayAccept(const HitPoint& outer, const HitPoint& inner) const {
  if (inner.isVirtual || outer.isVirtual) return true;  // areCompatible decides these on its own
  const HelixWindowSettings& s = _windows.settings();
  const LuminousRegion& region = _windows.region();
  if (s.layerShape == LayerShape::Disk && outer.z == inner.z) return false;
  if (s.layerShape == LayerShape::Cylinder && outer.r < inner.r * (1.0 - 1e-9)) return false;
  const double dx = outer.x - inner.x, dy = outer.y - inner.y;
  const double chord = std::sqrt(dx * dx + dy * dy);
  const double k = 2.0 * std::fabs(inner.x * outer.y - inner.y * outer.x) / (inner.r * outer.r * chord);
  if (!(k > 1e-9 && k < 1e300)) return true;
  const double sigma = s.hitResolution;
  // The arcs: from the axis to A and to B, and from A to B.
  double hLow = 1.0, hHigh = 1.0;
  if (!arcPerChord(0.5 * k * chord, hLow, hHigh)) return true;
  double lenLow = chord * hLow, lenHigh = chord * hHigh;
  const double aheadOfA = inner.x * dx + inner.y * dy;  // > 0: B within its first half turn
  if (!(std::fabs(aheadOfA) > 1e-12 * inner.r * chord)) return true;
  if (aheadOfA < 0.0) lenHigh = (kPi + k * sigma) / k;
  if (!arcPerChord(0.5 * k * outer.r, hLow, hHigh)) return true;
  double sBLow = outer.r * hLow, sBHigh = outer.r * hHigh;
  if (aheadOfA < 0.0) {
    sBLow = (kTwoPi - k * sBHigh) / k;
    sBHigh = (kTwoPi - k * outer.r * hLow) / k;
  }
  const double aheadOfB = outer.x * dx + outer.y * dy;  // > 0: A within its first half turn
  if (aheadOfA < 0.0 && !(std::fabs(aheadOfB) > 1e-12 * outer.r * chord)) return true;
  if (!arcPerChord(0.5 * k * inner.r, hLow, hHigh)) return true;
  double sALow = inner.r * hLow, sAHigh = inner.r * hHigh;
  if (aheadOfA < 0.0 && aheadOfB < 0.0) {
    sALow = (kTwoPi - k * sAHigh) / k;
    sAHigh = (kTwoPi - k * inner.r * hLow) / k;
  }
  sALow *= 1.0 - 3e-9;
  sBLow *= 1.0 - 3e-9;
  sAHigh *= 1.0 + 3e-9;
  sBHigh *= 1.0 + 3e-9;
  const double lenSlack = 3e-9 * (sAHigh + sBHigh);
  lenLow = std::max(lenLow * (1.0 - 1e-12), sBLow - sAHigh) - lenSlack;
  lenHigh = std::min(lenHigh * (1.0 + 1e-12), sBHigh - sALow) + lenSlack;
  if (!(lenLow > 0.0)) return true;
  const double perAll = 1.0 / (lenLow * lenHigh * sALow * sBLow);  // one division for the four
  const double perLenLow = perAll * lenHigh * sALow * sBLow, perLenHigh = perAll * lenLow * sALow * sBLow;
  const double perSALow = perAll * lenLow * lenHigh * sBLow, perSBLow = perAll * lenLow * lenHigh * sALow;
  const double dz = outer.z - inner.z;
  const double tLow = std::fabs(dz) * perLenHigh, tHigh = std::fabs(dz) * perLenLow;

  // Curvature: the resolution, the scattering's kick and the region's size at their largest.
  const double kappaResolution2 =
      4.0 * sigma * sigma * (square(perSALow * perLenLow) + square(perSBLow * perLenLow) + square(perSALow * perSBLow));
  const double kappaEffective = k * (1.0 + 1e-12) + std::sqrt(kappaResolution2);
  const double g = kickPerCurvatureBound(kappaEffective, tLow, tHigh);
  if (!(g < std::numeric_limits<double>::infinity())) return true;
  const double kick = g * kappaEffective;
  const double kappaWindow = std::sqrt(kappaResolution2 + square(2.0 * kick * perSBLow)) * s.nSigma +
                             2.0 * region.transverseSize * perSALow * perSBLow;
  if (k * (1.0 - 1e-12) > (_windows.maxCurvature() + kappaWindow) * (1.0 + 1e-9)) return false;

  // The start: z0 - zc = a - q dz with q = sA / len.
  const double a = inner.z - region.zCentre;
  const double qLow = sALow * perLenHigh, qHigh = sAHigh * perLenLow;
  const double z0Low = dz >= 0.0 ? a - qHigh * dz : a - qLow * dz;
  const double z0High = dz >= 0.0 ? a - qLow * dz : a - qHigh * dz;
  const double distance = z0Low > 0.0 ? z0Low : (z0High < 0.0 ? -z0High : 0.0);
  const double resolution2 = (sAHigh * sAHigh + sBHigh * sBHigh) * perLenLow * perLenLow *
                             (s.hitResolutionZ * s.hitResolutionZ + tHigh * tHigh * sigma * sigma);
  const double scattering2 = 2.0 * square(sAHigh * kick) * (1.0 + tHigh * tHigh);
  const double halfWidth =
      region.zHalfLength + tHigh * region.transverseSize + s.nSigma * std::sqrt(resolution2 + scattering2);
  return !(distance > halfWidth * (1.0 + 1e-9) +
                          1e-9 * (std::fabs(inner.z) + std::fabs(outer.z) + std::fabs(region.zCentre) + 1.0));
}

void CritHelixSegment::keepPossiblePartners(const HitPoint& outer, const HitPoint* inner,
                                            std::vector<std::size_t>& candidates) const {
  std::size_t kept = 0;
  for (const std::size_t i : candidates)
    if (mayAccept(outer, inner[i])) candidates[kept++] = i;
  candidates.resize(kept);
}

// --- CritHelixSegment: where the inner hit of an accepted pair lies on disks ---
//
// For a pair the criterion accepts with curvature k above kStraight, the
// circle from the axis reaches the inner hit A after the path sA and the
// outer hit B after sB, 0 <= sA < sB < 2 pi / k. With u = k sB / 2 and
// f = sA / sB in [0, 1): a chord of a circle from the origin is
// 2 sin(k s / 2) / k long and its azimuth turns by k s / 2, so
//   rB = 2 sin(u) / k,  rA = rB g(u, f) with g = sin(f u) / sin(u),  |dphi| = u (1 - f).
// g grows with u on (0, pi) for f in (0, 1): its derivative has the sign of
// f cos(f u) sin(u) - sin(f u) cos(u), which is 0 at u = 0 and grows, with
// derivative (1 - f^2) sin(f u) sin(u) > 0; g -> f for u -> 0; and g grows
// with f while f u <= pi / 2. So bounds on u and f bound rA and dphi:
// - u: a circle through the origin and B has k <= 2 / rB, and the cut
//   k <= kmax + kappaWindow; within the first half turn u <= asin(k rB / 2),
//   past it u >= pi - asin(k rB / 2), and the half-turn cut gives
//   2 u (1 - f) <= pi + k sigma.
// - f: the start z0 = zA - sA t, t = (zB - zA) / (sB - sA), lies on the line
//   through both hits, so z0 - zc = (a - f b) / (1 - f) with a = zA - zc,
//   b = zB - zc, and the cut |z0 - zc| <= H reads |a - f b| <= (1 - f) H.
//   With len = sB - sA = sB (1 - f) and t len = zB - zA:
//     (1 - f) H = zh (1 - f) + |zB - zA| dT / sB
//               + n sqrt((1 + f^2)(sigmaZ^2 + t^2 sigma^2) + 2 f^2 (len^2 + dz^2) kick^2),
//   where kick = theta0 sec(lambda) = 0.0136 kEff sqrt(X) L / (C beta)
//   (Highland's angle with the path X in the layer, in X0, and its
//   logarithmic term L; C = GeV per T and mm; kEff = k + the curvature's
//   resolution). Every term is bounded from above over the pairs still
//   possible (sA >= rA >= the region's smallest r, sB >= rB, len >= lenMin,
//   k len = 2 u (1 - f), beta and X from p >= C / kEffMax sqrt(1 + tMin^2)
//   with tMin = (|b| - |z0 - zc|max) / sBmax); their sum W gives
//   f b in [a - W, a + W].
// Each bound holds for every pair the earlier ones allow, so the bounds are
// refined in a few rounds. They need len >= lenMin = kNearFraction rB: the
// resolution terms of the cut grow as 1 / len, so inner hits within that
// transverse distance of B (the chord is at most len) get a window of their
// own. A curvature at most kStraight is a straight line through the axis,
// which the criterion follows with signed path lengths: the hits lie on one
// line through the axis, a window of azimuth around B's or opposite to it.

namespace {

constexpr double kNearFraction = 0.02;
constexpr double kRelativeSlack = 1e-6;
constexpr double kStraightAzimuth = 1e-6;  // radians, far above k r for k <= kStraight
constexpr int kFirstHalfTurnParts = 4;     // parts of u in [0, pi/2] at most, each with its own window
constexpr int kPastHalfTurnParts = 6;      // parts of u in [pi/2, pi], each with its own bounds

// What the disk window knows of the pairs.
struct DiskPairs {
  double rB;            // the outer hit's r
  double b;             // its z - zc
  double aLow, aHigh;   // the inner hits' z - zc
  double dzMin, dzMax;  // smallest and largest |zB - zA|
  double rInnerMin;     // the inner hits' smallest r
  double rInnerMax;     // and largest
};

// The pairs with u in [uLow, uHigh] (within [0, pi/2] or within [pi/2, pi]):
// f in [fLow, fHigh], k <= kappa.
struct PartBounds {
  bool possible = true;
  double uLow = 0.0, uHigh = 0.0;
  double fLow = 0.0, fHigh = 1.0;
};

// An upper bound of kick / kEff = 0.0136 sqrt(X) L / (C beta) for kEff <= kEffMax
// and |tanLambda| >= tMin on disks (beta grows with p = C / kEff sec(lambda),
// X = X0 / max(cos, 0.05) falls with |tanLambda|, L grows with X and falls with beta).
double kickPerCurvature(const HelixWindowSettings& s, double kEffMax, double tMin) {
  if (!(s.layerX0 > 0.0)) return 0.0;
  const double c = kGeVPerTeslaMm * s.bz;
  const double secMin = std::sqrt(1.0 + tMin * tMin);
  const double pMin = c / kEffMax * secMin;
  const double betaMin = pMin / std::sqrt(pMin * pMin + s.mass * s.mass);
  if (!(betaMin > 0.0)) return std::numeric_limits<double>::infinity();
  const double xMax = s.layerX0 / std::max(tMin / secMin, 0.05);
  const double logTerm = std::max(0.0, 1.0 + 0.038 * std::log(xMax / (betaMin * betaMin)));
  return 0.0136 * std::sqrt(xMax) * logTerm / (c * betaMin);
}

// sB = rB u / sin(u), growing with u (sinU = sin(u)).
double pathOfOuter(double rB, double u, double sinU) {
  if (u >= kPi) return std::numeric_limits<double>::infinity();
  return u > 1e-9 ? rB * u / sinU : rB;
}

// Narrows the part [uLow, uHigh] by the curvature bound kappa (k = 2 sin(u) / rB),
// the half-turn cut 2 u (1 - f) <= pi + kappa sigma, and, past half a turn,
// rA = rB sin(f u) / sin(u) <= the largest r (with sin(f u) >= m, the least
// over the part, as sin is concave: sin(u) >= m rB / rMax).
void narrowPart(PartBounds& part, double kappa, const DiskPairs& p, double sigma, bool pastHalfTurn) {
  const double u1 = std::asin(std::min(1.0, 0.5 * kappa * p.rB));
  if (pastHalfTurn) {
    part.uLow = std::max(part.uLow, kPi - u1);
    if (part.fHigh < 1.0) part.uHigh = std::min(part.uHigh, 0.5 * (kPi + kappa * sigma) / (1.0 - part.fHigh));
    const double m = std::min(std::sin(part.fLow * part.uLow), std::sin(std::min(1.0, part.fHigh) * part.uHigh));
    if (m > 0.0) part.uHigh = std::min(part.uHigh, kPi - std::asin(std::min(1.0, m * p.rB / p.rInnerMax)));
  } else {
    part.uHigh = std::min(part.uHigh, u1);
  }
  if (part.uLow > part.uHigh) part.possible = false;
}

// Narrows `part` (bounds that hold for every pair with u in its range) by the cuts.
PartBounds partBounds(const HelixWindows& windows, const DiskPairs& p, PartBounds part, bool pastHalfTurn) {
  const HelixWindowSettings& s = windows.settings();
  const LuminousRegion& region = windows.region();
  const double n = s.nSigma, sigma = s.hitResolution;
  double kappa = 2.0 / p.rB;  // a circle through the origin and B
  for (int round = 0; round < 3 && part.possible; ++round) {
    narrowPart(part, kappa, p, sigma, pastHalfTurn);
    if (!part.possible) break;
    const double fHigh = std::min(part.fHigh, 1.0);
    const double sinLow = std::sin(part.uLow), sinHigh = std::sin(part.uHigh);
    const double sBMin = pathOfOuter(p.rB, part.uLow, sinLow), sBMax = pathOfOuter(p.rB, part.uHigh, sinHigh);
    const double kHigh = std::min(kappa, 2.0 / p.rB * (pastHalfTurn ? sinLow : sinHigh));
    const double kLow = 2.0 / p.rB * (pastHalfTurn ? sinHigh : sinLow);
    const double lenMin = std::max(kNearFraction * p.rB, sBMin * (1.0 - fHigh));
    const double sAMin = std::max(p.rInnerMin, part.fLow * sBMin);
    const double kres =
        2.0 * sigma *
        std::sqrt(square(1.0 / (sAMin * lenMin)) + square(1.0 / (sBMin * lenMin)) + square(1.0 / (sAMin * sBMin)));
    // |zB - z0| = |zB - zA| / (1 - f) on the line through both hits, and |t| = |zB - z0| / sB.
    const double tMin = sBMax < std::numeric_limits<double>::infinity() ? p.dzMin / ((1.0 - part.fLow) * sBMax) : 0.0;
    const double g = kickPerCurvature(s, kHigh + kres, tMin);
    const double kappaWindow = n * std::sqrt(square(kres) + square(2.0 * g * (kHigh + kres) / sBMin)) +
                               2.0 * region.transverseSize / (sAMin * sBMin);
    const double cut = (windows.maxCurvature() + kappaWindow) * (1.0 + 1e-9);
    if (kLow > cut) {
      part.possible = false;
      break;
    }
    kappa = std::min(kHigh, cut);
    narrowPart(part, kappa, p, sigma, pastHalfTurn);
    if (!part.possible) break;
    const double kLen = std::min(kPi + kappa * sigma, 2.0 * part.uHigh * (1.0 - part.fLow));
    const double kEff = kappa + kres;
    // The root's terms each at their largest: (1 + f^2) (sigmaZ^2 + t^2 sigma^2), and
    // 2 f^2 kick^2 (len^2 + dz^2) with len kick <= g (kLen + 2 sqrt(3) sigma / sAMin), dz kick <= g dzMax kEff.
    const double lenKick = g * (kLen + 2.0 * sigma * std::sqrt(3.0) / sAMin), dzKick = g * p.dzMax * kEff;
    double w = region.zHalfLength * (1.0 - part.fLow) + p.dzMax * region.transverseSize / sBMin +
               n * std::sqrt((1.0 + fHigh * fHigh) * (square(s.hitResolutionZ) + square(sigma * p.dzMax / lenMin)) +
                             2.0 * square(fHigh) * (square(lenKick) + square(dzKick)));
    w = w * (1.0 + 1e-9) + 1e-9 * (std::fabs(p.b) + p.dzMax);
    const double widthBefore = part.fHigh - part.fLow;
    if (p.b > 0.0) {
      part.fLow = std::max(part.fLow, (p.aLow - w) / p.b);
      part.fHigh = std::min(part.fHigh, (p.aHigh + w) / p.b);
    } else if (p.b < 0.0) {
      part.fLow = std::max(part.fLow, (p.aHigh + w) / p.b);
      part.fHigh = std::min(part.fHigh, (p.aLow - w) / p.b);
    }
    if (!(part.fLow <= part.fHigh)) part.possible = false;
    // Past half a turn rA / rB >= min(sin(fLow u), sin(fHigh u)) / sin(u) at u = uLow: beyond the region?
    if (pastHalfTurn && part.possible &&
        std::min(std::sin(part.fLow * part.uLow), std::sin(std::min(part.fHigh, 1.0) * part.uLow)) * p.rB >
            p.rInnerMax * std::sin(part.uLow) * (1.0 + kRelativeSlack))
      part.possible = false;
    // Another round narrows little once a round has narrowed little.
    if (part.fHigh - part.fLow > 0.9 * widthBefore) break;
  }
  if (part.possible) narrowPart(part, kappa, p, sigma, pastHalfTurn);
  part.fHigh = std::min(part.fHigh, 1.0);
  return part;
}

PartBounds partBounds(const HelixWindows& windows, const DiskPairs& p, double uLow, double uHigh, bool pastHalfTurn) {
  PartBounds part;
  part.uLow = uLow;
  part.uHigh = uHigh;
  return partBounds(windows, p, part, pastHalfTurn);
}

InnerHitWindow ringWindow(double rLow, double rHigh, double minDeltaPhi, double maxDeltaPhi) {
  InnerHitWindow window;
  window.r = {rLow * (1.0 - kRelativeSlack) - kRelativeSlack, rHigh * (1.0 + kRelativeSlack) + kRelativeSlack};
  window.minDeltaPhi = std::max(0.0, minDeltaPhi - kRelativeSlack);
  window.maxDeltaPhi = maxDeltaPhi + kRelativeSlack;
  return window;
}

// sin(fLow u), sin(fHigh u) and sin(u) at an end u of a part, for partWindow
// (the first half turn's parts share their ends and their f bounds).
struct SinesAtEnd {
  double u = 0.0;
  double ofLow = 0.0, ofHigh = 0.0, ofU = 0.0;
};

// sin(x), sin(2 x), sin(3 x), ... from one sine and cosine: sin((i + 1) x) =
// 2 cos(x) sin(i x) - sin((i - 1) x).
class SineMultiples {
public:
  explicit SineMultiples(double x) : _twoCos(2.0 * std::cos(x)), _sin(std::sin(x)) {}
  double next() {
    const double value = _current == 0 ? _sin : _twoCos * _last - _beforeLast;
    _beforeLast = _last;
    _last = value;
    ++_current;
    return value;
  }

private:
  double _twoCos, _sin;
  double _last = 0.0, _beforeLast = 0.0;
  int _current = 0;
};

SinesAtEnd sinesAtEnd(const PartBounds& part, double u) {
  return {u, std::sin(part.fLow * u), std::sin(part.fHigh * u), std::sin(u)};
}

// The window of a part between the ends `low` and `high` of its u: rA / rB =
// sin(f u) / sin(u) grows with u; over f it is least at an end of [fLow, fHigh]
// (sin is concave on [0, pi]) and largest at an end or where f u = pi / 2.
// |dphi| = u (1 - f).
InnerHitWindow partWindow(const PartBounds& part, const SinesAtEnd& low, const SinesAtEnd& high, double rB,
                          double halfTurn) {
  const double uLow = low.u, uHigh = high.u;
  const double gLow = uLow > 1e-9 ? std::min(low.ofLow, low.ofHigh) / low.ofU : part.fLow;
  double gHigh = std::numeric_limits<double>::infinity();
  if (uHigh < kPi) {
    const bool top = part.fLow * uHigh <= 0.5 * kPi && part.fHigh * uHigh >= 0.5 * kPi;
    gHigh = uHigh > 1e-9 ? (top ? 1.0 : std::max(high.ofLow, high.ofHigh)) / high.ofU : part.fHigh;
  }
  return ringWindow(rB * gLow, rB * gHigh, uLow * (1.0 - part.fHigh), std::min(halfTurn, uHigh * (1.0 - part.fLow)));
}

InnerHitWindow partWindow(const PartBounds& part, double rB, double halfTurn) {
  return partWindow(part, sinesAtEnd(part, part.uLow), sinesAtEnd(part, part.uHigh), rB, halfTurn);
}

// Cylinders: the inner hit is on a layer inside the outer one (rA < rB),
// so within the first half turn, and with u = asin(k rB / 2), v = asin(k rA / 2):
// f = sA / sB = v / u for B within its first half turn, which falls with k
// (asin(x) / x grows with x) from rA / rB at k = 0; |dphi| = u - v grows with
// k. B past half a turn needs k len = 2 (pi - u - v) <= pi + k sigma, i.e.
// u + v >= pi / 2 - k sigma / 2: then no window. The start:
// zA - zc = f b + (1 - f) e with |e| = |z0 - zc| <= H, so zA lies between
// the four values at the ends of f and e. H is bounded over the pairs the
// window still allows (|t| = |zB - zA| / len <= dzMax / lenMin, len >= rB - rA,
// sA <= 2 asin(K rA / 2) / K, ...), which narrows the window of zA, and so on
// for a few rounds.
// An upper bound of kick / kEff on cylinders for kEff <= kEffMax and sec(lambda)
// in [secMin, secMax]: kick = 0.0136 kEff sqrt(X0 S) L / (C beta(C S / kEff)),
// S = min(sec(lambda), 20), and S / beta(C S / kEff)^2 = S + (m kEff / C)^2 / S
// is convex in S, so largest at an end; kEff / beta grows with kEff.
double cylinderKickPerCurvature(const HelixWindowSettings& s, double kEffMax, double secMin, double secMax) {
  if (!(s.layerX0 > 0.0)) return 0.0;
  const double c = kGeVPerTeslaMm * s.bz;
  const auto beta = [&](double sec) {
    const double p = c * sec / kEffMax;
    return p / std::sqrt(p * p + s.mass * s.mass);
  };
  const double low = std::min(secMin, 20.0), high = std::min(secMax, 20.0);
  const double betaMin = beta(low);
  if (!(betaMin > 0.0)) return std::numeric_limits<double>::infinity();
  const double worst = std::max(std::sqrt(low) / betaMin, std::sqrt(high) / beta(high));
  const double logTerm = std::max(0.0, 1.0 + 0.038 * std::log(s.layerX0 * high / (betaMin * betaMin)));
  return 0.0136 * std::sqrt(s.layerX0) * logTerm * worst / c;
}

InnerHitWindows cylinderWindows(const HelixWindows& windows, double rB, double zB, const HitRegion& inner) {
  const HelixWindowSettings& s = windows.settings();
  const LuminousRegion& region = windows.region();
  const double n = s.nSigma, sigma = s.hitResolution;
  const double rLow = inner.r.min, rHigh = std::min(inner.r.max, rB);
  const double lenMin = rB - rHigh;  // the chord is at least rB - rA
  if (!(rLow > 0.0) || !(lenMin > kNearFraction * rB) || !std::isfinite(inner.z.min) || !std::isfinite(inner.z.max) ||
      !std::isfinite(zB) || !(rB > 0.0) || !std::isfinite(rB))
    return {};  // no restriction
  const double b = zB - region.zCentre;
  const double kres =
      2.0 * sigma * std::sqrt(square(1.0 / (rLow * lenMin)) + square(1.0 / (rB * lenMin)) + square(1.0 / (rLow * rB)));
  double zLow = inner.z.min, zHigh = inner.z.max;
  double kappa = 2.0 / rB;
  double e = std::numeric_limits<double>::infinity();  // bound of |z0 - zc|
  bool firstHalfTurn = false;                          // B proved within its first half turn
  for (int round = 0; round < 8; ++round) {
    const double dzMax = std::max(std::fabs(zB - zLow), std::fabs(zB - zHigh));
    const double dzMin = zB >= zLow && zB <= zHigh ? 0.0 : std::min(std::fabs(zB - zLow), std::fabs(zB - zHigh));
    const double tMax = dzMax / lenMin;
    double sBMax = std::numeric_limits<double>::infinity();
    if (firstHalfTurn) sBMax = 2.0 * std::asin(std::min(1.0, 0.5 * kappa * rB)) / kappa;
    const double tMin = dzMin / (sBMax - rLow);
    const double secMax = std::sqrt(1.0 + tMax * tMax);
    const double g = cylinderKickPerCurvature(s, kappa + kres, std::sqrt(1.0 + tMin * tMin), secMax);
    const double kappaWindow =
        n * std::sqrt(square(kres) + square(2.0 * g * (kappa + kres) / rB)) + 2.0 * region.transverseSize / (rLow * rB);
    const double previous = kappa;
    kappa = std::min(kappa, (windows.maxCurvature() + kappaWindow) * (1.0 + 1e-9));
    const double u = std::asin(std::min(1.0, 0.5 * kappa * rB));
    const double vHigh = std::asin(std::min(1.0, 0.5 * kappa * rHigh));
    if (!firstHalfTurn) {
      if (u + vHigh >= 0.5 * (kPi - kappa * sigma) - 1e-9) {
        if (kappa < 0.9 * previous && round + 1 < 8) continue;  // the curvature bound still falls
        return {};                                              // B may lie past half a turn: no restriction
      }
      firstHalfTurn = true;
      sBMax = 2.0 * u / kappa;
    }
    // H = zh + |t| dT + n sqrt(res^2 + scat^2), res^2 = (sA^2 + sB^2) / len^2 (sigmaZ^2 + t^2 sigma^2),
    // scat = sqrt(2) sA sec^2(lambda) theta0 = sqrt(2) sA sec(lambda) kick.
    const double sAMax = 2.0 * vHigh / kappa;
    const double res =
        std::sqrt(sAMax * sAMax + sBMax * sBMax) / lenMin * std::sqrt(square(s.hitResolutionZ) + square(tMax * sigma));
    const double scat = std::sqrt(2.0) * sAMax * secMax * g * (kappa + kres);
    e = std::min(e, (region.zHalfLength + tMax * region.transverseSize + n * (res + scat)) * (1.0 + 1e-9) +
                        1e-9 * (std::fabs(b) + dzMax));
    const double vLow = std::asin(std::min(1.0, 0.5 * kappa * rLow));
    const double fLow = u > 1e-12 ? vLow / u : rLow / rB;
    const double fHigh = rHigh / rB;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const double f : {fLow, fHigh})
      for (const double sign : {-1.0, 1.0}) {
        const double z = region.zCentre + f * b + (1.0 - f) * sign * e;
        lo = std::min(lo, z);
        hi = std::max(hi, z);
      }
    const double widthBefore = zHigh - zLow;
    zLow = std::max(zLow, lo);
    zHigh = std::min(zHigh, hi);
    if (!(zLow <= zHigh)) return InnerHitWindows::none();
    if (round >= 2 && zHigh - zLow > 0.9 * widthBefore) break;
  }
  if (!firstHalfTurn) return {};  // no restriction
  const double u = std::asin(std::min(1.0, 0.5 * kappa * rB));
  const double vLow = std::asin(std::min(1.0, 0.5 * kappa * rLow));
  InnerHitWindows union_ = InnerHitWindows::none();
  InnerHitWindow window;
  window.z = {zLow - kRelativeSlack * (1.0 + std::fabs(zLow)), zHigh + kRelativeSlack * (1.0 + std::fabs(zHigh))};
  window.maxDeltaPhi = (u - vLow) + kRelativeSlack;
  union_.add(window);
  return union_;
}

}  // namespace

InnerHitWindow CritHelixSegment::innerHitWindow(const IHit& outer, const HitRegion& innerRegion) const {
  return innerHitWindows(outer, innerRegion).hull();
}

InnerHitWindows CritHelixSegment::innerHitWindows(const IHit& outer, const HitRegion& innerRegion) const {
  const HelixWindowSettings& s = _windows.settings();
  if (outer.isVirtual()) return {};  // no restriction
  if (s.layerShape == LayerShape::Cylinder)
    return cylinderWindows(_windows, transverseRadius(outer), outer.getZ(), innerRegion);
  DiskPairs p;
  p.rB = transverseRadius(outer);
  const double zB = outer.getZ();
  p.b = zB - _windows.region().zCentre;
  p.aLow = innerRegion.z.min - _windows.region().zCentre;
  p.aHigh = innerRegion.z.max - _windows.region().zCentre;
  p.dzMax = std::max(std::fabs(zB - innerRegion.z.min), std::fabs(zB - innerRegion.z.max));
  p.dzMin =
      innerRegion.z.contains(zB) ? 0.0 : std::min(std::fabs(zB - innerRegion.z.min), std::fabs(zB - innerRegion.z.max));
  p.rInnerMin = innerRegion.r.min;
  p.rInnerMax = innerRegion.r.max;
  // Every real inner hit on the outer hit's disk: areCompatible rejects them all.
  if (innerRegion.z.min == zB && innerRegion.z.max == zB) return InnerHitWindows::none();
  if (!(p.rB > 0.0) || !std::isfinite(p.rB) || !std::isfinite(p.b) || !std::isfinite(p.dzMax) || !(p.rInnerMin > 0.0) ||
      !std::isfinite(p.rInnerMin) || !std::isfinite(p.rInnerMax))
    return {};  // no restriction

  InnerHitWindows union_ = InnerHitWindows::none();
  const double halfTurn = 0.5 * (kPi + 2.0 / p.rB * s.hitResolution);  // |dphi| = k len / 2
  // The first half turn in parts of u: rA and |dphi| both grow with u, so
  // the parts' windows follow the band of allowed places more closely than
  // one window.
  const PartBounds first = partBounds(_windows, p, 0.0, 0.5 * kPi, false);
  if (first.possible) {
    // The parts share their ends (and f bounds): the sines at each end once.
    // The ends are the multiples of h = uHigh / parts, so their sines follow
    // from one sine and cosine of fLow h, fHigh h and h each (the rounding of
    // the recurrence is far within the windows' slack).
    // Fewer parts where rA / rB = sin(f u) / sin(u) grows little over the
    // range of u beyond its least, f (by about f (1 - f^2) u^2 / 6), against
    // the range of f: there the parts' windows would hold about the hits of
    // one, and each window costs a search of every inner sector.
    const double growth = first.fHigh * (1.0 - first.fHigh * first.fHigh) * first.uHigh * first.uHigh / 6.0;
    const double width = first.fHigh - first.fLow;
    const int parts = growth < width ? 1 : growth < 4.0 * width ? 2 : kFirstHalfTurnParts;
    const double h = first.uHigh / parts;
    SineMultiples ofLow(first.fLow * h), ofHigh(first.fHigh * h), ofU(h);
    SinesAtEnd low;  // at u = 0, all sines 0
    for (int i = 0; i < parts; ++i) {
      const double uHigh = i + 1 == parts ? first.uHigh : first.uHigh * double(i + 1) / parts;
      const SinesAtEnd high{uHigh, ofLow.next(), ofHigh.next(), ofU.next()};
      union_.add(partWindow(first, low, high, p.rB, halfTurn));
      low = high;
    }
  }
  // Past half a turn: each part with its own bounds, their windows joined in
  // two hulls. The bounds of the whole range [pi/2, pi] come first: they hold
  // for every pair with u in the range (partBounds narrows a range of u by
  // bounds valid for each u in it), so a part outside them has no pair the
  // criterion accepts and is skipped; for the outer hits of a stiff pass the
  // whole range is mostly impossible, one computation instead of six.
  InnerHitWindow past[2];
  bool anyPast[2] = {false, false};
  const PartBounds pastAll = partBounds(_windows, p, 0.5 * kPi, kPi, true);
  for (int i = 0; i < kPastHalfTurnParts && pastAll.possible; ++i) {
    const double uLow = 0.5 * kPi * (1.0 + double(i) / kPastHalfTurnParts);
    const double uHigh = 0.5 * kPi * (1.0 + double(i + 1) / kPastHalfTurnParts);
    if (uHigh < pastAll.uLow || uLow > pastAll.uHigh) continue;
    // From the bounds of the whole range, which hold for the part's pairs too.
    PartBounds part = pastAll;
    part.uLow = std::max(uLow, pastAll.uLow);
    part.uHigh = std::min(uHigh, pastAll.uHigh);
    part = partBounds(_windows, p, part, true);
    if (!part.possible) continue;
    const InnerHitWindow w = partWindow(part, p.rB, halfTurn);
    const int h = 2 * i / kPastHalfTurnParts;
    if (!anyPast[h]) {
      past[h] = w;
      anyPast[h] = true;
    } else {
      past[h].r = {std::min(past[h].r.min, w.r.min), std::max(past[h].r.max, w.r.max)};
      past[h].minDeltaPhi = std::min(past[h].minDeltaPhi, w.minDeltaPhi);
      past[h].maxDeltaPhi = std::max(past[h].maxDeltaPhi, w.maxDeltaPhi);
    }
  }
  for (int h = 0; h < 2; ++h)
    if (anyPast[h]) union_.add(past[h]);
  // Inner hits near the outer one, and on a straight line through the axis.
  const double near = kNearFraction * p.rB;
  union_.add(ringWindow(p.rB - near, p.rB + near, 0.0, std::asin(kNearFraction)));
  union_.add(ringWindow(innerRegion.r.min, innerRegion.r.max, 0.0, kStraightAzimuth));
  return union_;
}

std::string CritHelixSegment::describe() const { return describeSettings("CritHelixSegment", _windows); }

// --- CritHelixTriplet ---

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
  // No track sought scatters more than one of the lowest momentum sought:
  // a triplet kinked as if by a few MeV gets no more than that.
  const double kappaEffective = std::min(absKappa + kappaResolution, _windows.maxCurvature());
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

// --- CritHelixTriplet: the quick test ---
//
// areCompatible rejects a triplet of curvature k when
//   (1) k > kmax + n sqrt(kr^2 + (2 phi / (a + b))^2), or
//   (2) d0 > dT + n sqrt(sigma^2 (li^2 + lm^2 + lo^2) + 2 (phi c)^2 + (phi c (c + a) / (a + b))^2),
// with the arcs a, b, c over the inner chord A, the outer chord B and the
// inner hit's radius R. mayBeCompatible evaluates both right-hand sides at
// bounds that make them larger, so a triplet beyond either is one that
// areCompatible rejects:
// - The arcs. arcOfChord gives the chord itself or 2 asin(min(1, u)) / k
//   with u = k chord / 2. A and B are chords of the triplet's own circle, so
//   u <= 1 up to rounding, and asin(u) >= u gives a >= A, b >= B. From above,
//   asin(u) / u = 1 + sum c_j u^(2j) with c_1 = 1/6 >= c_2 >= ... > 0, so
//   asin(u) / u <= 1 + u^2 / (6 (1 - u^2)): at most 1 + 0.2223 u^2 for
//   u <= 0.5 and 1 + 0.4630 u^2 for u <= 0.8; always at most pi / 2, also for
//   R, which is no chord (above u = 1 the arc is pi / k < pi R / 2).
// - The lever arms. li = (1 + c/a)(1 + c/(a+b)), lm = c^2/(ab) + c/a + c/b and
//   the resolution kr = 2 sigma sqrt((ab)^-2 + (a(a+b))^-2 + (b(a+b))^-2) fall
//   with a and b and grow with c; lo = c (c + a) / (b (a + b)) is bounded by
//   its numerator at the upper and its denominator at the lower bounds.
// - The kick. phi = theta0 sec(lambda) with theta0 taken at a curvature of at
//   most kmax and at t = dz / a, so |t| lies in [|dz| / (pi A / 2), |dz| / A].
//   With p = pT sec, sec / (beta p) = sqrt(1 + m^2 / p^2) / pT falls with pT
//   and with sec; the path x in the layer is largest at the smallest cosine
//   of incidence (|t| / sec on disks, 1 / sec on cylinders); the logarithmic
//   term grows with x and 1 / beta^2. Each factor at its own largest value
//   (largestKick) bounds phi for every triplet of the inner segment. On
//   disks every factor falls as the least |t| grows, so the bound at a node
//   of a grid of |t| at or below the least |t| bounds it too (kickBound).
// Relative margins of 1e-9 on the bounds (and 1e-12 on kmax and dT) cover the
// rounding of both sides, which is below 1e-13. The comparisons are squared
// where both sides are positive.

namespace {

constexpr double kBoundMargin = 1.0 + 1e-9;
constexpr double kSumMargin = 1.0 + 1e-12;

// An upper bound of asin(u) / u for the u of an arc (see above).
double arcOverChordBound(double u) {
  if (u <= 0.5) return 1.0 + 0.2223 * u * u;
  if (u <= 0.8) return 1.0 + 0.4630 * u * u;
  return 0.5 * kPi;
}

// The values of a segment's summary: its chord (and a bound below it), its
// inverse and inner radius, the bound of the kick,
// and the transverse coordinates of its hits. A chord of 0 (also set for a
// segment with a virtual hit) leaves the triplets of the segment to the
// full test.
enum SummaryValue { kChord, kChordLow, kInverseChord, kInnerRadius, kKick, kOuterX, kOuterY, kInnerX, kInnerY };

}  // namespace

double CritHelixTriplet::largestKick(double tLo, double tHi) const {
  const HelixWindowSettings& s = _windows.settings();
  if (!(s.layerX0 > 0.0)) return 0.0;
  const double pT = _windows.transverseMomentum(_windows.maxCurvature());
  const double secLo = std::sqrt(1.0 + tLo * tLo), secHi = std::sqrt(1.0 + tHi * tHi);
  const double pLo = pT * secLo;
  const double betaLo = pLo / std::sqrt(pLo * pLo + s.mass * s.mass);
  const double leastCosIncidence = s.layerShape == LayerShape::Disk ? tLo / secLo : 1.0 / secHi;
  const double x = s.layerX0 / std::max(leastCosIncidence, 0.05);
  const double logTerm = std::max(0.0, 1.0 + 0.038 * std::log(x / (betaLo * betaLo)));
  return 0.0136 * std::sqrt(1.0 + s.mass * s.mass / (pLo * pLo)) / pT * std::sqrt(x) * logTerm * kBoundMargin;
}

namespace {

// The grid of slopes of the kick bound on disks: |tanLambda| in steps of
// 1 / kKickSlopesPerUnit, kKickSlopeNodes of them (up to 64; beyond, the last
// node bounds it).
constexpr double kKickSlopesPerUnit = 16.0;
constexpr std::size_t kKickSlopeNodes = 1024;
constexpr double kKickNodeMargin = 1.0 + 1e-12;

}  // namespace

CritHelixTriplet::CritHelixTriplet(const HelixWindowSettings& settings, const LuminousRegion& region)
    : _windows(settings, region) {
  if (settings.layerShape != LayerShape::Disk) return;
  _kickOnDisks.resize(kKickSlopeNodes + 1);
  for (std::size_t i = 0; i <= kKickSlopeNodes; ++i)
    _kickOnDisks[i] = largestKick(double(i) / kKickSlopesPerUnit, 0.0) * kKickNodeMargin;
}

double CritHelixTriplet::kickBound(double tLo, double tHi) const {
  if (_kickOnDisks.empty() || !(tLo >= 0.0)) return largestKick(tLo, tHi);
  const double node = std::floor(tLo * kKickSlopesPerUnit);
  return _kickOnDisks[node < double(kKickSlopeNodes) ? std::size_t(node) : kKickSlopeNodes];
}

SegmentSummary CritHelixTriplet::summarise(const IHit& outer, const IHit& inner) const {
  SegmentSummary summary;
  auto& v = summary.values;
  v[kOuterX] = outer.getX();
  v[kOuterY] = outer.getY();
  v[kInnerX] = inner.getX();
  v[kInnerY] = inner.getY();
  if (outer.isVirtual() || inner.isVirtual()) return summary;  // chord 0: no quick test
  const double chord = norm(v[kOuterX] - v[kInnerX], v[kOuterY] - v[kInnerY]);
  v[kChord] = chord;
  v[kChordLow] = chord / kBoundMargin;
  v[kInverseChord] = chord > 0.0 ? kBoundMargin / chord : 0.0;
  v[kInnerRadius] = norm(v[kInnerX], v[kInnerY]);
  const double dz = std::fabs(double(outer.getZ()) - inner.getZ());
  v[kKick] = chord > 0.0 ? kickBound(dz / (0.5 * kPi * chord * kBoundMargin), dz * v[kInverseChord]) : 0.0;
  return summary;
}

bool CritHelixTriplet::mayBeCompatible(const SegmentSummary& outerSegment, const SegmentSummary& innerSegment) const {
  const auto& o = outerSegment.values;
  const auto& i = innerSegment.values;
  if (!(o[kChord] > 0.0) || !(i[kChord] > 0.0)) return true;
  const HelixWindowSettings& s = _windows.settings();
  const double xi = i[kInnerX], yi = i[kInnerY];
  const double xm = i[kOuterX], ym = i[kOuterY];
  const double xo = o[kOuterX], yo = o[kOuterY];
  const double k = curvatureOf(xi, yi, xm, ym, xo, yo);
  if (!std::isfinite(k)) return false;  // areCompatible rejects it the same way
  const double aLow = i[kChordLow], bLow = o[kChordLow];
  const double aInverse = i[kInverseChord], bInverse = o[kInverseChord];
  const double abInverse = 1.0 / (aLow + bLow);
  const double kick = i[kKick];
  const double nSigma2 = s.nSigma * s.nSigma;
  const double sigma2 = s.hitResolution * s.hitResolution;

  // (1) the curvature.
  const double beyond = k - _windows.maxCurvature() * kSumMargin;
  if (beyond > 0.0) {
    const double kappaResolution2 =
        4.0 * sigma2 * (square(aInverse * bInverse) + square(aInverse * abInverse) + square(bInverse * abInverse));
    const double window2 = nSigma2 * (kappaResolution2 + square(2.0 * kick * abInverse));
    if (beyond * beyond > window2 * (kBoundMargin * kBoundMargin)) return false;
  }

  // (2) the distance of the circle from the axis.
  const double aHigh = i[kChord] * arcOverChordBound(0.5 * k * i[kChord]) * kBoundMargin;
  const double cHigh = i[kInnerRadius] * arcOverChordBound(0.5 * k * i[kInnerRadius]) * kBoundMargin;
  const double li = (1.0 + cHigh * aInverse) * (1.0 + cHigh * abInverse);
  const double lm = cHigh * cHigh * aInverse * bInverse + cHigh * aInverse + cHigh * bInverse;
  const double lo = cHigh * (cHigh + aHigh) * bInverse * abInverse;
  const double kickArm = kick * cHigh;
  const double spread2 =
      sigma2 * (li * li + lm * lm + lo * lo) + 2.0 * kickArm * kickArm + square(kickArm * (cHigh + aHigh) * abInverse);
  const double d0 = CritIPCircleDistance::distanceToAxis(xo, yo, xm, ym, xi, yi);
  const double outside = d0 - _windows.region().transverseSize * kSumMargin;
  return !(outside > 0.0 && outside * outside > nSigma2 * spread2 * (kBoundMargin * kBoundMargin));
}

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
