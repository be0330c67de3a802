#include "KalmanUpdate.h"

#include <cmath>

#include "KalmanTolerances.h"

namespace MarlinTrk {
namespace Kalman {

namespace {

/// The update for a measurement of dimension D.
template <int D>
Step updateOf(Site& site, double maxChi2) {
  using VecD = Eigen::Matrix<double, D, 1>;
  using MatD = Eigen::Matrix<double, D, D>;
  using MatD2 = Eigen::Matrix<double, D, 2>;
  using Mat5D = Eigen::Matrix<double, 5, D>;
  const Measurement& m = *site.measurement;
  const Helix& ref = site.reference;
  const Vec3 t(site.refCos, site.refSin, ref.q[TANL]);  // the tangent at the reference point
  const double nt = site.normal.dot(t);
  if (std::fabs(nt) < kGrazingCosine * t.norm()) return Step::Grazing;
  const double sp = site.refSin, cp = site.refCos;
  const Vec3 n0(-sp, cp, 0.0);
  // Shifts of the crossing point for unit changes of d0 and z0, along the surface.
  const Vec3 dX0 = n0 - t * (site.normal.dot(n0) / nt);
  const Vec3 dX3 = Vec3(0.0, 0.0, 1.0) - t * (site.normal[2] / nt);
  // The reference crossing relative to the hit, plus what the d0 and z0 of the
  // reference itself (0 at a crossing, not always for a reference carried over) move it.
  const Vec3 offset = ref.ref - site.origin + dX0 * ref.q[D0] + dX3 * ref.q[Z0];
  const Vec2 d03(site.dPred[D0], site.dPred[Z0]);
  MatD2 H;
  VecD r;
  MatD V;
  if constexpr (D == 1) {
    H << site.u.dot(dX0), site.u.dot(dX3);
    r << -site.u.dot(offset) - H.row(0).dot(d03);
    V << m.sigma[0] * m.sigma[0];
  } else {
    H << site.u.dot(dX0), site.u.dot(dX3), site.v.dot(dX0), site.v.dot(dX3);
    r << -site.u.dot(offset) - H.row(0).dot(d03), -site.v.dot(offset) - H.row(1).dot(d03);
    if (m.kind == Measurement::Kind::SpacePoint) {
      Eigen::Matrix<double, 2, 3> A;
      A.row(0) = site.u.transpose();
      A.row(1) = site.v.transpose();
      V = A * m.cov3 * A.transpose();
      if (!(V(0, 0) > 0.0 && V(1, 1) > 0.0 && V.determinant() > kMinProjectedDeterminant * V(0, 0) * V(1, 1)))
        return Step::SingularProjection;
    } else {
      V << m.sigma[0] * m.sigma[0], 0.0, 0.0, m.sigma[1] * m.sigma[1];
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
  if (!Sinv.allFinite()) return Step::SingularResidual;
  site.chi2 = r.dot(Sinv * r);
  // The residual of the reference itself (no deviation), for the distance of the reference from the result.
  const VecD r0 = r + H * d03;
  if (m.kind == Measurement::Kind::SpacePoint)
    site.chi2AtReference = r0.dot(V.inverse() * r0);
  else  // V is diagonal
    site.chi2AtReference = (r0.array().square() / V.diagonal().array()).sum();
  if (!std::isfinite(site.chi2)) return Step::NonFiniteState;
  if (site.chi2 > maxChi2) {
    site.dFilt = site.dPred;
    site.covFilt = C;
    site.inFit = false;
    return Step::Done;
  }
  const Mat5D K = G * Sinv;
  site.dFilt = site.dPred + K * r;
  site.gainH = K * H;
  site.infoResidual = H.transpose() * (Sinv * r);
  site.infoMatrix = H.transpose() * Sinv * H;
  // Joseph form (I - KH) C (I - KH)^T + K V K^T, with H non-zero in the d0 and z0 columns only.
  const Mat5 M = C - K * G.transpose();  // (I - KH) C, as H C = G^T (C is symmetric)
  Eigen::Matrix<double, 5, 2> M03;
  M03.col(0) = M.col(D0);
  M03.col(1) = M.col(Z0);
  const Mat5 joseph = M - (M03 * H.transpose() - K * V) * K.transpose();
  site.covFilt = 0.5 * (joseph + joseph.transpose());  // its triangles differ by rounding
  site.inFit = true;
  return Step::Done;
}

}  // namespace

Step update(Site& site, double maxChi2) {
  return site.measurement->dim == 1 ? updateOf<1>(site, maxChi2) : updateOf<2>(site, maxChi2);
}

}  // namespace Kalman
}  // namespace MarlinTrk
