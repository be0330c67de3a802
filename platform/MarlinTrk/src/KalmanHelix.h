#ifndef MARLINTRK_KALMANHELIX_H
#define MARLINTRK_KALMANHELIX_H

// Helix arithmetic of the Kalman fitter, in the event-data perigee convention
// q = (d0, phi0, omega, z0, tanLambda) at a reference point (see HelixTrack.h
// for the signs). s is the signed transverse arc length from the perigee
// point, positive along the momentum; the azimuth of the direction at s is
// phi0 - omega s. Pure functions and plain values: usable from any thread.

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>

namespace MarlinTrk {
namespace Kalman {

using Vec2 = Eigen::Matrix<double, 2, 1>;
using Vec3 = Eigen::Matrix<double, 3, 1>;
using Vec5 = Eigen::Matrix<double, 5, 1>;
using Mat2 = Eigen::Matrix<double, 2, 2>;
using Mat3 = Eigen::Matrix<double, 3, 3>;
using Mat5 = Eigen::Matrix<double, 5, 5>;

enum Par { D0 = 0, PHI = 1, OMEGA = 2, Z0 = 3, TANL = 4 };

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
/// GeV per (tesla mm): pT = kSpeedOfLight |Bz| / |omega|.
constexpr double kSpeedOfLight = 2.99792458e-4;

inline double wrapPhi(double phi) {
  if (phi >= -kPi && phi < kPi) return phi;
  phi = std::fmod(phi + kPi, kTwoPi);
  if (phi < 0.0) phi += kTwoPi;
  const double wrapped = phi - kPi;
  return wrapped >= kPi ? wrapped - kTwoPi : wrapped;
}

/// sin(x)/x
inline double sinc(double x) {
  if (std::fabs(x) < 1e-4) return 1.0 - x * x / 6.0;
  return std::sin(x) / x;
}

/// (x - sin x)/x^2, without cancellation for small x.
inline double xMinusSinOverX2(double x) {
  if (std::fabs(x) < 0.1) {
    const double x2 = x * x;
    return x * (1.0 / 6.0 - x2 * (1.0 / 120.0 - x2 * (1.0 / 5040.0 - x2 / 362880.0)));
  }
  return (x - std::sin(x)) / (x * x);
}

/// A helix: parameters and reference point.
struct Helix {
  Vec5 q = Vec5::Zero();
  Vec3 ref = Vec3::Zero();

  bool finite() const { return q.allFinite() && ref.allFinite(); }

