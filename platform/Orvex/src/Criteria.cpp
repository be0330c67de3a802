#include "Orvex/Criteria.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Orvex {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vec3 {
  double x, y, z;
};

Vec3 position(const IHit& hit) { return {hit.getX(), hit.getY(), hit.getZ()}; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The cosine of a largest angle in [0, pi] (larger cuts mean pi).
double cosineOf(double maxAngle) { return std::cos(std::min(std::max(maxAngle, 0.0), kPi)); }

// Whether the angle between a and b is at most the angle whose cosine is
// cosMax: a.b >= cosMax |a| |b|, with no angle computed. A vector of length
// zero has no direction and is never within.
bool withinAngle(const Vec3& a, const Vec3& b, double cosMax) {
  const double norms = std::sqrt(dot(a, a) * dot(b, b));
  return norms > 0.0 && dot(a, b) >= cosMax * norms;
}

double transverseRadius(const IHit& hit) {
  const double x = hit.getX();
  const double y = hit.getY();
  return std::sqrt(x * x + y * y);
}

// Slack added to every window, far above the rounding of the criteria's own
// arithmetic, so that a hit on the edge of a cut is never left out.
constexpr double kAngleSlack = 1e-6;                                          // radians
double lengthSlack(double scale) { return 1e-6 * (1.0 + std::fabs(scale)); }  // mm

// std::max and std::min return their first argument when the second is not a number.
Interval intersection(const Interval& a, const Interval& b) { return {std::max(a.min, b.min), std::min(a.max, b.max)}; }

// The azimuth half-width of the directions within `angle` of a direction of
// polar angle `theta`, for directions of polar angle in `polar` (its range
// within [theta - angle, theta + angle]): the angle between two directions
// has cos = cos(t1 - t2) - sin(t1) sin(t2) (1 - cos dphi), so 1 - cos dphi
// <= (1 - cos(angle)) / (sin(t1) sin(t2)), largest at the polar angle of
// the range nearest to a pole. Any azimuth when the range reaches a pole.
double azimuthHalfWidth(double theta, double angle, const Interval& polar) {
  if (polar.min <= 0.0 || polar.max >= kPi) return InnerHitWindow::kAnyAngle;
  const double bound = (1.0 - std::cos(angle)) / (std::sin(theta) * std::min(std::sin(polar.min), std::sin(polar.max)));
  return bound < 2.0 ? std::acos(1.0 - bound) + kAngleSlack : InnerHitWindow::kAnyAngle;
}

std::string describeCut(const char* name, const char* cut, double value) {
  std::ostringstream s;
  s << name << "(" << cut << " = " << value << ")";
  return s.str();
}

}  // namespace

void InnerHitWindow::intersect(const InnerHitWindow& other) {
  maxDeltaPhi = std::min(maxDeltaPhi, other.maxDeltaPhi);
  minDeltaPhi = std::max(minDeltaPhi, other.minDeltaPhi);
  r = intersection(r, other.r);
  z = intersection(z, other.z);
  maxDeltaDirectionPhi = std::min(maxDeltaDirectionPhi, other.maxDeltaDirectionPhi);
  directionTheta = intersection(directionTheta, other.directionTheta);
}

bool InnerHitWindow::restricts() const {
  const InnerHitWindow any;
  return maxDeltaPhi < kPi || minDeltaPhi > 0.0 || maxDeltaDirectionPhi < kPi || r.min > any.r.min ||
         r.max < any.r.max || z.min > any.z.min || z.max < any.z.max || directionTheta.min > any.directionTheta.min ||
         directionTheta.max < any.directionTheta.max;
}

bool InnerHitWindow::empty() const {
  return r.min > r.max || z.min > z.max || minDeltaPhi > maxDeltaPhi || minDeltaPhi > kPi ||
         directionTheta.min > directionTheta.max;
}

InnerHitWindows InnerHitWindows::none() {
  InnerHitWindows union_;
  union_.size = 0;
  return union_;
}

void InnerHitWindows::add(const InnerHitWindow& window) {
  if (window.empty()) return;
  if (size == kCapacity) {
    windows[0] = hull();
    size = 1;
  }
  windows[size++] = window;
}

InnerHitWindow InnerHitWindows::hull() const {
  if (size == 0) return {};
  InnerHitWindow h = windows[0];
  for (std::size_t i = 1; i < size; ++i) {
    const InnerHitWindow& w = windows[i];
    h.maxDeltaPhi = std::max(h.maxDeltaPhi, w.maxDeltaPhi);
    h.minDeltaPhi = std::min(h.minDeltaPhi, w.minDeltaPhi);
    h.r = {std::min(h.r.min, w.r.min), std::max(h.r.max, w.r.max)};
    h.z = {std::min(h.z.min, w.z.min), std::max(h.z.max, w.z.max)};
    h.maxDeltaDirectionPhi = std::max(h.maxDeltaDirectionPhi, w.maxDeltaDirectionPhi);
    h.directionTheta = {std::min(h.directionTheta.min, w.directionTheta.min),
                        std::max(h.directionTheta.max, w.directionTheta.max)};
  }
  return h;
}

