#include "MarlinTrk/HelixFit.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace MarlinTrk {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2. * kPi;

/// Hits sharing one radius to this relative precision leave the circle without
/// a point of closest approach: the origin is its centre.
constexpr double kOneRadius = 1e-10;
/// Arc lengths spread less than this relative amount give the line fit no slope.
constexpr double kOneArcLength = 1e-12;

/// An angle in (-3 pi, 3 pi], brought into (-pi, pi] by at most one turn.
inline double wrapStep(double d) { return d > kPi ? d - kTwoPi : (d <= -kPi ? d + kTwoPi : d); }

bool finite(double v) { return std::isfinite(v); }

bool validWeight(double w) { return std::isfinite(w) && w >= 0.; }

/// The circle in the event-data convention about the origin: P0 = d0 n0 with
/// n0 = (-sin phi0, cos phi0) to the left of the direction t0 = (cos phi0, sin phi0).
struct Circle {
  double omega;
  double d0;
  double phi0;
  double cosPhi;
  double sinPhi;

  void reverse() {
    if (omega != 0.) omega = -omega;
    d0 = -d0;
    phi0 = wrapStep(phi0 + kPi);
    cosPhi = -cosPhi;
    sinPhi = -sinPhi;
  }
};

/// A hit seen from the circle's PCA: a along the direction, b to the left,
/// u = 1 + omega b and q = sqrt(omega^2 a^2 + u^2) (= |omega| times the distance
/// of the hit from the centre).
struct Local {
  double a, b, u, q;
  /// 1 / (q + u), 0 at a half turn from the PCA (where q + u = 0).
  double invQU;
  Local(const Circle& c, double x, double y) {
    const double dx = x + c.d0 * c.sinPhi;
    const double dy = y - c.d0 * c.cosPhi;
    a = dx * c.cosPhi + dy * c.sinPhi;
    b = -dx * c.sinPhi + dy * c.cosPhi;
    u = 1. + c.omega * b;
    q = std::sqrt(c.omega * c.omega * a * a + u * u);
    invQU = q + u > 0. ? 1. / (q + u) : 0.;
  }
  /// Turning angle from the PCA to the hit's closest point, atan2(omega a, u),
  /// by its half angle.
  double turn(double omega) const { return invQU > 0. ? 2. * std::atan(omega * a * invQU) : kPi; }
  /// Signed distance of the hit from the circle (the circle's d0 seen from the
  /// hit), in a form that holds down to omega = 0.
  double distance(double omega) const { return -(2. * b + omega * (a * a + b * b)) / (1. + q); }
};

/// A small per-hit buffer that lives on the stack for the usual hit counts.
class ArcLengths {
public:
  explicit ArcLengths(int n) {
    if (n > static_cast<int>(_fixed.size())) _heap.resize(n);
    _data = _heap.empty() ? _fixed.data() : _heap.data();
  }
  double& operator[](int i) { return _data[i]; }

private:
  std::array<double, 32> _fixed;
  std::vector<double> _heap;
  double* _data;
};

int fail(int code, int iopt, float* par, float* epar, float& chi2RPhi, float& chi2Z) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int k = 0; k < 5; ++k) par[k] = nan;
  if (epar != nullptr && (iopt == 1 || iopt == 2))
    for (int k = 0; k < 15; ++k) epar[k] = nan;
  chi2RPhi = std::numeric_limits<float>::infinity();
  chi2Z = std::numeric_limits<float>::infinity();
  return code;
}

/// Inverse of a symmetric 3x3 matrix m (packed m00 m10 m11 m20 m21 m22) by its
/// cofactors. False unless it is positive definite.
bool invertSymmetric3(const double m[6], double inv[6]) {
  const double c00 = m[2] * m[5] - m[4] * m[4];
  const double c10 = m[3] * m[4] - m[1] * m[5];
  const double c20 = m[1] * m[4] - m[2] * m[3];
  const double det = m[0] * c00 + m[1] * c10 + m[3] * c20;
  if (!(m[0] > 0. && m[0] * m[2] - m[1] * m[1] > 0. && det > 0.) || !finite(det)) return false;
  const double invDet = 1. / det;
  inv[0] = c00 * invDet;
  inv[1] = c10 * invDet;
  inv[2] = (m[0] * m[5] - m[3] * m[3]) * invDet;
  inv[3] = c20 * invDet;
  inv[4] = (m[1] * m[3] - m[0] * m[4]) * invDet;
  inv[5] = (m[0] * m[2] - m[1] * m[1]) * invDet;
  return true;
}

}  // namespace

