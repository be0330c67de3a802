#include "KalmanSmoother.h"

#include <cmath>

#include "KalmanTolerances.h"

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

/// F^T v for a pivot Jacobian F (its omega and tanLambda rows are unit rows;
/// its d0 and phi0 rows depend on d0, phi0 and omega only).
template <typename V>
Vec5 transposedTimes(const Mat5& F, const V& v) {
  Vec5 r;
  r[D0] = F(D0, D0) * v[D0] + F(PHI, D0) * v[PHI] + F(Z0, D0) * v[Z0];
  r[PHI] = F(D0, PHI) * v[D0] + F(PHI, PHI) * v[PHI] + F(Z0, PHI) * v[Z0];
  r[OMEGA] = F(D0, OMEGA) * v[D0] + F(PHI, OMEGA) * v[PHI] + v[OMEGA] + F(Z0, OMEGA) * v[Z0];
  r[Z0] = v[Z0];
  r[TANL] = F(Z0, TANL) * v[Z0] + v[TANL];
  return r;
}

/// L = F^T L F for a pivot Jacobian F and a symmetric L: N = L F column by
/// column from F's non-zero elements, then F^T N column by column into L.
void transposedSandwich(const Mat5& F, Mat5& L) {
  Mat5 N;
  N.col(D0) = F(D0, D0) * L.col(D0) + F(PHI, D0) * L.col(PHI) + F(Z0, D0) * L.col(Z0);
  N.col(PHI) = F(D0, PHI) * L.col(D0) + F(PHI, PHI) * L.col(PHI) + F(Z0, PHI) * L.col(Z0);
  N.col(OMEGA) = F(D0, OMEGA) * L.col(D0) + F(PHI, OMEGA) * L.col(PHI) + L.col(OMEGA) + F(Z0, OMEGA) * L.col(Z0);
  N.col(Z0) = L.col(Z0);
  N.col(TANL) = F(Z0, TANL) * L.col(Z0) + L.col(TANL);
  // F^T N is symmetric: one triangle, mirrored.
  for (int c = 0; c < 5; ++c) {
    const Vec5 col = transposedTimes(F, N.col(c));
    for (int r = c; r < 5; ++r) L(r, c) = L(c, r) = col[r];
  }
}

/// diag(C - C L C) and diag(R - R L R) with R = C + Q. Q has the elements
/// (phi0, phi0), (omega, omega), (omega, tanL), (tanL, tanL) only, so that
/// R L R follows from C L C with a few products:
/// (R L R)_ii = (C L C)_ii + 2 q_i^T L c_i + q_i^T L q_i.
void smoothedVariances(const Mat5& C, const Mat5& Q, const Mat5& L, Vec5& before, Vec5& after) {
  const Mat5 LC = L.lazyProduct(C);
  for (int i = 0; i < 5; ++i) before[i] = C(i, i) - C.col(i).dot(LC.col(i));
  after[D0] = before[D0];
  after[Z0] = before[Z0];
  // q_phi = Q_pp e_phi; q_omega and q_tanL lie in the (omega, tanL) plane.
  const double qpp = Q(PHI, PHI);
  after[PHI] = before[PHI] + qpp - 2.0 * qpp * LC(PHI, PHI) - qpp * qpp * L(PHI, PHI);
  for (int i : {OMEGA, TANL}) {
    const double qo = Q(OMEGA, i), qt = Q(TANL, i);
    const double qLc = qo * LC(OMEGA, i) + qt * LC(TANL, i);
    const double qLq = qo * qo * L(OMEGA, OMEGA) + 2.0 * qo * qt * L(OMEGA, TANL) + qt * qt * L(TANL, TANL);
    after[i] = before[i] + Q(i, i) - 2.0 * qLc - qLq;
  }
}

