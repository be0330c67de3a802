#include "KalmanSmoother.h"

#include <cmath>

namespace MarlinTrk {
namespace Kalman {

namespace {

void symmetrize(Mat5& m) { m = 0.5 * (m + m.transpose()).eval(); }

/// Finite deviation and covariance with positive variances.
Step healthy(const Vec5& d, const Mat5& cov) {
  if (!d.allFinite() || !cov.allFinite()) return Step::NonFiniteState;
  for (int i = 0; i < 5; ++i)
    if (!(cov(i, i) > 0.0)) return Step::NotPositive;
  return Step::Done;
}

using Mat53 = Eigen::Matrix<double, 5, 3>;

/// Solves S X = B for a symmetric 5x5 S by its Cholesky factor, for the
/// three right-hand sides B; false when S is not positive definite. Written
/// out: the library's general solver costs several times more at this size.
bool choleskySolve(const Mat5& S, const Mat53& B, Mat53& X) {
  double L[5][5] = {};
  double inverseDiagonal[5];
  for (int j = 0; j < 5; ++j) {
    double d = S(j, j);
    for (int k = 0; k < j; ++k) d -= L[j][k] * L[j][k];
    if (!(d > 0.0)) return false;
    L[j][j] = std::sqrt(d);
    inverseDiagonal[j] = 1.0 / L[j][j];
    for (int i = j + 1; i < 5; ++i) {
      double e = S(i, j);
      for (int k = 0; k < j; ++k) e -= L[i][k] * L[j][k];
      L[i][j] = e * inverseDiagonal[j];
    }
  }
  for (int c = 0; c < 3; ++c) {
    double y[5];
    for (int i = 0; i < 5; ++i) {
      double e = B(i, c);
      for (int k = 0; k < i; ++k) e -= L[i][k] * y[k];
      y[i] = e * inverseDiagonal[i];
    }
    for (int i = 4; i >= 0; --i) {
      double e = y[i];
      for (int k = i + 1; k < 5; ++k) e -= L[k][i] * X(k, c);
      X(i, c) = e * inverseDiagonal[i];
    }
  }
  return true;
}

}  // namespace

Step smooth(std::vector<Site>& chain, int position, int& smoothedFrom) {
  const int n = static_cast<int>(chain.size());
  if (position < 0 || position >= n) return Step::NonFiniteState;
  if (smoothedFrom == n) {
    Site& last = chain[n - 1];
    last.dBefore = last.dFilt;
    last.covBefore = last.covFilt;
    last.dAfter = last.dFilt;
    last.covAfter = last.covFilt + last.noise;
    smoothedFrom = n - 1;
  }
  for (int k = smoothedFrom - 1; k >= position; --k) {
    Site& cur = chain[k];
    const Site& next = chain[k + 1];
    const Pivot& t = next.transport;
    const Mat5 Finv = pivotJacobian(-t.sinX, t.cosX, -t.x, -t.s, -t.sTot, t.q[D0], next.fromD0, t.q[OMEGA], t.q[TANL]);
    cur.dAfter = cur.dFilt + Finv * (next.dBefore - next.dPred);
    cur.covAfter = transportCovariance(Finv, next.covBefore);
    if (cur.hasNoise) {
      // Q W = (W Q)^T, as W and Q are symmetric; Q has columns phi0, omega, tanLambda only,
      // so Q W has only those rows.
      Mat53 Q3, WQ;
      Q3 << cur.noise.col(PHI), cur.noise.col(OMEGA), cur.noise.col(TANL);
      if (!choleskySolve(cur.covFilt + cur.noise, Q3, WQ)) return Step::NotPositive;
      const Eigen::Matrix<double, 3, 5> QW = WQ.transpose();
      constexpr int rows[3] = {PHI, OMEGA, TANL};
      // before = after - Q W (after - filtered)
      const Eigen::Matrix<double, 3, 1> shift = QW * (cur.dAfter - cur.dFilt);
      cur.dBefore = cur.dAfter;
      for (int r = 0; r < 3; ++r) cur.dBefore[rows[r]] -= shift[r];
      // covBefore = (I - Q W) covAfter (I - Q W)^T + Q - Q W Q; (I - Q W) F^-1 is the gain A.
      Mat5 B = cur.covAfter;  // (I - Q W) covAfter
      const Eigen::Matrix<double, 3, 5> QWC = QW * cur.covAfter;
      for (int r = 0; r < 3; ++r) B.row(rows[r]) -= QWC.row(r);
      Mat5 covBefore = B;  // B (I - Q W)^T
      const Eigen::Matrix<double, 5, 3> BWQ = B * WQ;
      for (int r = 0; r < 3; ++r) covBefore.col(rows[r]) -= BWQ.col(r);
      const Eigen::Matrix<double, 3, 3> QWQ = QW * Q3;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          covBefore(rows[r], rows[c]) += cur.noise(rows[r], rows[c]) - 0.5 * (QWQ(r, c) + QWQ(c, r));
      cur.covBefore = covBefore;
      symmetrize(cur.covBefore);
    } else {
      cur.dBefore = cur.dAfter;
      cur.covBefore = cur.covAfter;
    }
    Step step = healthy(cur.dBefore, cur.covBefore);
    if (step == Step::Done) step = healthy(cur.dAfter, cur.covAfter);
    if (step != Step::Done) return step;
    smoothedFrom = k;
  }
  return Step::Done;
}

}  // namespace Kalman
}  // namespace MarlinTrk