void InnerHitWindows::intersect(const InnerHitWindows& other) {
  InnerHitWindows narrowed = other;
  if (size * other.size > kCapacity) {
    narrowed.windows[0] = other.hull();
    narrowed.size = other.size == 0 ? 0 : 1;
  }
  InnerHitWindows product = none();
  for (std::size_t i = 0; i < size; ++i)
    for (std::size_t j = 0; j < narrowed.size; ++j) {
      InnerHitWindow w = windows[i];
      w.intersect(narrowed.windows[j]);
      product.add(w);
    }
  *this = product;
}

InnerHitWindow ITwoHitCriterion::innerHitWindow(const IHit& /*outer*/, const HitRegion& /*innerRegion*/) const {
  return {};
}

HitPoint HitPoint::of(const IHit& hit) {
  HitPoint p;
  p.x = hit.getX();
  p.y = hit.getY();
  p.z = hit.getZ();
  p.r = std::sqrt(p.x * p.x + p.y * p.y);
  p.isVirtual = hit.isVirtual();
  return p;
}

InnerHitWindows ITwoHitCriterion::innerHitWindows(const IHit& outer, const HitRegion& innerRegion) const {
  InnerHitWindows single;
  single.windows[0] = innerHitWindow(outer, innerRegion);
  return single;
}

CritRZRatio::CritRZRatio(double maxDeviation) : _maxDeviation(maxDeviation) {}

bool CritRZRatio::areCompatible(const IHit& outer, const IHit& inner) const {
  const double zOuter = outer.getZ();
  const double dz = zOuter - inner.getZ();
  if (dz == 0.0 || zOuter == 0.0) return false;
  const double rOuter = transverseRadius(outer);
  if (rOuter == 0.0) return false;
  // ratio = (dr / dz) / (rOuter / zOuter), compared without dividing.
  const double numerator = (rOuter - transverseRadius(inner)) * zOuter;
  const double denominator = dz * rOuter;
  return std::fabs(numerator - denominator) <= _maxDeviation * std::fabs(denominator);
}

InnerHitWindow CritRZRatio::innerHitWindow(const IHit& outer, const HitRegion& innerRegion) const {
  InnerHitWindow window;
  const double zOuter = outer.getZ();
  const double rOuter = transverseRadius(outer);
  const double zLow = innerRegion.z.min;
  const double zHigh = innerRegion.z.max;
  // Such an outer hit is rejected with every inner hit; an open region gives no range.
  if (zOuter == 0.0 || rOuter == 0.0 || !std::isfinite(zLow) || !std::isfinite(zHigh) || zLow > zHigh) return window;
  // r_i = z_i s +- d |z_o - z_i|: linear in z_i on either side of z_o, so
  // the extremes over [zLow, zHigh] lie at its ends or at z_o.
  const double slope = rOuter / zOuter;
  const double spread = std::max(_maxDeviation, 0.0) * std::fabs(slope);
  double rMin = window.r.max;
  double rMax = window.r.min;
  const auto extend = [&](double zInner) {
    rMin = std::min(rMin, zInner * slope - spread * std::fabs(zOuter - zInner));
    rMax = std::max(rMax, zInner * slope + spread * std::fabs(zOuter - zInner));
  };
  extend(zLow);
  extend(zHigh);
  if (zLow < zOuter && zOuter < zHigh) extend(zOuter);
  const double slack = lengthSlack(std::max({rOuter, std::fabs(rMin), std::fabs(rMax)}));
  window.r = {rMin - slack, rMax + slack};
  return window;
}

std::string CritRZRatio::describe() const { return describeCut("CritRZRatio", "maxDeviation", _maxDeviation); }

CritDeltaPhi::CritDeltaPhi(double maxDeltaPhi) : _maxDeltaPhi(maxDeltaPhi), _cosMaxDeltaPhi(cosineOf(maxDeltaPhi)) {}

bool CritDeltaPhi::areCompatible(const IHit& outer, const IHit& inner) const {
  if (outer.isVirtual() || inner.isVirtual()) return true;
  // |dphi| <= max  <=>  cos(dphi) >= cos(max), without any angle computed.
  const double x1 = outer.getX(), y1 = outer.getY();
  const double x2 = inner.getX(), y2 = inner.getY();
  const double dot = x1 * x2 + y1 * y2;
  const double norms = std::sqrt((x1 * x1 + y1 * y1) * (x2 * x2 + y2 * y2));
  if (norms == 0.0) return false;  // a real hit on the beam axis has no azimuth
  return dot >= _cosMaxDeltaPhi * norms;
}

InnerHitWindow CritDeltaPhi::innerHitWindow(const IHit& outer, const HitRegion& /*innerRegion*/) const {
  InnerHitWindow window;
  if (!outer.isVirtual()) window.maxDeltaPhi = std::max(_maxDeltaPhi, 0.0) + kAngleSlack;
  return window;
}

