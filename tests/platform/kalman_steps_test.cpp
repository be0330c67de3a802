// The steps of the Kalman fitter one by one, against numbers worked out by
// hand: the measurement update (gain, filtered state and covariance, chi2
// increment, the chi2 limit, a grazing track) and the smoother (the state on
// both sides of a thin scatterer); the convergence test's smoother against the
// full one on a filtered chain.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KalmanMaterial.h"
#include "KalmanSite.h"
#include "KalmanSmoother.h"
#include "KalmanUpdate.h"

namespace {

using namespace MarlinTrk::Kalman;

void expectMatrixNear(const Mat5& actual, const Mat5& expected, double tolerance) {
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << "element " << i << ", " << j;
}

/// A measurement plane x = 0 measuring y (u) and z (v) with unit resolutions;
/// the reference helix passes through the origin along (1, 0, 1), so a
/// change of d0 moves the crossing along y and one of z0 along z: H is the
/// unit matrix on (d0, z0). The hit is at (0, 1, 2): residuals (1, 2).
class KalmanUpdateByHand : public ::testing::Test {
protected:
  void SetUp() override {
    measurement.kind = Measurement::Kind::Plane;
    measurement.dim = 2;
    measurement.sigma = Vec2(1.0, 1.0);
    measurement.origin = Vec3(0.0, 1.0, 2.0);
    site.measurement = &measurement;
    site.origin = measurement.origin;
    site.u = Vec3(0.0, 1.0, 0.0);
    site.v = Vec3(0.0, 0.0, 1.0);
    site.normal = Vec3(1.0, 0.0, 0.0);
    site.reference.q << 0.0, 0.0, 1e-3, 0.0, 1.0;
    site.reference.ref = Vec3::Zero();
    site.refSin = 0.0;
    site.refCos = 1.0;
    site.dPred.setZero();
    // Variances 4, 1, 1, 9, 1 with cov(d0, phi0) = 1 and cov(z0, tanLambda) = 2.
    site.covPred = Vec5(4.0, 1.0, 1.0, 9.0, 1.0).asDiagonal();
    site.covPred(D0, PHI) = site.covPred(PHI, D0) = 1.0;
    site.covPred(Z0, TANL) = site.covPred(TANL, Z0) = 2.0;
  }
  Measurement measurement;
  Site site;
};

TEST_F(KalmanUpdateByHand, PlanarHitGivesTheGainsOfItsResidualCovariance) {
  // S = diag(4 + 1, 9 + 1); chi2 = 1/5 + 4/10; K = (C(:, d0) / 5, C(:, z0) / 10).
  ASSERT_EQ(update(site, 1e9), Step::Done);
  EXPECT_TRUE(site.inFit);
  EXPECT_NEAR(site.chi2, 0.6, 1e-12);
  const Vec5 expected(0.8, 0.2, 0.0, 1.8, 0.4);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(site.dFilt[i], expected[i], 1e-12) << "parameter " << i;
  Mat5 cov = Mat5::Zero();
  cov(D0, D0) = 0.8;
  cov(D0, PHI) = cov(PHI, D0) = 0.2;
  cov(PHI, PHI) = 0.8;
  cov(OMEGA, OMEGA) = 1.0;
  cov(Z0, Z0) = 0.9;
  cov(Z0, TANL) = cov(TANL, Z0) = 0.2;
  cov(TANL, TANL) = 0.6;
  expectMatrixNear(site.covFilt, cov, 1e-12);
}

TEST_F(KalmanUpdateByHand, StripMeasuresItsOneDirectionOnly) {
  measurement.kind = Measurement::Kind::Strip;
  measurement.dim = 1;
  ASSERT_EQ(update(site, 1e9), Step::Done);
  EXPECT_NEAR(site.chi2, 0.2, 1e-12);
  const Vec5 expected(0.8, 0.2, 0.0, 0.0, 0.0);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(site.dFilt[i], expected[i], 1e-12) << "parameter " << i;
  EXPECT_NEAR(site.covFilt(Z0, Z0), 9.0, 1e-12);
  EXPECT_NEAR(site.covFilt(D0, D0), 0.8, 1e-12);
}

TEST_F(KalmanUpdateByHand, HitAboveTheChi2LimitLeavesThePredictionAsItIs) {
  ASSERT_EQ(update(site, 0.5), Step::Done);
  EXPECT_FALSE(site.inFit);
  EXPECT_NEAR(site.chi2, 0.6, 1e-12);
  EXPECT_EQ(site.dFilt, site.dPred);
  EXPECT_EQ(site.covFilt, site.covPred);
}

TEST_F(KalmanUpdateByHand, TrackAlongThePlaneIsRefusedWithItsReason) {
  site.normal = Vec3(0.0, 1.0, 0.0);  // the plane y = 1 contains the direction (1, 0, 1)
  site.u = Vec3(1.0, 0.0, 0.0);
  EXPECT_EQ(update(site, 1e9), Step::Grazing);
  EXPECT_STREQ(describe(Step::Grazing), "track grazes the measurement plane");
}

/// Two sites at one point (the transport between them is the identity) with a
/// scatterer after the first that adds variance 1 to phi0. The first site's
/// filtered phi0 is 0 +- 1; the second measured phi0 as 2 +- sqrt(2), so its
/// filtered phi0 is 1 +- 1. By hand, phi0 on the second site's side of the
/// scatterer: 1 +- 1; on the first's: the prior 0 +- 1 combined with 2 +- sqrt(3)
/// gives 0.5 with variance 0.75.
TEST(KalmanSmootherByHand, ThinScattererBetweenTwoSites) {
  std::vector<Site> chain(2);
  for (Site& s : chain) {
    s.dFilt.setZero();
    s.covFilt = Mat5::Identity();
    s.noise.setZero();
    s.hasNoise = false;
    s.dPred.setZero();
    s.transport = Pivot();
  }
  chain[0].noise(PHI, PHI) = 1.0;
  chain[0].hasNoise = true;
  chain[1].covPred = chain[0].covFilt + chain[0].noise;
  chain[1].dFilt[PHI] = 1.0;
  int smoothedFrom = 2;
  ASSERT_EQ(smooth(chain, 0, smoothedFrom), Step::Done);
  EXPECT_EQ(smoothedFrom, 0);
  EXPECT_NEAR(chain[0].dAfter[PHI], 1.0, 1e-12);
  EXPECT_NEAR(chain[0].covAfter(PHI, PHI), 1.0, 1e-12);
  EXPECT_NEAR(chain[0].dBefore[PHI], 0.5, 1e-12);
  EXPECT_NEAR(chain[0].covBefore(PHI, PHI), 0.75, 1e-12);
  // The other parameters see no scatterer and nothing new.
  for (int i : {D0, OMEGA, Z0, TANL}) {
    EXPECT_NEAR(chain[0].dBefore[i], 0.0, 1e-12);
    EXPECT_NEAR(chain[0].covBefore(i, i), 1.0, 1e-12);
  }
  // Without the scatterer both sides of the first site are the same state.
  chain[0].hasNoise = false;
  chain[0].noise.setZero();
  smoothedFrom = 2;
  ASSERT_EQ(smooth(chain, 0, smoothedFrom), Step::Done);
  EXPECT_EQ(chain[0].dBefore, chain[0].dAfter);
  EXPECT_EQ(chain[0].covBefore, chain[0].covAfter);
}

TEST(KalmanSmootherByHand, UnusableCovarianceStopsWithItsReason) {
  std::vector<Site> chain(2);
  for (Site& s : chain) {
    s.dFilt.setZero();
    s.covFilt = Mat5::Identity();
    s.noise.setZero();
    s.dPred.setZero();
  }
  chain[0].covFilt(PHI, PHI) = -2.0;  // with the noise: not positive definite
  chain[0].noise(PHI, PHI) = 1.0;
  chain[0].hasNoise = true;
  int smoothedFrom = 2;
  EXPECT_EQ(smooth(chain, 0, smoothedFrom), Step::NotPositive);
  EXPECT_EQ(smoothedFrom, 1);  // the last site alone is smoothed
}

/// A filtered chain of five planar sites along a helix (1 GeV-ish at 3.5 T,
/// tanLambda 0.5), each plane across the track with 1 % X0, hits 10 um
/// apart from the helix. `offset` moves the hit of the middle site along u,
/// in its resolutions. `prior` is the first site's predicted covariance.
std::vector<Site> filteredChain(std::vector<Measurement>& measurements, double offset, const Mat5& prior) {
  const int n = 5;
  const double bz = 3.5, mass = 0.105, sigma = 0.01;
  Helix track;
  track.q << 0.0, 0.3, 1e-3, 0.0, 0.5;
  measurements.assign(n, Measurement());
  std::vector<Site> chain(n);
  for (int k = 0; k < n; ++k) {
    Site& site = chain[k];
    Measurement& m = measurements[k];
    Vec3 crossing;
    const Pivot onTrack = moveAlong(track, 100.0 * (k + 1), std::sin(track.q[PHI]), std::cos(track.q[PHI]), crossing);
    site.reference = Helix{onTrack.q, crossing};
    site.refSin = onTrack.sinPhi;
    site.refCos = onTrack.cosPhi;
    site.normal = Vec3(site.refCos, site.refSin, 0.5).normalized();
    site.u = Vec3(-site.refSin, site.refCos, 0.0);
    site.v = site.normal.cross(site.u);
    const double along = (k % 2 ? 1.0 : -1.0) + (k == 2 ? offset : 0.0);
    m.kind = Measurement::Kind::Plane;
    m.dim = 2;
    m.sigma = Vec2(sigma, sigma);
    m.origin = crossing + sigma * (along * site.u + 0.5 * site.v);
    m.thickness = 0.01;
    site.measurement = &m;
    site.origin = m.origin;
    site.thickness = m.thickness;
    if (k == 0) {
      site.dPred.setZero();
      site.covPred = prior;
    } else {
      const Site& previous = chain[k - 1];
      const Pivot p = pivot(previous.reference, site.reference.ref);
      site.transport = p;
      site.fromD0 = previous.reference.q[D0];
      site.jacobian = jacobian(previous.reference, p);
      site.dPred = site.jacobian * previous.dFilt;
      site.covPred = transportCovariance(site.jacobian, previous.covFilt + previous.noise);
    }
    EXPECT_EQ(update(site, 1e9), Step::Done);
    setSiteScattering(site, bz, mass);
    EXPECT_TRUE(site.hasNoise);
  }
  return chain;
}

TEST(KalmanConvergenceSmoother, GivesTheFullSmoothersStatesAndItsVerdict) {
  // A chain whose hits lie within their errors of the reference helix, and
  // one whose middle hit is 200 resolutions off: the smoothed states then lie
  // far from the reference.
  // Each with a narrow prior and with a seed's wide one, next to which the
  // smoothed variances of the first sites lose their digits (those are not
  // compared, and the verdict must not rest on them).
  const Mat5 narrow = Vec5(1.0, 1e-2, 1e-6, 1.0, 1e-2).asDiagonal();
  const Mat5 wide = Vec5(1e6, 1e2, 1e-4, 1e6, 1e2).asDiagonal();
  for (const auto& [offset, prior] : {std::pair{0.0, narrow}, {200.0, narrow}, {0.0, wide}, {200.0, wide}}) {
    SCOPED_TRACE(offset);
    SCOPED_TRACE(prior(D0, D0));
    std::vector<Measurement> measurements;
    std::vector<Site> chain = filteredChain(measurements, offset, prior);
    std::vector<Site> full = chain;
    int smoothedFrom = static_cast<int>(full.size());
    ASSERT_EQ(smooth(full, 0, smoothedFrom), Step::Done);
    bool near = false;
    ASSERT_EQ(smoothMeans(chain, 3.0, near), Step::Done);
    bool fullNear = true;
    for (std::size_t k = 0; k < chain.size(); ++k) {
      for (int i = 0; i < 5; ++i) {
        const double before = std::sqrt(full[k].covBefore(i, i)), after = std::sqrt(full[k].covAfter(i, i));
        // The wide prior's rounding reaches the first sites' means too, far below any test of nearness.
        const double tolerance = prior(D0, D0) > 1.0 ? 1e-4 : 1e-7;
        EXPECT_NEAR(chain[k].dBefore[i], full[k].dBefore[i], tolerance * before) << "site " << k << " parameter " << i;
        EXPECT_NEAR(chain[k].dAfter[i], full[k].dAfter[i], tolerance * after) << "site " << k << " parameter " << i;
        // All variances are set when all sites are near. Where the filter's
        // variance exceeds the smoothed one a million times (next to the wide
        // prior) they are differences of nearly equal numbers: not compared.
        const bool steady = full[k].covBefore(i, i) > 1e-6 * chain[k].covFilt(i, i);
        if (offset == 0.0 && steady) {
          EXPECT_NEAR(chain[k].varBefore[i], full[k].covBefore(i, i), 1e-5 * full[k].covBefore(i, i))
              << "site " << k << " parameter " << i;
          EXPECT_NEAR(chain[k].varAfter[i], full[k].covAfter(i, i), 1e-5 * full[k].covAfter(i, i))
              << "site " << k << " parameter " << i;
        }
        fullNear =
            fullNear && std::fabs(full[k].dBefore[i]) <= 3.0 * before && std::fabs(full[k].dAfter[i]) <= 3.0 * after;
      }
    }
    EXPECT_EQ(near, offset == 0.0);
    EXPECT_EQ(near, fullNear);
  }
}

}  // namespace