/// True when d^2 <= limit2 variance for every parameter whose smoothed
/// variance kept its digits: above kSteadyVarianceFraction of `filtered`, the
/// filter's variance it was taken from.
bool within(const Vec5& d, const Vec5& variance, const Vec5& filtered, double limit2) {
  for (int i = 0; i < 5; ++i)
    if (variance[i] > kSteadyVarianceFraction * filtered[i] && d[i] * d[i] > limit2 * variance[i]) return false;
  return true;
}

}  // namespace

Step smoothMeans(std::vector<Site>& chain, double sigmas, bool& near) {
  const double limit2 = sigmas * sigmas;
  Vec5 l = Vec5::Zero();
  Mat5 L = Mat5::Zero();
  near = true;
  const int last = static_cast<int>(chain.size()) - 1;
  for (int k = last; k >= 0; --k) {
    Site& site = chain[k];
    site.dBefore = site.dFilt - site.covFilt * l;
    site.dAfter = site.dBefore;
    if (site.hasNoise) {
      // Q l, Q having the elements (phi0, phi0), (omega, omega), (omega, tanL), (tanL, tanL) only.
      const Mat5& Q = site.noise;
      site.dAfter[PHI] -= Q(PHI, PHI) * l[PHI];
      site.dAfter[OMEGA] -= Q(OMEGA, OMEGA) * l[OMEGA] + Q(OMEGA, TANL) * l[TANL];
      site.dAfter[TANL] -= Q(TANL, OMEGA) * l[OMEGA] + Q(TANL, TANL) * l[TANL];
    }
    if (!std::isfinite(site.dBefore.sum() + site.dAfter.sum())) return Step::NonFiniteState;
    if (near) {
      static const Mat5 noNoise = Mat5::Zero();
      const Mat5& Q = site.hasNoise ? site.noise : noNoise;
      if (k == last) {  // L = 0
        site.varBefore = site.covFilt.diagonal();
        site.varAfter = site.varBefore + Q.diagonal();
      } else {
        smoothedVariances(site.covFilt, Q, L, site.varBefore, site.varAfter);
      }
      const Vec5 filtered = site.covFilt.diagonal();
      near = within(site.dBefore, site.varBefore, filtered, limit2) &&
             within(site.dAfter - site.kick, site.varAfter, filtered + Q.diagonal(), limit2);
    }
    if (k == 0) break;
    if (site.isHit() && site.inFit) {
      // I - K H differs from I in its columns d0 and z0 only: c0 = e0 - (K H)(:, d0), c3 likewise.
      const Vec5 c0 = Vec5::Unit(D0) - site.gainH.col(0), c3 = Vec5::Unit(Z0) - site.gainH.col(1);
      if (near) {
        const Vec5 Lc0 = L.col(D0) - L * site.gainH.col(0), Lc3 = L.col(Z0) - L * site.gainH.col(1);
        const double L00 = c0.dot(Lc0) + site.infoMatrix(0, 0), L03 = c0.dot(Lc3) + site.infoMatrix(0, 1),
                     L33 = c3.dot(Lc3) + site.infoMatrix(1, 1);
        for (int j : {PHI, OMEGA, TANL}) {
          L(D0, j) = L(j, D0) = Lc0[j];
          L(Z0, j) = L(j, Z0) = Lc3[j];
        }
        L(D0, D0) = L00;
        L(D0, Z0) = L(Z0, D0) = L03;
        L(Z0, Z0) = L33;
      }
      const double l0 = c0.dot(l) - site.infoResidual[0], l3 = c3.dot(l) - site.infoResidual[1];
      l[D0] = l0;
      l[Z0] = l3;
    }
    l = transposedTimes(site.jacobian, l);
    // L is needed only for the variances, which stop at the first site not near.
    if (near) transposedSandwich(site.jacobian, L);
  }
  return Step::Done;
}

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
    cur.dAfter = cur.dFilt + pivotTimes(Finv, next.dBefore - next.dPred);
    transportCovariance(Finv, next.covBefore, cur.covAfter);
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
