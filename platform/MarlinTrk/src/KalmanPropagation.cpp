#include "KalmanPropagation.h"

#include <algorithm>
#include <cmath>

#include "KalmanTolerances.h"
#include "MarlinTrk/IMarlinTrack.h"

namespace MarlinTrk {
namespace Kalman {

namespace {

/// Sets the measurement plane of a space point: through the hit, normal to the track h near it.
void setPointSurface(Site& site, const Helix& h, double sHint) {
  const Pivot toHit = pivot(h, site.origin, sHint);
  const Vec3 t = Helix{toHit.q, site.origin}.tangent(0.0).normalized();
  Vec3 u(-t[1], t[0], 0.0);
  if (u.norm() < kMinPlaneNormal) u = Vec3(1.0, 0.0, 0.0);
  u.normalize();
  site.normal = t;
  site.u = u;
  site.v = t.cross(u);
}

}  // namespace

Step crossSurface(Site& site, const Helix& h, double sp, double cp, double sHint, Pivot& p) {
  if (site.measurement && site.measurement->kind == Measurement::Kind::SpacePoint) setPointSurface(site, h, sHint);
  const Vec3& n = site.normal;
  const double omega = h.q[OMEGA], tanL = h.q[TANL];
  double s = 0.0;
  if (std::fabs(n[2]) > 0.5) {
    if (tanL == 0.0) return Step::NoCrossing;
    s = (site.origin[2] - h.ref[2] - h.q[Z0]) / tanL;
  } else {
    s = pivot(h, site.origin, sHint, sp, cp).sTot;
  }
  const double maxStep = omega != 0.0 ? kCrossingMaxTurning / std::fabs(omega) : HUGE_VAL;
  // The iterations need only the point and the direction; the move itself is
  // made once, at the last s, with that s's sine and cosine.
  // A step that turns by less than kSmallTurn takes the sine and cosine from
  // the last ones by the addition theorem, the small angle's by its series
  // (exact to rounding there).
  constexpr double kSmallTurn = 1e-4;
  Vec3 crossing;
  double sinX = 0.0, cosX = 1.0, at = 0.0;
  bool known = false;
  auto pointAt = [&](double arc) {
    const double e = omega * (arc - at);
    if (known && std::fabs(e) < kSmallTurn) {
      const double e2 = e * e, sinE = e * (1.0 - e2 / 6.0), cosE = 1.0 - 0.5 * e2;
      const double sinNew = sinX * cosE + cosX * sinE;
      cosX = cosX * cosE - sinX * sinE;
      sinX = sinNew;
    } else {
      sinX = std::sin(omega * arc);
      cosX = std::cos(omega * arc);
    }
    at = arc;
    known = true;
    crossing = pointAlong(h, arc, sinX, cosX, sp, cp);
  };
  for (int iter = 0;; ++iter) {
    pointAt(s);
    const double g = n.dot(crossing - site.origin);
    if (!std::isfinite(g)) return Step::NoCrossing;
    if (std::fabs(g) <= kCrossingDistance) break;
    const double gp = n.dot(Vec3(cp * cosX + sp * sinX, sp * cosX - cp * sinX, tanL));
    if (gp == 0.0 || iter == kCrossingMaxSteps) return Step::NoCrossing;
    const double ds = std::clamp(-g / gp, -maxStep, maxStep);
    s += ds;
    if (std::fabs(ds) <= kCrossingStep + kCrossingRelativeStep * std::fabs(s)) {
      pointAt(s);
      break;
    }
  }
  p = moveToPointAlong(h, s, sinX, cosX, sp, cp);  // `crossing` is its point at s
  site.reference = Helix{p.q, crossing};
  site.refSin = p.sinPhi;
  site.refCos = p.cosPhi;
  return site.reference.finite() ? Step::Done : Step::NonFiniteState;
}

bool cylinderCrossings(const Helix& h, double radius, double& base, double& half) {
  const Pivot pa = pivot(h, Vec3(0.0, 0.0, h.ref[2]));
  const double d0 = pa.q[D0], omega = h.q[OMEGA];
  const double r2 = radius * radius - d0 * d0;
  if (r2 < 0.0) return false;
  if (omega == 0.0) {
    half = std::sqrt(r2);
  } else {
    const double arg = 0.5 * omega * std::sqrt(r2 / (1.0 - omega * d0));
    if (!(std::fabs(arg) <= 1.0)) return false;
    half = 2.0 * std::asin(arg) / omega;
  }
  base = pa.s;
  return true;
}

bool chooseCrossing(double base, double half, double period, int mode, double& s) {
  bool found = false;
  for (double c : {base + half, base - half}) {
    double cand = c;
    if (std::isfinite(period)) {
      if (mode == IMarlinTrack::modeForward) {
        cand = c - std::floor(c / period) * period;
        if (cand <= kAheadArc) cand += period;
      } else if (mode == IMarlinTrack::modeBackward) {
        cand = c - std::ceil(c / period) * period;
        if (cand >= -kAheadArc) cand -= period;
      } else {
        cand = c - std::round(c / period) * period;
      }
    } else {
      if (mode == IMarlinTrack::modeForward && cand <= kAheadArc) continue;
      if (mode == IMarlinTrack::modeBackward && cand >= -kAheadArc) continue;
    }
    if (!found || std::fabs(cand) < std::fabs(s)) s = cand;
    found = true;
  }
  return found;
}

}  // namespace Kalman
}  // namespace MarlinTrk
