#include "KalmanSmoother.h"

#include <cmath>

namespace MarlinTrk {
namespace Kalman {

namespace {

using Mat53 = Eigen::Matrix<double, 5, 3>;

/// Solves S X = B for a symmetric 5x5 S by its factors L D L^T, for the
/// three right-hand sides B; false when S is not positive definite. Written
/// out on local arrays, with no square root and the three right-hand sides
/// side by side: the library's general solver costs several times more at
/// this size, and the smoother waits on this chain.
bool solveSymmetric(const Mat5& S, const Mat53& B, Mat53& X) {
  double L[5][5];  // unit lower triangle
  double D[5], inverseD[5];
  for (int j = 0; j < 5; ++j) {
    double LD[5];  // L[j][k] D[k]
    double d = S(j, j);
    for (int k = 0; k < j; ++k) {
      LD[k] = L[j][k] * D[k];
      d -= LD[k] * L[j][k];
    }
    if (!(d > 0.0)) return false;
    D[j] = d;
    inverseD[j] = 1.0 / d;
    for (int i = j + 1; i < 5; ++i) {
      double e = S(i, j);
      for (int k = 0; k < j; ++k) e -= L[i][k] * LD[k];
      L[i][j] = e * inverseD[j];
    }
  }
  double y[5][3];
  for (int i = 0; i < 5; ++i) {
    double e[3] = {B(i, 0), B(i, 1), B(i, 2)};
    for (int k = 0; k < i; ++k)
      for (int c = 0; c < 3; ++c) e[c] -= L[i][k] * y[k][c];
    for (int c = 0; c < 3; ++c) y[i][c] = e[c];
  }
  double x[5][3];
  for (int i = 4; i >= 0; --i) {
    double e[3] = {y[i][0] * inverseD[i], y[i][1] * inverseD[i], y[i][2] * inverseD[i]};
    for (int k = i + 1; k < 5; ++k)
      for (int c = 0; c < 3; ++c) e[c] -= L[k][i] * x[k][c];
    for (int c = 0; c < 3; ++c) x[i][c] = e[c];
  }
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < 3; ++c) X(i, c) = x[i][c];
  return true;
}

/// The noise columns phi0, omega, tanLambda of a site.
constexpr int kNoiseRows[3] = {PHI, OMEGA, TANL};

Mat53 noiseColumns(const Site& site) {
  Mat53 Q3;
  for (int c = 0; c < 3; ++c) Q3.col(c) = site.noise.col(kNoiseRows[c]);
  return Q3;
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
  // W Q of every site to be smoothed first: they do not depend on each other
  // (nor on the recursion below), so their solves overlap.
  int unusable = -1;  // the highest site whose W Q cannot be had
  for (int k = smoothedFrom - 1; k >= position; --k) {
    Site& cur = chain[k];
    if (cur.hasNoise && !solveSymmetric(cur.covFilt + cur.noise, noiseColumns(cur), cur.noiseGain)) {
      unusable = k;
      break;
    }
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
      // so Q W has only those rows: G = the rows R of Q W.
      if (k == unusable) return Step::NotPositive;
      const int* rows = kNoiseRows;
      const Mat53 Q3 = noiseColumns(cur);
      const Mat53& WQ = cur.noiseGain;
      // before = after - Q W (after - filtered)
      const Vec5 change = cur.dAfter - cur.dFilt;
      cur.dBefore = cur.dAfter;
      for (int r = 0; r < 3; ++r) cur.dBefore[rows[r]] -= WQ.col(r).dot(change);
      // covBefore = (I - Q W) C (I - Q W)^T + Q - Q W Q with C = covAfter, element by element from
      // G C (the rows R of Q W C; C G^T is its transpose, C being symmetric), G C G^T and Q W Q.
      const Mat5& C = cur.covAfter;
      double GC[3][5];
      for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 5; ++j) GC[r][j] = WQ.col(r).dot(C.col(j));
      double inner[3][3];  // G C G^T + Q - Q W Q: symmetric, one triangle computed and mirrored
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c <= r; ++c) {
          double gcg = 0.0, qwq = 0.0;
          for (int l = 0; l < 5; ++l) {
            gcg += GC[r][l] * WQ(l, c);
            qwq += WQ(l, r) * Q3(l, c);
          }
          inner[r][c] = inner[c][r] = gcg + cur.noise(rows[r], rows[c]) - qwq;
        }
      constexpr int inR[5] = {-1, 0, 1, -1, 2};  // position of a parameter in R, -1 outside
      Mat5& B = cur.covBefore;
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j <= i; ++j) {
          double v = C(i, j);
          if (inR[i] >= 0) v -= GC[inR[i]][j];
          if (inR[j] >= 0) v -= GC[inR[j]][i];
          if (inR[i] >= 0 && inR[j] >= 0) v += inner[inR[i]][inR[j]];
          B(i, j) = B(j, i) = v;
        }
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
