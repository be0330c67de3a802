#include "KalTestTrack.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "EVENT/TrackerHitPlane.h"
#include "IMPL/TrackerHitPlaneImpl.h"
#include "UTIL/BitField64.h"
#include "UTIL/BitSet32.h"
#include "UTIL/ZUNConf.h"
#include "streamlog/streamlog.h"

namespace MarlinTrk {
namespace KalTest {

namespace {

/// The unit vector of the polar angles (theta, phi), with theta's sine and cosine given.
Vec3 unitFromAngles(double sinTheta, double cosTheta, double phi) {
  return {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
}

/// The hit as a planar hit, or null. The hits the framework makes are checked
/// by their exact type first, which is much cheaper than a cross-cast.
EVENT::TrackerHitPlane* asPlane(EVENT::TrackerHit* hit) {
  if (typeid(*hit) == typeid(IMPL::TrackerHitPlaneImpl)) return static_cast<IMPL::TrackerHitPlaneImpl*>(hit);
  return dynamic_cast<EVENT::TrackerHitPlane*>(hit);
}

void symmetrize(Mat5& m) { m = 0.5 * (m + m.transpose()).eval(); }

/// True when every element is finite: x * 0 is 0 for a finite x and NaN
/// otherwise, and a sum of them stays 0 only when all are 0.
template <typename M>
bool allFinite(const M& m) {
  return (m.array() * 0.0).sum() == 0.0;
}

bool healthy(const Vec5& q, const Mat5& cov) {
  if (!allFinite(q) || !allFinite(cov)) return false;
  for (int i = 0; i < 5; ++i)
    if (!(cov(i, i) > 0.0)) return false;
  return true;
}

/// Arc lengths of the crossings of h with the cylinder r = radius about the z
/// axis: s = base +- half + k period. False when the track never reaches it.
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

/// The crossing nearest to 0 among base + sign*half + k*period in the mode's direction.
bool chooseCrossing(double base, double half, double period, int mode, double& s) {
  constexpr double tiny = 1e-9;
  bool found = false;
  for (double c : {base + half, base - half}) {
    double cand = c;
    if (std::isfinite(period)) {
      if (mode == IMarlinTrack::modeForward) {
        cand = c - std::floor(c / period) * period;
        if (cand <= tiny) cand += period;
      } else if (mode == IMarlinTrack::modeBackward) {
        cand = c - std::ceil(c / period) * period;
        if (cand >= -tiny) cand -= period;
      } else {
        cand = c - std::round(c / period) * period;
      }
    } else {
      if (mode == IMarlinTrack::modeForward && cand <= tiny) continue;
      if (mode == IMarlinTrack::modeBackward && cand >= -tiny) continue;
    }
    if (!found || std::fabs(cand) < std::fabs(s)) s = cand;
    found = true;
  }
  return found;
}

/// A float as double. Kept out of line: GCC 12's SLP vectoriser (-O2 and
/// above) drops the rounding when three doubles are narrowed to float and
/// widened back side by side.
[[gnu::noinline]] double widened(float x) { return x; }

UTIL::BitField64 cellIDDecoder() {
  static const UTIL::BitField64 prototype(UTIL::ZUNCellID0::encoder_string);
  return prototype;
}

double highlandAngle(double momentum, double mass, double pathX0) {
  const double e = std::sqrt(momentum * momentum + mass * mass);
  const double beta = momentum / e;
  const double factor = 1.0 + 0.038 * std::log(pathX0 / (beta * beta));
  if (!(factor > 0.0)) return 0.0;
  return 0.0136 / (beta * momentum) * std::sqrt(pathX0) * factor;
}

/// Adds to cov what a thin scatterer of `thickness` radiation lengths (normal
/// incidence along n) adds to the parameters of a track of curvature omega and
/// dip tanL flying along dir (unit) at Bz = bz; false when it adds nothing.
bool addScatteringNoise(double bz, double mass, double omega, double tanL, const Vec3& dir, const Vec3& n,
                        double thickness, Mat5& cov) {
  if (omega == 0.0 || !(thickness > 0.0)) return false;
  const double pt = kSpeedOfLight * std::fabs(bz) / std::fabs(omega);
  const double p = pt * std::sqrt(1.0 + tanL * tanL);
  const double cosIncidence = std::max(std::fabs(dir.dot(n)), 0.05);
  const double theta0 = highlandAngle(p, mass, thickness / cosIncidence);
  if (!(theta0 > 0.0) || !std::isfinite(theta0)) return false;
  const double t2 = theta0 * theta0, sec2 = 1.0 + tanL * tanL;
  cov(PHI, PHI) += t2 * sec2;
  cov(OMEGA, OMEGA) += t2 * omega * tanL * omega * tanL;
  cov(OMEGA, TANL) += t2 * omega * tanL * sec2;
  cov(TANL, OMEGA) += t2 * omega * tanL * sec2;
  cov(TANL, TANL) += t2 * sec2 * sec2;
  return true;
}

/// The normal of a surface at a point on it: radial on a cylinder, along z on a disk.
Vec3 surfaceNormal(const Surface& surface, const Vec3& x) {
  const Vec3 radial(x[0], x[1], 0.0);
  return surface.cylinder && radial.norm() > 0.0 ? radial.normalized() : Vec3(0.0, 0.0, 1.0);
}

}  // namespace

Track::Track(std::shared_ptr<const Detector> detector) : _detector(std::move(detector)) {
  _seedCov.setZero();
  _sites.reserve(16);
}

int Track::addHit(EVENT::TrackerHit* hit) {
  if (_fitted) {
    streamlog_out(DEBUG4) << "MarlinKalTest: addHit() after the fit refused" << std::endl;
    return bad_intputs;
  }
  if (!hit) {
    streamlog_out(DEBUG4) << "MarlinKalTest: addHit() of a null hit refused" << std::endl;
    return bad_intputs;
  }
  // Built in place; taken back out when the hit is refused.
  auto refuse = [this] {
    _sites.pop_back();
    return bad_intputs;
  };
  Site& site = _sites.emplace_back();
  site.hit = hit;
  const double* pos = hit->getPosition();
  site.origin = Vec3(pos[0], pos[1], pos[2]);
  if (!site.origin.allFinite()) {
    streamlog_out(DEBUG4) << "MarlinKalTest: hit with non-finite position (" << pos[0] << ", " << pos[1] << ", "
                          << pos[2] << ") refused" << std::endl;
    return refuse();
  }
  const UTIL::BitSet32 type(hit->getType());
  const bool oneDimensional = type[UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL];
  UTIL::BitField64 cellID = cellIDDecoder();
  cellID.setValue(static_cast<UTIL::long64>(hit->getCellID0()));
  const int subdet = static_cast<int>(cellID[UTIL::ZUNCellID0::subdet].value());
  const int layer = static_cast<int>(cellID[UTIL::ZUNCellID0::layer].value());
  site.subdet = subdet;
  site.layer = layer;
  site.thickness = _detector->materialOf(subdet, layer);

  if (auto* plane = asPlane(hit)) {
    site.kind = oneDimensional ? Site::Kind::Strip : Site::Kind::Plane;
    site.dim = oneDimensional ? 1 : 2;
    const float* u = plane->getU();
    const float* v = plane->getV();
    _theta.set(u[0]);
    site.u = unitFromAngles(_theta.sin, _theta.cos, u[1]);
    _theta.set(v[0]);
    site.v = unitFromAngles(_theta.sin, _theta.cos, v[1]);
    site.sigma = Vec2(plane->getdU(), plane->getdV());
    const Vec3 normal = site.u.cross(site.v);
    const bool resolutionsOk = std::isfinite(site.sigma[0]) && site.sigma[0] > 0.0 &&
                               (oneDimensional || (std::isfinite(site.sigma[1]) && site.sigma[1] > 0.0));
    if (!resolutionsOk || !site.u.allFinite() || !site.v.allFinite() || !(normal.norm() > 1e-6)) {
      streamlog_out(DEBUG4) << "MarlinKalTest: planar hit refused: dU = " << site.sigma[0] << ", dV = " << site.sigma[1]
                            << ", |u x v| = " << normal.norm() << std::endl;
      return refuse();
    }
    site.normal = normal.normalized();
    site.materialNormal = Site::MaterialNormal::Surface;
  } else {
    if (oneDimensional) {
      streamlog_out(DEBUG4) << "MarlinKalTest: a one-dimensional hit must be a TrackerHitPlane" << std::endl;
      return refuse();
    }
    const EVENT::FloatVec& c = hit->getCovMatrix();
    if (c.size() < 6) return refuse();
    site.kind = Site::Kind::SpacePoint;
    site.dim = 2;
    site.cov3 << c[0], c[1], c[3], c[1], c[2], c[4], c[3], c[4], c[5];
    if (!site.cov3.allFinite()) return refuse();
    // A point measurement needs a covariance of rank two at least (one on its
    // sensor may be exact along the sensor normal).
    Eigen::SelfAdjointEigenSolver<Mat3> eigen;
    eigen.computeDirect(site.cov3, Eigen::EigenvaluesOnly);
    const Vec3 ev = eigen.eigenvalues();
    if (!(ev[2] > 0.0) || !(ev[1] > 1e-12 * ev[2]) || ev[0] < -1e-6 * ev[2]) {
      streamlog_out(DEBUG4) << "MarlinKalTest: hit with a singular covariance refused, eigenvalues " << ev[0] << ", "
                            << ev[1] << ", " << ev[2] << std::endl;
      return refuse();
    }
    site.materialNormal = subdet == UTIL::ZUNDetID::VXD || subdet == UTIL::ZUNDetID::SIT ? Site::MaterialNormal::Radial
                          : subdet == UTIL::ZUNDetID::FTD                                ? Site::MaterialNormal::Axial
                                                                                         : Site::MaterialNormal::Track;
  }
  return success;
}

int Track::initialise(const EVENT::TrackState& ts, double bfield_z, bool fitDirection) {
  _initialised = false;
  if (_fitted) return bad_intputs;
  const float* ref = ts.getReferencePoint();
  Helix seed;
  seed.q << ts.getD0(), ts.getPhi(), ts.getOmega(), ts.getZ0(), ts.getTanLambda();
  seed.ref = Vec3(ref[0], ref[1], ref[2]);
  const EVENT::FloatVec& c = ts.getCovMatrix();
  if (!seed.finite() || !std::isfinite(bfield_z) || bfield_z == 0.0 || seed.q[OMEGA] == 0.0 || c.size() != 15) {
    streamlog_out(DEBUG4) << "MarlinKalTest: initialise() refused: seed (" << seed.q.transpose() << ") at ("
                          << seed.ref.transpose() << "), Bz = " << bfield_z << std::endl;
    return bad_intputs;
  }
  Mat5 cov;
  for (int i = 0, k = 0; i < 5; ++i)
    for (int j = 0; j <= i; ++j, ++k) cov(i, j) = cov(j, i) = c[k];
  if (!cov.allFinite() || cov.llt().info() != Eigen::Success) {
    streamlog_out(DEBUG4) << "MarlinKalTest: initialise() refused: seed covariance not positive definite" << std::endl;
    return bad_intputs;
  }
  seed.q[PHI] = wrapPhi(seed.q[PHI]);
  _seed = seed;
  _seedCov = cov;
  _bz = bfield_z;
  _forward = fitDirection;
  _initialised = true;
  return success;
}

/// Sets the measurement plane of a space point: through the hit, normal to the track h near it.
static void setPointSurface(Site& site, const Helix& h) {
  const Pivot toHit = pivot(h, site.origin, turnHintByZ(h, site.origin));
  const Vec3 t = Helix{toHit.q, site.origin}.tangent(0.0).normalized();
  Vec3 u(-t[1], t[0], 0.0);
  if (u.norm() < 1e-9) u = Vec3(1.0, 0.0, 0.0);
  u.normalize();
  site.normal = t;
  site.u = u;
  site.v = t.cross(u);
}

/// The crossing of h with the site's surface (sp, cp: sine and cosine of h's
/// phi0): the move of h's reference point there, which becomes the site's
/// reference. Newton's method on the distance from the plane, started for a
/// disk-like plane where the helix reaches the hit's z and otherwise at the
/// helix's closest approach to the hit; steps are limited to a quarter radian
/// of turning. False when it does not converge.
static bool crossSurface(Site& site, const Helix& h, double sp, double cp, Pivot& p) {
  if (site.kind == Site::Kind::SpacePoint) setPointSurface(site, h);
  const Vec3& n = site.normal;
  const double omega = h.q[OMEGA], tanL = h.q[TANL];
  double s = 0.0;
  if (std::fabs(n[2]) > 0.5) {
    if (tanL == 0.0) return false;
    s = (site.origin[2] - h.ref[2] - h.q[Z0]) / tanL;
  } else {
    s = pivot(h, site.origin, turnHintByZ(h, site.origin), sp, cp).sTot;
  }
  const double maxStep = omega != 0.0 ? 0.25 / std::fabs(omega) : HUGE_VAL;
  // The iterations need only the point and the direction; the move itself is
  // made once, at the last s, with that s's sine and cosine.
  Vec3 crossing;
  double sinX = 0.0, cosX = 1.0;
  auto pointAt = [&](double arc) {
    sinX = std::sin(omega * arc);
    cosX = std::cos(omega * arc);
    crossing = pointAlong(h, arc, sinX, cosX, sp, cp);
  };
  for (int iter = 0;; ++iter) {
    pointAt(s);
    const double g = n.dot(crossing - site.origin);
    if (!std::isfinite(g)) return false;
    if (std::fabs(g) <= 1e-11) break;
    const double gp = n.dot(Vec3(cp * cosX + sp * sinX, sp * cosX - cp * sinX, tanL));
    if (gp == 0.0 || iter == 50) return false;
    const double ds = std::clamp(-g / gp, -maxStep, maxStep);
    s += ds;
    if (std::fabs(ds) <= 1e-11 + 1e-15 * std::fabs(s)) {
      pointAt(s);
      break;
    }
  }
  p = moveAlong(h, s, sinX, cosX, sp, cp, crossing);
  site.reference = Helix{p.q, crossing};
  site.refSin = p.sinPhi;
  site.refCos = p.cosPhi;
  return site.reference.finite();
}

bool Track::predict(Site& site, const Helix& from, double sp, double cp, const Vec5& dFrom, const Mat5& covFrom) {
  // The references of all sites lie on one helix: the reference here is the
  // crossing of the previous one with this surface, and deviations are
  // carried over linearly.
  Pivot p;
  if (!crossSurface(site, from, sp, cp, p)) return false;
  site.arcFromPrevious = p.sTot;
  site.transport = p;
  site.fromD0 = from.q[D0];
  const Mat5 F = jacobian(from, p);
  site.dPred = F * dFrom;
  site.covPred = transportCovariance(F, covFrom);
  return allFinite(site.dPred) && allFinite(site.covPred);
}

namespace {

/// The Kalman update at a site for a measurement of dimension D.
template <int D>
bool update(Site& site, double maxChi2) {
  using VecD = Eigen::Matrix<double, D, 1>;
  using MatD = Eigen::Matrix<double, D, D>;
  using MatD2 = Eigen::Matrix<double, D, 2>;
  using Mat5D = Eigen::Matrix<double, 5, D>;
  const Helix& ref = site.reference;
  const Vec3 t(site.refCos, site.refSin, ref.q[TANL]);  // the tangent at the reference point
  const double nt = site.normal.dot(t);
  if (std::fabs(nt) < 1e-9 * t.norm()) return false;  // grazing the surface
  const double sp = site.refSin, cp = site.refCos;
  const Vec3 n0(-sp, cp, 0.0);
  // Shifts of the crossing point for unit changes of d0 and z0, along the surface.
  const Vec3 dX0 = n0 - t * (site.normal.dot(n0) / nt);
  const Vec3 dX3 = Vec3(0.0, 0.0, 1.0) - t * (site.normal[2] / nt);
  const Vec3 offset = ref.ref - site.origin;
  const Vec2 d03(site.dPred[D0], site.dPred[Z0]);
  MatD2 H;
  VecD r;
  MatD V;
  if constexpr (D == 1) {
    H << site.u.dot(dX0), site.u.dot(dX3);
    r << -site.u.dot(offset) - H.row(0).dot(d03);
    V << site.sigma[0] * site.sigma[0];
  } else {
    H << site.u.dot(dX0), site.u.dot(dX3), site.v.dot(dX0), site.v.dot(dX3);
    r << -site.u.dot(offset) - H.row(0).dot(d03), -site.v.dot(offset) - H.row(1).dot(d03);
    if (site.kind == Site::Kind::SpacePoint) {
      Eigen::Matrix<double, 2, 3> A;
      A.row(0) = site.u.transpose();
      A.row(1) = site.v.transpose();
      V = A * site.cov3 * A.transpose();
      if (!(V(0, 0) > 0.0 && V(1, 1) > 0.0 && V.determinant() > 1e-12 * V(0, 0) * V(1, 1))) return false;
    } else {
      V << site.sigma[0] * site.sigma[0], 0.0, 0.0, site.sigma[1] * site.sigma[1];
    }
  }
  const Mat5& C = site.covPred;
  // G = C H^T, using only the d0 and z0 columns of H.
  Eigen::Matrix<double, 5, 2> C03;
  C03.col(0) = C.col(D0);
  C03.col(1) = C.col(Z0);
  const Mat5D G = C03 * H.transpose();
  Mat2 C0303;
  C0303 << C(D0, D0), C(D0, Z0), C(Z0, D0), C(Z0, Z0);
  const MatD S = H * C0303 * H.transpose() + V;
  const MatD Sinv = S.inverse();
  if (!Sinv.allFinite()) return false;
  site.chi2 = r.dot(Sinv * r);
  if (!std::isfinite(site.chi2)) return false;
  if (site.chi2 > maxChi2) {
    site.dFilt = site.dPred;
    site.covFilt = C;
    site.inFit = false;
    return true;
  }
  const Mat5D K = G * Sinv;
  site.dFilt = site.dPred + K * r;
  // Joseph form (I - KH) C (I - KH)^T + K V K^T, with H non-zero in the d0 and z0 columns only.
  Eigen::Matrix<double, D, 5> HC;
  for (int c = 0; c < 5; ++c) HC.col(c) = H.col(0) * C(D0, c) + H.col(1) * C(Z0, c);
  const Mat5 M = C - K * HC;  // (I - KH) C
  Eigen::Matrix<double, 5, 2> M03;
  M03.col(0) = M.col(D0);
  M03.col(1) = M.col(Z0);
  site.covFilt = M - (M03 * H.transpose() - K * V) * K.transpose();
  symmetrize(site.covFilt);
  site.inFit = true;
  return true;
}

}  // namespace

bool Track::filter(Site& site, double maxChi2) {
  return site.dim == 1 ? update<1>(site, maxChi2) : update<2>(site, maxChi2);
}

void Track::addScattering(Site& site) const {
  site.hasNoise = false;
  site.noise.setZero();
  if (!_detector->multipleScattering || site.thickness <= 0.0) return;
  // Momentum and direction of the reference: the seed in the first pass, the
  // smoothed track afterwards.
  const Helix& h = site.reference;
  const double omega = h.q[OMEGA], tanL = h.q[TANL];
  const Vec3 dir = Vec3(site.refCos, site.refSin, tanL).normalized();
  Vec3 n = site.normal;
  if (site.kind == Site::Kind::SpacePoint) {
    if (site.materialNormal == Site::MaterialNormal::Radial) {
      n = Vec3(site.origin[0], site.origin[1], 0.0);
      n = n.norm() > 0.0 ? n.normalized() : dir;
    } else if (site.materialNormal == Site::MaterialNormal::Axial) {
      n = Vec3(0.0, 0.0, 1.0);
    } else {
      n = dir;
    }
  }
  site.hasNoise = addScatteringNoise(_bz, _detector->mass, omega, tanL, dir, n, site.thickness, site.noise);
}

void Track::findCrossings(const Helix& h, double sp, double cp, double sEnd, double rEnd) {
  _crossings.clear();
  constexpr double tiny = 1e-6;  // mm: a crossing at an end point belongs to that point
  if (_passive.empty() || !(std::fabs(sEnd) > 2.0 * tiny)) return;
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
  auto rHighest = [&](double dMin, double dMax) {
    const double d = std::clamp(0.5 * (rEnd + length - rStart), dMin, dMax);
    return std::min(rStart + d, rEnd + length - d);
  };
  auto rLowest = [&](double dMin, double dMax) {
    const double d = std::clamp(0.5 * (rStart - rEnd + length), dMin, dMax);
    return std::max(rStart - d, rEnd - length + d);
  };
  const double rHigh = rHighest(0.0, length), rLow = rLowest(0.0, length);
  const double lo = std::min(0.0, sEnd) + tiny, hi = std::max(0.0, sEnd) - tiny;
  const bool cylindersInReach = zLow <= _reach.cylinderHalfLength && zHigh >= -_reach.cylinderHalfLength &&
                                rLow <= _reach.cylinderRadius && rHigh >= _reach.cylinderInnerRadius;
  bool pivoted = false;
  Pivot axis;  // the move to the perigee about the z axis
  for (const Surface* surface : _passive) {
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
      const double dMin = sEnd > 0.0 ? sLo : -sHi, dMax = sEnd > 0.0 ? sHi : -sLo;
      if (radius > rHighest(dMin, dMax) || radius < rLowest(dMin, dMax)) continue;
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
        const double arg = 0.5 * omega * std::sqrt(r2 / (1.0 - omega * d0));
        if (!(std::fabs(arg) <= 1.0)) continue;
        half = 2.0 * std::asin(arg) / omega;
        period = kTwoPi / std::fabs(omega);
      }
      for (double c : {axis.s + half, axis.s - half}) {
        double first = c;
        if (std::isfinite(period)) first = c + std::ceil((lo - c) / period) * period;
        for (double sc = first; sc <= hi; sc += period) {
          if (sc >= lo && std::fabs(zStart + sc * tanL) <= halfLength) _crossings.push_back({sc, surface});
          if (!std::isfinite(period)) break;
        }
      }
    } else {
      if (tanL == 0.0 || surface->outerRadius < rLow || surface->innerRadius > rHigh) continue;
      for (double zs : {surface->z, -surface->z}) {
        if (!(zs > zLow && zs < zHigh)) continue;
        const double sc = (zs - zStart) / tanL;
        if (sc < lo || sc > hi) continue;
        const Vec3 x = h.position(sc);
        const double r = x.head<2>().norm();
        if (r >= surface->innerRadius && r <= surface->outerRadius) _crossings.push_back({sc, surface});
      }
    }
  }
  std::sort(_crossings.begin(), _crossings.end(),
            [](const Crossing& a, const Crossing& b) { return std::fabs(a.s) < std::fabs(b.s); });
}

void Track::placeScatterer(Site& m, const Surface& surface, const Helix& from, double sp, double cp, double s,
                           const Vec5& dFrom, const Mat5& covFrom) {
  Vec3 crossing;
  const Pivot p = moveAlong(from, s, sp, cp, crossing);
  m.hit = nullptr;
  m.kind = Site::Kind::Material;
  m.dim = 0;
  m.subdet = surface.subdet;
  m.layer = surface.layer;
  m.origin = crossing;
  m.thickness = surface.thickness;
  m.normal = surfaceNormal(surface, crossing);
  m.reference = Helix{p.q, crossing};
  m.refSin = p.sinPhi;
  m.refCos = p.cosPhi;
  m.transport = p;
  m.fromD0 = from.q[D0];
  m.arcFromPrevious = p.sTot;
  const Mat5 F = jacobian(from, p);
  m.dPred = F * dFrom;
  m.covPred = transportCovariance(F, covFrom);
  m.dFilt = m.dPred;
  m.covFilt = m.covPred;
  m.inChain = true;
  m.inFit = false;
  m.chi2 = 0.0;
}

double Track::carryThroughMaterial(Helix& h, Mat5& cov) const {
  double sp = std::sin(h.q[PHI]), cp = std::cos(h.q[PHI]);
  double done = 0.0;
  for (const Crossing& c : _crossings) {
    Vec3 crossing;
    const Pivot p = moveAlong(h, c.s - done, sp, cp, crossing);
    cov = transportCovariance(jacobian(h, p), cov);
    h = Helix{p.q, crossing};
    sp = p.sinPhi;
    cp = p.cosPhi;
    const Vec3 n = surfaceNormal(*c.surface, crossing);
    const Vec3 dir = Vec3(cp, sp, h.q[TANL]).normalized();
    addScatteringNoise(_bz, _detector->mass, h.q[OMEGA], h.q[TANL], dir, n, c.surface->thickness, cov);
    done = c.s;
  }
  return done;
}

bool Track::smoothDownTo(int position) {
  const int n = static_cast<int>(_chain.size());
  if (position < 0 || position >= n) return false;
  if (_smoothedFrom == n) {
    Site& last = chainSite(_chain[n - 1]);
    last.dBefore = last.dFilt;
    last.covBefore = last.covFilt;
    last.dAfter = last.dFilt;
    last.covAfter = last.covFilt + last.noise;
    _smoothedFrom = n - 1;
  }
  for (int k = _smoothedFrom - 1; k >= position; --k) {
    Site& cur = chainSite(_chain[k]);
    const Site& next = chainSite(_chain[k + 1]);
    const Pivot& t = next.transport;
    const Mat5 Finv = pivotJacobian(-t.sinX, t.cosX, -t.x, -t.s, -t.sTot, t.q[D0], next.fromD0, t.q[OMEGA], t.q[TANL]);
    cur.dAfter = cur.dFilt + Finv * (next.dBefore - next.dPred);
    cur.covAfter = transportCovariance(Finv, next.covBefore);
    if (cur.hasNoise) {
      // Gain (I - Q W) F^-1 with W = (C_filtered + Q)^-1: no inverse of a predicted covariance.
      const Eigen::LLT<Mat5> llt(cur.covFilt + cur.noise);
      if (llt.info() != Eigen::Success) return false;
      const Mat5 QW = llt.solve(cur.noise).transpose();  // Q W, as W and Q are symmetric
      const Mat5 IQW = Mat5::Identity() - QW;
      cur.dBefore = cur.dFilt + IQW * (cur.dAfter - cur.dFilt);
      const Mat5 A = IQW * Finv;
      cur.covBefore = A * next.covBefore * A.transpose() + cur.noise - QW * cur.noise;
      symmetrize(cur.covBefore);
    } else {
      cur.dBefore = cur.dAfter;
      cur.covBefore = cur.covAfter;
    }
    if (!healthy(cur.dBefore, cur.covBefore) || !healthy(cur.dAfter, cur.covAfter)) {
      streamlog_out(DEBUG4) << "MarlinKalTest: smoother failed numerically" << std::endl;
      return false;
    }
    _smoothedFrom = k;
  }
  return true;
}

int Track::runPass(double maxChi2) {
  _chain.clear();
  _scatterers.clear();
  // The prior: the seed, as a deviation from this pass's reference at the seed's point.
  Helix previous = _seedReference;
  double previousSin = std::sin(previous.q[PHI]), previousCos = std::cos(previous.q[PHI]);
  Vec5 dPrevious = _seed.q - _seedReference.q;
  dPrevious[PHI] = wrapPhi(dPrevious[PHI]);
  Mat5 covPrevious = _seedCov;
  int dims = 0;
  const int n = static_cast<int>(_sites.size());
  for (int i = 0; i < n; ++i) {
    const int index = _forward ? i : n - 1 - i;
    Site& site = _sites[index];
    site.inChain = site.inFit = false;
    site.chi2 = 0.0;
    const std::size_t chainBefore = _chain.size(), scatterersBefore = _scatterers.size();
    bool reached = predict(site, previous, previousSin, previousCos, dPrevious, covPrevious);
    if (reached && !_chain.empty() && !_passive.empty()) {
      // Layers without a hit crossed on the way from the previous site: a
      // material site at each, and the prediction carried on through them.
      findCrossings(previous, previousSin, previousCos, site.arcFromPrevious, site.reference.ref.head<2>().norm());
      if (!_crossings.empty()) {
        double done = 0.0;
        for (const Crossing& c : _crossings) {
          Site& m = _scatterers.emplace_back();
          placeScatterer(m, *c.surface, previous, previousSin, previousCos, c.s - done, dPrevious, covPrevious);
          addScattering(m);
          _chain.push_back(-1 - static_cast<int>(_scatterers.size() - 1));
          previous = m.reference;
          previousSin = m.refSin;
          previousCos = m.refCos;
          dPrevious = m.dFilt;
          covPrevious = m.covFilt + m.noise;
          done = c.s;
        }
        reached = predict(site, previous, previousSin, previousCos, dPrevious, covPrevious);
      }
    }
    if (!reached || !filter(site, maxChi2)) {
      streamlog_out(DEBUG4) << "MarlinKalTest: hit " << index << " not reached or not measurable, left out"
                            << std::endl;
      if (_chain.size() != chainBefore) {
        // Back to the last site in the chain.
        _chain.resize(chainBefore);
        _scatterers.resize(scatterersBefore);
        const Site& last = chainSite(_chain.back());
        previous = last.reference;
        previousSin = last.refSin;
        previousCos = last.refCos;
        dPrevious = last.dFilt;
        covPrevious = last.covFilt + last.noise;
      }
      continue;
    }
    if (!healthy(site.dFilt, site.covFilt)) {
      streamlog_out(DEBUG4) << "MarlinKalTest: numerical failure at hit " << index << std::endl;
      return error;
    }
    site.inChain = true;
    if (site.inFit) dims += site.dim;
    addScattering(site);
    _chain.push_back(index);
    previous = site.reference;
    previousSin = site.refSin;
    previousCos = site.refCos;
    dPrevious = site.dFilt;
    covPrevious = site.covFilt + site.noise;
  }
  if (dims < 5) {
    streamlog_out(DEBUG4) << "MarlinKalTest: only " << dims << " measured dimensions in the fit, 5 needed" << std::endl;
    return all_sites_fail_fit;
  }
  // Direction of flight at each site, and the smoother to be run on demand.
  for (size_t k = 0; k < _chain.size(); ++k) {
    Site& site = chainSite(_chain[k]);
    site.chainPosition = static_cast<int>(k);
    const Site& next = k + 1 < _chain.size() ? chainSite(_chain[k + 1]) : site;
    site.alongFlight = next.arcFromPrevious > 0.0;
  }
  _smoothedFrom = static_cast<int>(_chain.size());
  if (!healthy(_sites[_chain.back()].dFilt, _sites[_chain.back()].covFilt)) return error;
  _chi2 = 0.0;
  for (int code : _chain)
    if (code >= 0 && _sites[code].inFit) _chi2 += _sites[code].chi2;
  _ndf = dims - 5;
  return success;
}

bool Track::referenceConverged() const {
  // The filter is linear around the reference: a pass that corrects the
  // reference by little has linearised close enough to the solution.
  const Site& last = _sites[_chain.back()];
  for (int i = 0; i < 5; ++i)
    if (std::fabs(last.dFilt[i]) > kConvergedSigmas * std::sqrt(last.covFilt(i, i))) return false;
  return true;
}

void Track::updateReferences() {
  // The last site's filtered state has seen every hit: the next pass runs
  // along that helix, carried back to the seed's reference point.
  const Site& last = _sites[_chain.back()];
  Vec5 q = last.reference.q + last.dFilt;
  q[PHI] = wrapPhi(q[PHI]);
  const Helix best{q, last.reference.ref};
  _seedReference = Helix{pivot(best, _seed.ref, turnHintByZ(best, _seed.ref)).q, _seed.ref};
}

int Track::fit(double maxChi2Increment) {
  if (_fitted) return bad_intputs;
  if (!_initialised) {
    streamlog_out(DEBUG4) << "MarlinKalTest: fit() without a valid initialise()" << std::endl;
    return bad_intputs;
  }
  if (!(maxChi2Increment > 0.0)) return bad_intputs;
  int dims = 0;
  for (const Site& s : _sites) dims += s.dim;
  if (dims < 5) {
    streamlog_out(DEBUG4) << "MarlinKalTest: " << _sites.size() << " hits with " << dims
                          << " measured dimensions cannot determine 5 parameters" << std::endl;
    return bad_intputs;
  }
  _passive.clear();
  _reach = Reach();
  if (_detector->multipleScattering && !_detector->surfaces.empty()) {
    _passive.reserve(_detector->surfaces.size());
    for (const Surface& surface : _detector->surfaces) {
      const bool hasHit = std::any_of(_sites.begin(), _sites.end(), [&surface](const Site& site) {
        return site.subdet == surface.subdet && site.layer == surface.layer;
      });
      if (hasHit) continue;
      _passive.push_back(&surface);
      if (surface.cylinder) {
        _reach.cylinderRadius = std::max(_reach.cylinderRadius, surface.radius);
        _reach.cylinderInnerRadius = std::min(_reach.cylinderInnerRadius, surface.radius);
        _reach.cylinderHalfLength = std::max(_reach.cylinderHalfLength, surface.halfLength);
      }
      _reach.z = std::max(_reach.z, surface.cylinder ? surface.halfLength : surface.z);
    }
  }
  _seedReference = _seed;
  for (int pass = 0; pass < _detector->iterations; ++pass) {
    if (pass > 0) updateReferences();
    const int code = runPass(maxChi2Increment);
    if (code != success) return code;
    if (referenceConverged()) break;
  }
  _fitted = true;
  return success;
}

bool Track::stateAt(const Site& site, bool afterKick, Helix& h, Mat5& cov) {
  if (!smoothDownTo(site.chainPosition)) return false;
  const bool useAfter = afterKick == site.alongFlight;
  h = Helix{site.reference.q + (useAfter ? site.dAfter : site.dBefore), site.reference.ref};
  h.q[PHI] = wrapPhi(h.q[PHI]);
  cov = useAfter ? site.covAfter : site.covBefore;
  return true;
}

const Site* Track::findSite(const EVENT::TrackerHit* hit) const {
  for (const Site& s : _sites)
    if (s.hit == hit && s.inChain) return &s;
  return nullptr;
}

int Track::report(const Helix& h, const Mat5& cov, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) const {
  if (!healthy(h.q, cov) || !h.ref.allFinite()) return error;
  // The state keeps single-precision numbers: express the helix at the
  // reference point as it will be stored, so that the stored state describes
  // the same helix (d0 and z0 then take up the rounding of the point).
  const float ref[3] = {static_cast<float>(h.ref[0]), static_cast<float>(h.ref[1]), static_cast<float>(h.ref[2])};
  const Vec3 stored(widened(ref[0]), widened(ref[1]), widened(ref[2]));
  Helix out = h;
  Mat5 outCov = cov;
  if (stored != h.ref) {
    const Pivot p = pivot(h, stored);
    out = Helix{p.q, stored};
    outCov = transportCovariance(jacobian(h, p), cov);
  }
  ts.setD0(static_cast<float>(out.q[D0]));
  ts.setPhi(static_cast<float>(out.q[PHI]));
  ts.setOmega(static_cast<float>(out.q[OMEGA]));
  ts.setZ0(static_cast<float>(out.q[Z0]));
  ts.setTanLambda(static_cast<float>(out.q[TANL]));
  float packed[15];
  for (int i = 0, k = 0; i < 5; ++i)
    for (int j = 0; j <= i; ++j, ++k) packed[k] = static_cast<float>(outCov(i, j));
  ts.setCovMatrix(packed);
  ts.setReferencePoint(ref);
  chi2 = _chi2;
  ndf = _ndf;
  return success;
}

int Track::getTrackState(EVENT::TrackerHit* hit, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) {
  if (!_fitted) return error;
  const Site* site = findSite(hit);
  if (!site) return bad_intputs;
  Helix h;
  Mat5 cov;
  if (!stateAt(*site, false, h, cov)) return error;
  // Reference point: the point of the track closest (in xy) to the hit.
  const Pivot toHit = pivot(h, site->origin);
  const Vec3 closest = Helix{toHit.q, site->origin}.position(0.0);
  const Pivot p = pivot(h, closest);
  const Mat5 covAt = transportCovariance(jacobian(h, p), cov);
  return report(Helix{p.q, closest}, covAt, ts, chi2, ndf);
}

int Track::getHitsInFit(std::vector<std::pair<EVENT::TrackerHit*, double>>& hits) {
  hits.clear();
  if (!_fitted) return error;
  for (int index : _chain)
    if (index >= 0 && _sites[index].inFit) hits.emplace_back(_sites[index].hit, _sites[index].chi2);
  return success;
}

int Track::propagate(const gear::Vector3D& point, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) {
  if (!_fitted) return error;
  const Vec3 target(point.x(), point.y(), point.z());
  if (!target.allFinite()) return bad_intputs;
  const Site* nearest = nullptr;
  double best = HUGE_VAL;
  for (int index : _chain) {
    if (index < 0) continue;
    const double d = (_sites[index].origin - target).squaredNorm();
    if (d < best) {
      best = d;
      nearest = &_sites[index];
    }
  }
  if (!nearest) return error;
  Helix h;
  Mat5 cov;
  if (!stateAt(*nearest, false, h, cov)) return error;
  Pivot p = pivot(h, target, turnHintByZ(h, target));
  if (p.sTot > 0.0) {  // ahead in the direction of flight: start behind the layer's material
    if (!stateAt(*nearest, true, h, cov)) return error;
    p = pivot(h, target, turnHintByZ(h, target));
  }
  if (!_passive.empty()) {
    // The track's point nearest to the target.
    const Vec2 end(target[0] - p.q[D0] * p.sinPhi, target[1] + p.q[D0] * p.cosPhi);
    findCrossings(h, std::sin(h.q[PHI]), std::cos(h.q[PHI]), p.sTot, end.norm());
    if (!_crossings.empty()) {
      carryThroughMaterial(h, cov);
      p = pivot(h, target, turnHintByZ(h, target));
    }
  }
  const Mat5 covAt = transportCovariance(jacobian(h, p), cov);
  return report(Helix{p.q, target}, covAt, ts, chi2, ndf);
}

int Track::propagateToLayer(int layerID, EVENT::TrackerHit* hit, IMPL::TrackStateImpl& ts, double& chi2, int& ndf,
                            int& detElementID, int mode) {
  if (!_fitted) return error;
  const Site* site = findSite(hit);
  if (!site || (mode != modeForward && mode != modeBackward && mode != modeClosest)) return bad_intputs;
  UTIL::BitField64 id = cellIDDecoder();
  id.setValue(static_cast<UTIL::long64>(static_cast<unsigned>(layerID)));
  const int subdet = static_cast<int>(id[UTIL::ZUNCellID0::subdet].value());
  const int side = static_cast<int>(id[UTIL::ZUNCellID0::side].value());
  const int layer = static_cast<int>(id[UTIL::ZUNCellID0::layer].value());
  const gear::CalorimeterFaces& calo = _detector->calorimeter;
  const bool barrel = subdet == UTIL::ZUNDetID::ECAL && side == UTIL::ZUNDetID::barrel;
  const bool endcap = (subdet == UTIL::ZUNDetID::ECAL || subdet == UTIL::ZUNDetID::ECAL_ENDCAP) &&
                      (side == UTIL::ZUNDetID::fwd || side == UTIL::ZUNDetID::bwd);
  if (layer != 0 || (!barrel && !endcap)) {
    streamlog_out(DEBUG4) << "MarlinKalTest: propagateToLayer(): unknown layer subdet " << subdet << " side " << side
                          << " layer " << layer << std::endl;
    return bad_intputs;
  }
  Helix h;
  Mat5 cov;
  auto crossing = [&](const Helix& from, double& s) -> bool {
    if (barrel) {
      double base = 0.0, half = 0.0;
      return cylinderCrossings(from, calo.barrelRadius, base, half) &&
             chooseCrossing(base, half, from.period(), mode, s);
    }
    if (from.q[TANL] == 0.0) return false;
    s = (side * calo.endcapZ - from.ref[2] - from.q[Z0]) / from.q[TANL];
    return std::isfinite(s) && !(mode == modeForward && s <= 0.0) && !(mode == modeBackward && s >= 0.0);
  };
  double s = 0.0;
  if (!stateAt(*site, mode == modeForward, h, cov)) return error;
  if (!crossing(h, s)) return no_intersection;
  if (mode == modeClosest && s > 0.0) {
    if (!stateAt(*site, true, h, cov)) return error;
    if (!crossing(h, s)) return no_intersection;
  }
  Vec3 X;
  Pivot p = moveAlong(h, s, std::sin(h.q[PHI]), std::cos(h.q[PHI]), X);
  if (!_passive.empty()) {
    findCrossings(h, std::sin(h.q[PHI]), std::cos(h.q[PHI]), s, X.head<2>().norm());
    if (!_crossings.empty()) {
      const double done = carryThroughMaterial(h, cov);
      p = moveAlong(h, s - done, std::sin(h.q[PHI]), std::cos(h.q[PHI]), X);
    }
  }
  if (barrel && std::fabs(X[2]) > calo.barrelHalfLength) return no_intersection;
  if (endcap) {
    const double r = std::hypot(X[0], X[1]);
    if (r < calo.endcapInnerRadius || r > calo.endcapOuterRadius) return no_intersection;
  }
  const Mat5 covAt = transportCovariance(jacobian(h, p), cov);
  const int code = report(Helix{p.q, X}, covAt, ts, chi2, ndf);
  if (code == success) detElementID = layerID;
  return code;
}

}  // namespace KalTest
}  // namespace MarlinTrk