  /// Position at arc length s.
  Vec3 position(double s) const {
    const double h = 0.5 * q[OMEGA] * s;
    const double f = s * sinc(h);
    const double sp = std::sin(q[PHI]), cp = std::cos(q[PHI]);
    return {ref[0] - q[D0] * sp + f * std::cos(q[PHI] - h), ref[1] + q[D0] * cp + f * std::sin(q[PHI] - h),
            ref[2] + q[Z0] + s * q[TANL]};
  }
  /// Tangent (cos phi, sin phi, tanLambda) at arc length s (not normalised).
  Vec3 tangent(double s) const {
    const double phi = q[PHI] - q[OMEGA] * s;
    return {std::cos(phi), std::sin(phi), q[TANL]};
  }
  /// Length of one turn in s (infinite for a straight line).
  double period() const { return q[OMEGA] != 0.0 ? kTwoPi / std::fabs(q[OMEGA]) : HUGE_VAL; }
};

/// Jacobian of the move of the reference point, both points fixed: rows
/// d0', phi0', omega', z0', tanL', columns the old parameters.
/// x = omega s is the turning angle (|x| <= pi) with its sine and cosine, s
/// the reduced arc length, sTot the full one (s plus whole turns), d0In and
/// d0Out the old and new d0. Called with (-sinX, cosX, -x, -s, -sTot, d0Out,
/// d0In) it gives the inverse. Needs no trigonometric function.
inline Mat5 pivotJacobian(double sinX, double cosX, double x, double s, double sTot, double d0In, double d0Out,
                          double omega, double tanL) {
  const double w = 1.0 - omega * d0In;
  const double u = 1.0 - omega * d0Out;
  const double sinXOverOmega = omega != 0.0 ? sinX / omega : s;
  // (1 - cos x)/omega^2 without cancellation: sin^2 x / (1 + cos x) / omega^2.
  const double oneMinusCosOverOmega2 =
      cosX > 0.0 ? sinXOverOmega * sinXOverOmega / (1.0 + cosX) : (1.0 - cosX) / (omega * omega);
  const double oneMinusCosOverOmega = omega * oneMinusCosOverOmega2;
  const double xMinusSin = std::fabs(x) < 0.1 ? xMinusSinOverX2(x) : (x - sinX) / (x * x);
  const double inverseU = 1.0 / u;  // one division for the six elements over u
  Mat5 J = Mat5::Identity();
  J(D0, D0) = cosX;
  J(D0, PHI) = w * sinXOverOmega;
  J(D0, OMEGA) = -oneMinusCosOverOmega2;
  J(PHI, D0) = -omega * sinX * inverseU;
  J(PHI, PHI) = w * cosX * inverseU;
  J(PHI, OMEGA) = -sinXOverOmega * inverseU;
  J(Z0, D0) = tanL * sinX * inverseU;
  J(Z0, PHI) = tanL * ((d0In - d0Out) + w * oneMinusCosOverOmega) * inverseU;
  double turnTerm = 0.0;
  if (sTot != s) turnTerm = tanL * (sTot - s) / omega;
  J(Z0, OMEGA) = tanL * (s * d0Out - s * s * xMinusSin) * inverseU - turnTerm;
  J(Z0, TANL) = sTot;
  return J;
}

/// Result of a move of the reference point.
struct Pivot {
  Vec5 q = Vec5::Zero();  // parameters at the new reference point
  double x = 0.0;         // turning angle omega s of the reduced move
  double sinX = 0.0;      // and its sine and cosine
  double cosX = 1.0;
  double s = 0.0;       // reduced arc length from the old perigee to the new one (|omega s| <= pi)
  double sTot = 0.0;    // arc length including whole turns
  double sinPhi = 0.0;  // sine and cosine of the new phi0
  double cosPhi = 1.0;
};

/// Moves the reference point of h to newRef. The whole number of turns is
/// chosen so that the arc length is nearest to sHint (0: the same turn).
/// sinPhi, cosPhi: sine and cosine of h's phi0.
inline Pivot pivot(const Helix& h, const Vec3& newRef, double sHint, double sp, double cp) {
  const double d0 = h.q[D0], phi = h.q[PHI], omega = h.q[OMEGA];
  const double ax = h.ref[0] - newRef[0] - d0 * sp;
  const double ay = h.ref[1] - newRef[1] + d0 * cp;
  const double an = -ax * sp + ay * cp;
  const double at = ax * cp + ay * sp;
  const double a2 = ax * ax + ay * ay;
  const double S = sp + omega * ax;
  const double C = cp - omega * ay;
  const double u = std::sqrt(S * S + C * C);
  Pivot p;
  p.x = std::atan2(-omega * at, 1.0 - omega * an);
  p.sinX = -omega * at / u;
  p.cosX = (1.0 - omega * an) / u;
  p.s = omega != 0.0 ? p.x / omega : -at;
  p.sTot = p.s;
  if (omega != 0.0 && sHint != 0.0) {
    const double period = kTwoPi / std::fabs(omega);
    p.sTot = p.s + std::round((sHint - p.s) / period) * period;
  }
  p.sinPhi = S / u;
  p.cosPhi = C / u;
  p.q[D0] = (2.0 * an - omega * a2) / (1.0 + u);
  p.q[PHI] = wrapPhi(phi - p.x);
  p.q[OMEGA] = omega;
  p.q[Z0] = h.q[Z0] + h.ref[2] - newRef[2] + p.sTot * h.q[TANL];
  p.q[TANL] = h.q[TANL];
  return p;
}

inline Pivot pivot(const Helix& h, const Vec3& newRef, double sHint = 0.0) {
  return pivot(h, newRef, sHint, std::sin(h.q[PHI]), std::cos(h.q[PHI]));
}

/// The point of h at arc length s, given sinX, cosX of the turning angle
/// omega s and sp, cp of h's phi0.
inline Vec3 pointAlong(const Helix& h, double s, double sinX, double cosX, double sp, double cp) {
  const double omega = h.q[OMEGA], d0 = h.q[D0];
  const double sinXOverOmega = omega != 0.0 ? sinX / omega : s;
  const double oneMinusCosOverOmega =
      cosX > 0.0 ? omega * sinXOverOmega * sinXOverOmega / (1.0 + cosX) : (1.0 - cosX) / omega;
  return Vec3(h.ref[0] - d0 * sp + sp * oneMinusCosOverOmega + cp * sinXOverOmega,
              h.ref[1] + d0 * cp - cp * oneMinusCosOverOmega + sp * sinXOverOmega, h.ref[2] + h.q[Z0] + s * h.q[TANL]);
}

/// The move of h's reference point to its own point at arc length s (given
/// sinX, cosX of the turning angle omega s and sp, cp of h's phi0), where the
/// caller has that point already (pointAlong).
inline Pivot moveToPointAlong(const Helix& h, double s, double sinX, double cosX, double sp, double cp) {
  const double omega = h.q[OMEGA];
  const double xFull = omega * s;
  Pivot p;
  p.sinX = sinX;
  p.cosX = cosX;
  // Within half a turn the remainder is the angle itself.
  p.x = std::fabs(xFull) <= kPi ? xFull : std::remainder(xFull, kTwoPi);
  p.s = omega != 0.0 ? p.x / omega : s;
  p.sTot = s;
  p.sinPhi = sp * p.cosX - cp * p.sinX;
  p.cosPhi = cp * p.cosX + sp * p.sinX;
  p.q[D0] = 0.0;
  p.q[PHI] = wrapPhi(h.q[PHI] - xFull);
  p.q[OMEGA] = omega;
  p.q[Z0] = 0.0;
  p.q[TANL] = h.q[TANL];
  return p;
}

/// moveAlong with the sine and cosine of the turning angle omega s already known.
inline Pivot moveAlong(const Helix& h, double s, double sinX, double cosX, double sp, double cp, Vec3& point) {
  point = pointAlong(h, s, sinX, cosX, sp, cp);
  return moveToPointAlong(h, s, sinX, cosX, sp, cp);
}

/// Moves the reference point of h to its own point at arc length s (which
/// becomes the perigee: d0 = z0 = 0 there); `point` receives that point.
inline Pivot moveAlong(const Helix& h, double s, double sp, double cp, Vec3& point) {
  const double xFull = h.q[OMEGA] * s;
  return moveAlong(h, s, std::sin(xFull), std::cos(xFull), sp, cp, point);
}

inline Mat5 jacobian(const Helix& from, const Pivot& p) {
  return pivotJacobian(p.sinX, p.cosX, p.x, p.s, p.sTot, from.q[D0], p.q[D0], from.q[OMEGA], from.q[TANL]);
}

/// J d for a pivot Jacobian J, using its zeros (see transportCovariance).
inline Vec5 pivotTimes(const Mat5& J, const Vec5& d) {
  Vec5 r;
  r[D0] = J(D0, D0) * d[D0] + J(D0, PHI) * d[PHI] + J(D0, OMEGA) * d[OMEGA];
  r[PHI] = J(PHI, D0) * d[D0] + J(PHI, PHI) * d[PHI] + J(PHI, OMEGA) * d[OMEGA];
  r[OMEGA] = d[OMEGA];
  r[Z0] = J(Z0, D0) * d[D0] + J(Z0, PHI) * d[PHI] + J(Z0, OMEGA) * d[OMEGA] + d[Z0] + J(Z0, TANL) * d[TANL];
  r[TANL] = d[TANL];
  return r;
}

/// R = J C J^T for a pivot Jacobian J and a symmetric C (not R itself), using its zeros: the
/// omega and tanLambda rows are unit rows and the d0 and phi0 rows depend on d0, phi0, omega only.
inline void transportCovariance(const Mat5& J, const Mat5& C, Mat5& R) {
  // The rows of M = J C, as columns (C is symmetric): the omega and tanLambda rows are C's.
  const Vec5 rowD0 = J(D0, D0) * C.col(D0) + J(D0, PHI) * C.col(PHI) + J(D0, OMEGA) * C.col(OMEGA);
  const Vec5 rowPhi = J(PHI, D0) * C.col(D0) + J(PHI, PHI) * C.col(PHI) + J(PHI, OMEGA) * C.col(OMEGA);
  const Vec5 rowZ0 = J(Z0, D0) * C.col(D0) + J(Z0, PHI) * C.col(PHI) + J(Z0, OMEGA) * C.col(OMEGA) + C.col(Z0) +
                     J(Z0, TANL) * C.col(TANL);
  const double* rows[5] = {rowD0.data(), rowPhi.data(), &C(0, OMEGA), rowZ0.data(), &C(0, TANL)};
  // R = M J^T, symmetric: fill the lower triangle and mirror
  for (int r = 0; r < 5; ++r) {
    const double* m = rows[r];
    const double m0 = m[D0], m1 = m[PHI], m2 = m[OMEGA], m3 = m[Z0], m4 = m[TANL];
    const double v[5] = {J(D0, D0) * m0 + J(D0, PHI) * m1 + J(D0, OMEGA) * m2,
                         J(PHI, D0) * m0 + J(PHI, PHI) * m1 + J(PHI, OMEGA) * m2, m2,
                         J(Z0, D0) * m0 + J(Z0, PHI) * m1 + J(Z0, OMEGA) * m2 + m3 + J(Z0, TANL) * m4, m4};
    for (int c = 0; c <= r; ++c) R(r, c) = v[c];
  }
  for (int r = 0; r < 5; ++r)
    for (int c = r + 1; c < 5; ++c) R(r, c) = R(c, r);
}

/// J C J^T for a pivot Jacobian J and a symmetric C (see above).
inline Mat5 transportCovariance(const Mat5& J, const Mat5& C) {
  Mat5 R;
  transportCovariance(J, C, R);
  return R;
}

/// Arc length hint for the point of closest approach to `point`: the turn
/// whose perigee is nearest in z. 0 (the same turn) when a turn advances the
/// helix by less than a millimetre in z, too little to tell turns apart.
inline double turnHintByZ(const Helix& h, const Vec3& point) {
  const double omega = h.q[OMEGA], tanL = h.q[TANL];
  if (omega == 0.0 || std::fabs(kTwoPi * tanL / omega) < 1.0) return 0.0;
  return (point[2] - h.ref[2] - h.q[Z0]) / tanL;
}

}  // namespace Kalman
}  // namespace MarlinTrk

#endif
