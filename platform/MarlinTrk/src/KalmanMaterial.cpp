/*
 * Turns the material a track passes into scattering noise on its perigee parameters. For a layer
 * with a hit, setSiteScattering works from the site's reference helix, which must already be set,
 * and leaves the noise on the site. For layers without one, PassiveLayers::set picks the surfaces
 * once per set of measurements and findCrossings then searches them for each stretch of helix.
 * Both kinds of layer can be fed to addScatteringNoise, which gets its angle from highlandAngle.
 */
#include "KalmanMaterial.h"

#include <algorithm>
#include <cmath>

#include "KalmanTolerances.h"

namespace MarlinTrk {
namespace Kalman {

double highlandAngle(double momentum, double mass, double pathX0) {
  const double e = std::sqrt(momentum * momentum + mass * mass);
  const double beta = momentum / e;
  const double factor = 1.0 + 0.038 * std::log(pathX0 / (beta * beta));
  // The negated test also catches NaN. Example: 1 GeV, beta near 1 and a path of 0.01 give a
  // factor of 1 + 0.038 ln 0.01 = 0.825 and an angle of about 1.1 mrad.
  if (!(factor > 0.0)) return 0.0;
  return 0.0136 / (beta * momentum) * std::sqrt(pathX0) * factor;
}

// The matrix must belong to a state whose reference point is at the scatterer: a thin layer
// changes the direction there but not the position, so d0 and z0 get no noise.
bool addScatteringNoise(double bz, double mass, double omega, double tanL, const Vec3& dir, const Vec3& n,
                        double thickness, Mat5& cov) {
  if (omega == 0.0 || !(thickness > 0.0)) return false;
  const double pt = kSpeedOfLight * std::fabs(bz) / std::fabs(omega);
  const double p = pt * std::sqrt(1.0 + tanL * tanL);
  // Slanted incidence lengthens the path, 0.01 at a cosine of 0.5 counting as 0.02; the floor
  // keeps it finite for a track grazing the layer.
  const double cosIncidence = std::max(std::fabs(dir.dot(n)), kMinIncidenceCosine);
  const double theta0 = highlandAngle(p, mass, thickness / cosIncidence);
  // With bz = 0 the momentum comes out as zero and the angle is not finite; nothing is added then.
  if (!(theta0 > 0.0) || !std::isfinite(theta0)) return false;
  const double t2 = theta0 * theta0, sec2 = 1.0 + tanL * tanL;
  cov(PHI, PHI) += t2 * sec2;
  // Scattering keeps the total momentum, so a change of dip by dLambda also changes pT: omega
  // moves by omega tanL dLambda while tanL moves by (1 + tanL^2) dLambda. Hence the two are fully
  // correlated, and at tanL = 0 omega gets no noise.
  cov(OMEGA, OMEGA) += t2 * omega * tanL * omega * tanL;
  cov(OMEGA, TANL) += t2 * omega * tanL * sec2;
  cov(TANL, OMEGA) += t2 * omega * tanL * sec2;
  cov(TANL, TANL) += t2 * sec2 * sec2;
  return true;
}

void setSiteScattering(Site& site, double bz, double mass) {
  // Cleared first, so that a repeated call neither adds to the old noise nor leaves it behind on
  // an early return.
  site.hasNoise = false;
  site.noise.setZero();
  if (site.thickness <= 0.0) return;
  const Helix& h = site.reference;
  const double omega = h.q[OMEGA], tanL = h.q[TANL];
  const Vec3 dir = Vec3(site.refCos, site.refSin, tanL).normalized();
  Vec3 n = site.normal;
  // A space point's plane is set normal to the track, which would always give perpendicular
  // incidence; the layer's own orientation has to come from materialNormal.
  if (site.measurement && site.measurement->kind == Measurement::Kind::SpacePoint) {
    switch (site.measurement->materialNormal) {
      case Measurement::MaterialNormal::Radial:
        n = Vec3(site.origin[0], site.origin[1], 0.0);
        n = n.norm() > 0.0 ? n.normalized() : dir;
        break;
      case Measurement::MaterialNormal::Axial:
        n = Vec3(0.0, 0.0, 1.0);
        break;
      default:
        n = dir;
    }
  }
  site.hasNoise = addScatteringNoise(bz, mass, omega, tanL, dir, n, site.thickness, site.noise);
}

Vec3 surfaceNormal(const Surface& surface, const Vec3& x) {
  const Vec3 radial(x[0], x[1], 0.0);
  return surface.cylinder && radial.norm() > 0.0 ? radial.normalized() : Vec3(0.0, 0.0, 1.0);
}

// Keeps pointers into detector.surfaces, so that vector must outlive this object's use and stay
// unmodified. With scattering off the list stays empty and findCrossings finds nothing.
void PassiveLayers::set(const Detector& detector, const std::vector<Measurement>& measurements) {
  _surfaces.clear();
  _reach = Reach();
  if (!detector.multipleScattering) return;
  for (const Surface& surface : detector.surfaces) {
    const bool hasHit = std::any_of(measurements.begin(), measurements.end(), [&surface](const Measurement& m) {
      return m.subdet == surface.subdet && m.layer == surface.layer;
    });
    if (hasHit) continue;
    _surfaces.push_back(&surface);
    if (surface.cylinder) {
      _reach.cylinderRadius = std::max(_reach.cylinderRadius, surface.radius);
      _reach.cylinderInnerRadius = std::min(_reach.cylinderInnerRadius, surface.radius);
      _reach.cylinderHalfLength = std::max(_reach.cylinderHalfLength, surface.halfLength);
    }
    _reach.z = std::max(_reach.z, surface.cylinder ? surface.halfLength : surface.z);
  }
}

// Cheap bounds in z and radius discard surfaces before any exact crossing is computed. They rely
// on rEnd: a value that does not match h at sEnd can drop real crossings.
void PassiveLayers::findCrossings(const Helix& h, double sp, double cp, double sEnd, double rEnd,
                                  std::vector<Crossing>& out) const {
  out.clear();
  if (_surfaces.empty() || !(std::fabs(sEnd) > 2.0 * kEndPointArc)) return;
  const double omega = h.q[OMEGA], tanL = h.q[TANL];
  const double zStart = h.ref[2] + h.q[Z0], zEnd = zStart + sEnd * tanL;
  const double zLow = std::min(zStart, zEnd), zHigh = std::max(zStart, zEnd);
  if (zLow > _reach.z || zHigh < -_reach.z) return;  // beyond every passive surface
  // The radius changes by at most |ds| along the track: at a distance d
  // (in |s|) from the start it lies between max(rStart - d, rEnd - (length - d))
  // and min(rStart + d, rEnd + length - d).
  const double x0 = h.ref[0] - h.q[D0] * sp, y0 = h.ref[1] + h.q[D0] * cp;
  const double rStart = std::sqrt(x0 * x0 + y0 * y0);
  const double length = std::fabs(sEnd);
  // The upper bound peaks where its two lines meet. Example: rStart 100, rEnd 300 and length 400
  // meet at d = 300, so the radius cannot exceed 400.
  auto rHighest = [&](double dMin, double dMax) {
    const double d = std::clamp(0.5 * (rEnd + length - rStart), dMin, dMax);
    return std::min(rStart + d, rEnd + length - d);
  };
  auto rLowest = [&](double dMin, double dMax) {
    const double d = std::clamp(0.5 * (rStart - rEnd + length), dMin, dMax);
    return std::max(rStart - d, rEnd - length + d);
  };
  const double rHigh = rHighest(0.0, length), rLow = rLowest(0.0, length);
  const double lo = std::min(0.0, sEnd) + kEndPointArc, hi = std::max(0.0, sEnd) - kEndPointArc;
  const bool cylindersInReach = zLow <= _reach.cylinderHalfLength && zHigh >= -_reach.cylinderHalfLength &&
                                rLow <= _reach.cylinderRadius && rHigh >= _reach.cylinderInnerRadius;
  bool pivoted = false;
  Pivot axis;  // the move to the perigee about the z axis
  for (const Surface* surface : _surfaces) {
    if (surface->cylinder) {
      const double radius = surface->radius, halfLength = surface->halfLength;
      if (!cylindersInReach || zLow > halfLength || zHigh < -halfLength) continue;
      // The part of the way within the cylinder's length, and the radii it can reach there.
      double sLo = lo, sHi = hi;
      if (tanL != 0.0) {
        const double sA = (-halfLength - zStart) / tanL, sB = (halfLength - zStart) / tanL;
        sLo = std::max(sLo, std::min(sA, sB));
        sHi = std::min(sHi, std::max(sA, sB));
      }
      if (sLo > sHi) continue;
      // Signed arcs become distances from the start: for a backward step, arcs -500 to -100 are
      // distances 100 to 500.
      const double dMin = sEnd > 0.0 ? sLo : -sHi, dMax = sEnd > 0.0 ? sHi : -sLo;
      if (radius > rHighest(dMin, dMax) || radius < rLowest(dMin, dMax)) continue;
      // The perigee about the z axis is the same for all cylinders, so it is computed at most
      // once, and only if one survives the bounds.
      if (!pivoted) {
        axis = pivot(h, Vec3(0.0, 0.0, h.ref[2]), 0.0, sp, cp);
        pivoted = true;
      }
      const double d0 = axis.q[D0];
      const double r2 = radius * radius - d0 * d0;
      if (r2 < 0.0) continue;
      double half = std::sqrt(r2);
      double period = HUGE_VAL;
      if (omega != 0.0) {
        // Sine of half the turning angle between the perigee and the cylinder. Example: omega
        // 0.001, d0 0 and radius 1000 give 0.5 and an arc of about 1047; radius 2500 gives 1.25,
        // so the helix curls back before reaching it.
        const double arg = 0.5 * omega * std::sqrt(r2 / (1.0 - omega * d0));
        if (!(std::fabs(arg) <= 1.0)) continue;
        half = 2.0 * std::asin(arg) / omega;
        period = kTwoPi / std::fabs(omega);
      }
      for (double c : {axis.s + half, axis.s - half}) {
        double first = c;
        // Shifts by whole turns to the first crossing not before lo; with lo near 0, c = -100 and
        // a period of 1000 it starts at 900.
        if (std::isfinite(period)) first = c + std::ceil((lo - c) / period) * period;
        for (double sc = first; sc <= hi; sc += period) {
          if (sc >= lo && std::fabs(zStart + sc * tanL) <= halfLength) out.push_back({sc, surface});
          if (!std::isfinite(period)) break;
        }
      }
    } else {
      // At tanL = 0 the track stays at one z, and the division below would fail.
      if (tanL == 0.0 || surface->outerRadius < rLow || surface->innerRadius > rHigh) continue;
      for (double zs : {surface->z, -surface->z}) {
        if (!(zs > zLow && zs < zHigh)) continue;
        const double sc = (zs - zStart) / tanL;
        if (sc < lo || sc > hi) continue;
        const Vec3 x = h.position(sc);
        const double r = x.head<2>().norm();
        if (r >= surface->innerRadius && r <= surface->outerRadius) out.push_back({sc, surface});
      }
    }
  }
  // By absolute value, since arcs are negative when sEnd is.
  std::sort(out.begin(), out.end(),
            [](const Crossing& a, const Crossing& b) { return std::fabs(a.s) < std::fabs(b.s); });
}

}  // namespace Kalman
}  // namespace MarlinTrk