int HelixFit::fastHelixFit(int nHits, const double* xh, const double* yh, const float* /*rh*/, const float* /*ph*/,
                           const double* wrh, const float* zh, const float* wzh, int iopt, float* par, float* epar,
                           float& chi2RPhi, float& chi2Z) const {
  if (par == nullptr) return BadInput;
  if (iopt < 0 || iopt > 2) return fail(BadInput, -1, par, epar, chi2RPhi, chi2Z);
  if (nHits < 3) return fail(TooFewPoints, iopt, par, epar, chi2RPhi, chi2Z);
  if (xh == nullptr || yh == nullptr || wrh == nullptr || zh == nullptr || wzh == nullptr ||
      (iopt > 0 && epar == nullptr))
    return fail(BadInput, iopt, par, epar, chi2RPhi, chi2Z);

  // One pass: input check, three hits with r-phi weight at distinct places,
  // and the weighted moments of the circle fit, taken about the first hit
  // against rounding.
  const double x0 = xh[0], y0 = yh[0], r20 = x0 * x0 + y0 * y0;
  double sw = 0., sx = 0., sy = 0., sr = 0., sxx = 0., sxy = 0., syy = 0., sxr = 0., syr = 0., srr = 0.;
  double r2max = 0.;
  int distinct = 0;
  int firstDistinct[2] = {-1, -1};
  for (int i = 0; i < nHits; ++i) {
    if (!finite(xh[i]) || !finite(yh[i]) || !finite(zh[i]) || !validWeight(wrh[i]) || !validWeight(wzh[i]))
      return fail(BadInput, iopt, par, epar, chi2RPhi, chi2Z);
    const double w = wrh[i];
    if (w == 0.) continue;
    if (distinct < 3) {
      bool isNew = true;
      for (int k = 0; k < distinct && isNew; ++k)
        isNew = !(xh[i] == xh[firstDistinct[k]] && yh[i] == yh[firstDistinct[k]]);
      if (isNew) {
        if (distinct < 2) firstDistinct[distinct] = i;
        ++distinct;
      }
    }
    const double r2 = xh[i] * xh[i] + yh[i] * yh[i];
    const double dx = xh[i] - x0, dy = yh[i] - y0, dr = r2 - r20;
    if (r2 > r2max) r2max = r2;
    sw += w;
    sx += w * dx;
    sy += w * dy;
    sr += w * dr;
    sxx += w * dx * dx;
    sxy += w * dx * dy;
    syy += w * dy * dy;
    sxr += w * dx * dr;
    syr += w * dy * dr;
    srr += w * dr * dr;
  }
  if (distinct < 3) return fail(TooFewPoints, iopt, par, epar, chi2RPhi, chi2Z);
  const double invW = 1. / sw;
  const double mx = sx * invW, my = sy * invW, mr = sr * invW;
  const double cxx = sxx * invW - mx * mx;
  const double cxy = sxy * invW - mx * my;
  const double cyy = syy * invW - my * my;
  const double cxr = sxr * invW - mx * mr;
  const double cyr = syr * invW - my * mr;
  const double crr = srr * invW - mr * mr;
  const double oneRadius = kOneRadius * r2max;
  if (!(crr > oneRadius * oneRadius)) return fail(NoCircle, iopt, par, epar, chi2RPhi, chi2Z);
  const double xm = x0 + mx, ym = y0 + my, r2m = r20 + mr;

  const double q1 = crr * cxy - cxr * cyr;
  const double q2 = crr * (cxx - cyy) - cxr * cxr + cyr * cyr;
  // phi = atan2(2 q1, q2) / 2 in (-pi/2, pi/2]: (cos phi, sin phi) is along
  // (h + q2, 2 q1), or equally along (2 q1, h - q2), h = |(2 q1, q2)|.
  double cosPhi = 1., sinPhi = 0.;
  const double h = std::sqrt(4. * q1 * q1 + q2 * q2);
  if (h > 0.) {
    double c = h + q2, s = 2. * q1;
    if (q2 < 0.) {
      c = 2. * q1;
      s = h - q2;
      if (c < 0.) {
        c = -c;
        s = -s;
      }
    }
    const double invNorm = 1. / std::sqrt(c * c + s * s);
    cosPhi = c * invNorm;
    sinPhi = s * invNorm;
  }
  const double kappa = (sinPhi * cxr - cosPhi * cyr) * (1. / crr);
  const double delta = -kappa * r2m + sinPhi * xm - cosPhi * ym;
  const double disc = 1. - 4. * delta * kappa;
  if (!(disc > 0.)) return fail(NoCircle, iopt, par, epar, chi2RPhi, chi2Z);
  const double root = std::sqrt(disc);

  // Karimaki's (rho, phi, d) put the PCA at d (sin phi, -cos phi); in the
  // event-data convention omega = rho, phi0 = phi, d0 = -d.
  Circle circle;
  circle.omega = 2. * kappa / root;
  circle.d0 = -2. * delta / (1. + root);
  circle.phi0 = 0.5 * std::atan2(2. * q1, q2);
  circle.cosPhi = cosPhi;
  circle.sinPhi = sinPhi;
  if (!finite(circle.omega) || !finite(circle.d0)) return fail(NoCircle, iopt, par, epar, chi2RPhi, chi2Z);

  // --- per hit: arc length, distance from the circle, gradient of the distance ---
  // The sense of travel comes from the hit order: when the arc lengths run
  // backwards the circle is reversed, which turns s, the distances and the
  // phi0 component of the gradients over and leaves the rest as it is.
  const double omega = circle.omega;
  const double invOmega = omega != 0. ? 1. / omega : 0.;
  const double oneMinusOmegaD0 = 1. - omega * circle.d0;
  ArcLengths s(nHits);
  double chi2r = 0.;
  double m[6] = {0., 0., 0., 0., 0., 0.};
  double previous = 0., unwrapped = 0.;
  for (int i = 0; i < nHits; ++i) {
    const Local hit(circle, xh[i], yh[i]);
    if (omega == 0.) {
      s[i] = hit.a;
    } else {
      const double turn = hit.turn(omega);
      unwrapped = (i == 0) ? turn : unwrapped + wrapStep(turn - previous);
      previous = turn;
      s[i] = unwrapped * invOmega;
    }
    const double w = wrh[i];
    if (w == 0.) continue;
    const double eps = hit.distance(omega);
    chi2r += w * eps * eps;
    if (iopt == 0) continue;
    const double invQ = 1. / hit.q;
    // gradient of the distance: (cos x, (1 - omega d0) sin x / omega, -(1 - cos x) / omega^2), x = omega s
    const double g0 = hit.u * invQ;
    const double g1 = oneMinusOmegaD0 * hit.a * invQ;
    const double g2 = hit.u >= 0. ? -hit.a * hit.a * invQ * hit.invQU : -(hit.q - hit.u) * invQ * invOmega * invOmega;
    m[0] += w * g0 * g0;
    m[1] += w * g1 * g0;
    m[2] += w * g1 * g1;
    m[3] += w * g2 * g0;
    m[4] += w * g2 * g1;
    m[5] += w * g2 * g2;
  }
  if (s[nHits - 1] < s[0]) {
    circle.reverse();
    for (int i = 0; i < nHits; ++i) s[i] = -s[i];
    m[1] = -m[1];
    m[4] = -m[4];
  }

  // --- line z = z0 + tanLambda s, moments about the first hit ---
  double tw = 0., ts = 0., tz = 0., tss = 0., tsz = 0., smax = 0.;
  const double sRef = s[0], zRef = zh[0];
  for (int i = 0; i < nHits; ++i) {
    const double w = wzh[i];
    if (w == 0.) continue;
    const double ds = s[i] - sRef, dz = zh[i] - zRef;
    if (std::fabs(s[i]) > smax) smax = std::fabs(s[i]);
    tw += w;
    ts += w * ds;
    tz += w * dz;
    tss += w * ds * ds;
    tsz += w * ds * dz;
  }
  if (!(tw > 0.)) return fail(TooFewPoints, iopt, par, epar, chi2RPhi, chi2Z);
  const double invTw = 1. / tw;
  const double ms = ts * invTw, mz = tz * invTw;
  const double vss = tss * invTw - ms * ms;
  const double oneArcLength = kOneArcLength * smax;
  if (!(vss > 0.) || !(vss > oneArcLength * oneArcLength)) return fail(TooFewPoints, iopt, par, epar, chi2RPhi, chi2Z);
  const double tanLambda = (tsz * invTw - ms * mz) / vss;
  const double sMean = sRef + ms;
  const double z0 = zRef + mz - tanLambda * sMean;
  double chi2z = 0.;
  for (int i = 0; i < nHits; ++i) {
    const double r = zh[i] - z0 - tanLambda * s[i];
    chi2z += wzh[i] * r * r;
  }

  const double d0Sign = circle.omega < 0. ? -1. : 1.;
  double cov3[6] = {0., 0., 0., 0., 0., 0.};
  if (iopt > 0 && !invertSymmetric3(m, cov3)) return fail(NoCircle, iopt, par, epar, chi2RPhi, chi2Z);

  par[0] = static_cast<float>(circle.omega);
  par[1] = static_cast<float>(tanLambda);
  par[2] = static_cast<float>(circle.phi0);
  par[3] = static_cast<float>(d0Sign * circle.d0);
  par[4] = static_cast<float>(z0);
  chi2RPhi = static_cast<float>(chi2r);
  chi2Z = static_cast<float>(chi2z);
  if (iopt == 0) return Success;

  // covariance in the order of par: 0 omega, 1 tanLambda, 2 phi0, 3 d0 sign(omega), 4 z0
  const double sLine = 1. / (tw * vss);
  double c[5][5] = {};
  c[3][3] = cov3[0];
  c[2][3] = c[3][2] = d0Sign * cov3[1];
  c[2][2] = cov3[2];
  c[0][3] = c[3][0] = d0Sign * cov3[3];
  c[0][2] = c[2][0] = cov3[4];
  c[0][0] = cov3[5];
  c[4][4] = 1. / tw + sMean * sMean * sLine;
  c[1][4] = c[4][1] = -sMean * sLine;
  c[1][1] = sLine;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j <= i; ++j) epar[i * (i + 1) / 2 + j] = (iopt == 2 || i == j) ? static_cast<float>(c[i][j]) : 0.f;
  return Success;
}

}  // namespace MarlinTrk