std::string CritDeltaPhi::describe() const { return describeCut("CritDeltaPhi", "maxDeltaPhi", _maxDeltaPhi); }

CritMiniVectorAngle::CritMiniVectorAngle(double maxAngle) : _maxAngle(maxAngle), _cosMaxAngle(cosineOf(maxAngle)) {}

bool CritMiniVectorAngle::areCompatible(const IHit& outer, const IHit& inner) const {
  if (outer.isVirtual()) return false;  // a virtual hit has no direction to continue from
  const auto direction = [](const IHit& hit) {
    const double s = std::sin(hit.getTheta());
    return Vec3{s * std::cos(hit.getPhi()), s * std::sin(hit.getPhi()), std::cos(hit.getTheta())};
  };
  const Vec3 reference = inner.isVirtual() ? position(outer) : direction(inner);
  return withinAngle(direction(outer), reference, _cosMaxAngle);
}

InnerHitWindow CritMiniVectorAngle::innerHitWindow(const IHit& outer, const HitRegion& /*innerRegion*/) const {
  InnerHitWindow window;
  const double angle = std::min(std::max(_maxAngle, 0.0), kPi) + kAngleSlack;
  const double theta = outer.getTheta();
  if (outer.isVirtual() || angle >= kPi || !(theta >= 0.0 && theta <= kPi)) return window;
  // The angle between two directions is at least their difference in polar angle.
  window.directionTheta = {theta - angle, theta + angle};
  window.maxDeltaDirectionPhi = azimuthHalfWidth(theta, angle, window.directionTheta);
  return window;
}

std::string CritMiniVectorAngle::describe() const { return describeCut("CritMiniVectorAngle", "maxAngle", _maxAngle); }

CritAngleChange::CritAngleChange(double maxAngle) : _maxAngle(maxAngle), _cosMaxAngle(cosineOf(maxAngle)) {}

bool CritAngleChange::areCompatible(const IHit& outer, const IHit& middle, const IHit& inner) const {
  const Vec3 outerStep = minus(position(outer), position(middle));
  const Vec3 innerStep = minus(position(middle), position(inner));
  return withinAngle(outerStep, innerStep, _cosMaxAngle);
}

std::string CritAngleChange::describe() const { return describeCut("CritAngleChange", "maxAngle", _maxAngle); }

CritPolarAngleChange::CritPolarAngleChange(double maxChange)
    : _maxChange(maxChange), _cosMaxChange(cosineOf(maxChange)) {}

bool CritPolarAngleChange::areCompatible(const IHit& outer, const IHit& middle, const IHit& inner) const {
  // The polar angle of a step is the direction of (transverse length, dz) in
  // the upper half plane, so the change is the angle between the two.
  const auto rz = [](const Vec3& step) { return Vec3{std::sqrt(step.x * step.x + step.y * step.y), step.z, 0.0}; };
  return withinAngle(rz(minus(position(outer), position(middle))), rz(minus(position(middle), position(inner))),
                     _cosMaxChange);
}

std::string CritPolarAngleChange::describe() const {
  return describeCut("CritPolarAngleChange", "maxChange", _maxChange);
}

CritIPCircleDistance::CritIPCircleDistance(double maxDistance) : _maxDistance(maxDistance) {}

double CritIPCircleDistance::distanceToAxis(double x1, double y1, double x2, double y2, double x3, double y3) {
  // The centre of the circle is u / d. The distance of the origin from the
  // circle is |power| / (|centre| + radius), with power = |c|^2 - R^2; written
  // with u and d it stays finite for a straight line (d = 0), where it
  // becomes the distance of that line.
  const double d = 2.0 * (x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2));
  const double s1 = x1 * x1 + y1 * y1;
  const double s2 = x2 * x2 + y2 * y2;
  const double s3 = x3 * x3 + y3 * y3;
  const double ux = s1 * (y2 - y3) + s2 * (y3 - y1) + s3 * (y1 - y2);
  const double uy = s1 * (x3 - x2) + s2 * (x1 - x3) + s3 * (x2 - x1);
  const double numerator = 2.0 * (ux * x1 + uy * y1) - s1 * d;
  const double vx = ux - d * x1;
  const double vy = uy - d * y1;
  const double denominator = std::sqrt(ux * ux + uy * uy) + std::sqrt(vx * vx + vy * vy);
  if (denominator == 0.0) return std::sqrt(s1);  // all three points coincide
  return std::fabs(numerator) / denominator;
}

bool CritIPCircleDistance::areCompatible(const IHit& outer, const IHit& middle, const IHit& inner) const {
  return distanceToAxis(outer.getX(), outer.getY(), middle.getX(), middle.getY(), inner.getX(), inner.getY()) <=
         _maxDistance;
}

std::string CritIPCircleDistance::describe() const {
  return describeCut("CritIPCircleDistance", "maxDistance", _maxDistance);
}

}  // namespace Orvex
