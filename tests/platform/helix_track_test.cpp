// HelixTrack: the exact helix through three points, the forwards/backwards
// flag and the move of the reference point, against the helices of the
// track-mathematics notes and against random exact helices.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "MarlinUtil/HelixTrack.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The remainder is taken to the nearest multiple of 2 pi, so the result lies within [-pi, pi] and
// two angles on either side of the cut compare as close: 3.14 - (-3.14) = 6.28 becomes about
// -0.003.
double wrap(double a) { return std::remainder(a, 2.0 * kPi); }

struct Params {
  double d0, phi0, omega, z0, tanL;
};

// The tolerance is absolute for d0, phi0 and z0 but relative for omega and tanL. With tol 1e-9 an
// omega of 0.001 must agree to 1e-12, where an absolute 1e-9 would allow an error of one part in a
// million. An expected omega or tanL of zero would therefore demand an exact match.
void expectParams(const HelixTrack& h, const Params& p, double tol, const char* what) {
  EXPECT_NEAR(h.getD0(), p.d0, tol) << what;
  EXPECT_NEAR(wrap(h.getPhi0() - p.phi0), 0.0, tol) << what;
  EXPECT_NEAR(h.getOmega(), p.omega, tol * std::fabs(p.omega)) << what;
  EXPECT_NEAR(h.getZ0(), p.z0, tol) << what;
  EXPECT_NEAR(h.getTanLambda(), p.tanL, tol * std::fabs(p.tanL)) << what;
  // The wrapped comparison above accepts phi0 on any turn, so the half-open range [-pi, pi) is
  // checked separately.
  EXPECT_GE(h.getPhi0(), -kPi) << what;
  EXPECT_LT(h.getPhi0(), kPi) << what;
}

// At the first point d0 and z0 are zero because the helix passes through it. Reversal turns phi0
// by pi and flips the signs of omega and tanL: for H1, 0.6615 - 3.1416 = -2.4801.
struct ThreePointCase {
  const char* name;
  double points[3][3];
  Params atP1, atOrigin, backwardAtP1;
};

// Plane and cylinder crossings of the four helices of the notes, with the
// helix through them at the first point, at the origin, and reversed.
const ThreePointCase kCases[] = {
    {"H1 forward disks",
     {{28.482696168858546, 23.094445599698883, 220.0},
      {48.40831924295701, 38.1919191266827, 370.0},
      {85.24567396387107, 64.03051624980326, 640.0}},
     {0.0, 0.6615213881886511, 0.001049273603, 0.0, 6.0},
     {0.02, 0.7, 0.001049273603, -0.03, 6.0},
     {0.0, -2.4800712654011416, -0.001049273603, 0.0, -6.0}},
    {"H2 barrel, 10 GeV",
     {{-10.687658457273068, -11.906886944146212, 32.11993144939789},
      {-24.63593495680208, -27.60562820883121, 74.12017302199811},
      {-38.54959411827047, -43.33507578528744, 116.12044020013836}},
     {0.0, -2.2983211658316174, -0.0001049273603, 0.0, 2.0},
     {-0.05, -2.3, -0.0001049273603, 0.12, 2.0},
     {0.0, 0.8432714877581757, 0.0001049273603, 0.0, -2.0}},
    {"H3 backward disks",
     {{-66.91220812183899, 29.649280866169413, -220.0},
      {-178.61491881437124, 113.20720035031977, -640.0},
      {-292.73871947661615, 299.0085539255655, -1300.0}},
     {0.0, 2.6462464413737337, 0.002098547206, 0.0, -3.0},
     {0.1, 2.8, 0.002098547206, -0.2, -3.0},
     {0.0, -0.49534621221605946, -0.002098547206, 0.0, 3.0}},
    {"H4 curler, 30 MeV",
     {{4.110662437182227, 15.462938088459744, 5.8193933351027995},
      {-5.013005530541345, 36.65882943508646, 12.945404385358527},
      {-35.41992566889381, -10.697142871348328, 42.947753321970424}},
     {0.0, 1.5618735787775, -0.03497578676666667, 0.0, 0.3},
     {0.5, 1.0, -0.03497578676666667, 1.0, 0.3},
     {0.0, -1.5797190748122931, 0.03497578676666667, 0.0, -0.3}},
};

TEST(HelixTrack, ThreePointsOfAnExactHelixGiveItsParametersBack) {
  for (const ThreePointCase& c : kCases) {
    HelixTrack forwards(c.points[0], c.points[1], c.points[2], 3.5, HelixTrack::forwards);
    // The reference point must be the first point itself, bit for bit, with no rounding.
    EXPECT_EQ(forwards.getRefPointX(), c.points[0][0]);
    EXPECT_EQ(forwards.getRefPointY(), c.points[0][1]);
    EXPECT_EQ(forwards.getRefPointZ(), c.points[0][2]);
    expectParams(forwards, c.atP1, 1e-9, c.name);
    // For H1 this goes back 36.67 mm of arc: phi0 becomes 0.6615 + 0.0010493 * 36.67 = 0.7 and z0
    // becomes 220 - 6 * 36.6717 = -0.03.
    forwards.moveRefPoint(0.0, 0.0, 0.0);
    expectParams(forwards, c.atOrigin, 1e-9, c.name);
    EXPECT_EQ(forwards.getRefPointX(), 0.0);

    HelixTrack backwards(c.points[0], c.points[1], c.points[2], 3.5, HelixTrack::backwards);
    expectParams(backwards, c.backwardAtP1, 1e-9, c.name);
  }
}

TEST(HelixTrack, TransverseMomentumFollowsFromCurvatureAndField) {
  const ThreePointCase& h1 = kCases[0];  // 1 GeV at 3.5 T
  HelixTrack h(h1.points[0], h1.points[1], h1.points[2], 3.5, HelixTrack::forwards);
  // pT = 2.99792458e-4 * B / |omega|, in GeV, tesla and 1/mm; here 0.001049273603 / 0.001049273603
  // = 1.
  EXPECT_NEAR(h.getPt(), 1.0, 1e-9);
}

TEST(HelixTrack, MoveRefPointMatchesTheNotesAndReturnsTheArcLength) {
  const double origin[3] = {0, 0, 0};
  // This constructor takes d0, z0, phi0, omega, tanL, whereas Params lists phi0 and omega before
  // z0.
  HelixTrack h(origin, 0.02, -0.03, 0.7, 0.001049273603, 6.0);
  const double s = h.moveRefPoint(10.0, -5.0, 2.0);
  expectParams(h, {10.275992108703308, 0.6953038635379647, 0.001049273603, 24.823643026614505, 6.0}, 1e-10,
               "pivot example");
  // The arc length ties the moved values together: phi0 = 0.7 - 0.0010493 * 4.4756 = 0.6953, and
  // z0 = -0.03 + 6 * 4.4756 - 2 = 24.8236, the 2 being the new reference z.
  EXPECT_NEAR(s, 4.475607171102418, 1e-10);
}

TEST(HelixTrack, MovingTheReferencePointThereAndBackIsTheIdentity) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 2000; ++i) {
    const double ref[3] = {100 * u(rng), 100 * u(rng), 100 * u(rng)};
    // Curvatures from 1e-7 (nearly straight) to 3e-2 per mm (30 MeV), either sign.
    const double omega = std::copysign(std::pow(10.0, -7.0 + 5.5 * (0.5 + 0.5 * u(rng))), u(rng));
    const Params p{2.0 * u(rng), kPi * u(rng), omega, 5.0 * u(rng), 3.0 * u(rng)};
    HelixTrack h(ref, p.d0, p.z0, p.phi0, p.omega, p.tanL);
    // Stay within half a turn so that the way back is on the same turn.
    const double reach = std::min(50.0, 0.3 / std::fabs(omega));
    // Reach is 50 mm for nearly straight tracks and 0.3 of the radius for curved ones, for example
    // 10 mm at omega = 0.03.
    const double s = h.moveRefPoint(ref[0] + reach * u(rng), ref[1] + reach * u(rng), ref[2] + 10 * u(rng));
    EXPECT_TRUE(std::isfinite(s));
    h.moveRefPoint(ref[0], ref[1], ref[2]);
    const double tol = 1e-9 * (1.0 + reach);
    EXPECT_NEAR(h.getD0(), p.d0, tol) << i;
    // A position error turns into an angle error through the curvature; the 1e-12 floor takes over
    // for nearly straight tracks, where that product falls below rounding.
    EXPECT_NEAR(wrap(h.getPhi0() - p.phi0), 0.0, 1e-12 + tol * std::fabs(omega)) << i;
    // Omega and tanL do not depend on the reference point, so they must come back exactly, not
    // just closely.
    EXPECT_EQ(h.getOmega(), p.omega) << i;
    EXPECT_NEAR(h.getZ0(), p.z0, tol) << i;
    EXPECT_EQ(h.getTanLambda(), p.tanL) << i;
  }
}

TEST(HelixTrack, RandomExactHelicesAreRecoveredFromThreeOfTheirPoints) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < 2000; ++i) {
    const double charge = u(rng) < 0.5 ? -1.0 : 1.0;
    const double pt = 0.1 + 20.0 * u(rng);
    const Params p{0.2 * (u(rng) - 0.5), 2 * kPi * (u(rng) - 0.5), charge * 2.99792458e-4 * 3.5 / pt,
                   0.4 * (u(rng) - 0.5), 8.0 * (u(rng) - 0.5)};
    // Gives the point at arc length s from the point of closest approach to the origin, with s
    // growing along the flight direction. It divides by omega, which stays nonzero because pt is
    // at most 20.1.
    auto at = [&](double s, double* x) {
      const double phi = p.phi0 - p.omega * s;
      x[0] = -p.d0 * std::sin(p.phi0) + (std::sin(p.phi0) - std::sin(phi)) / p.omega;
      x[1] = p.d0 * std::cos(p.phi0) - (std::cos(p.phi0) - std::cos(phi)) / p.omega;
      x[2] = p.z0 + s * p.tanL;
    };
    // Three points within the first 0.9 turn.
    const double turn = 2 * kPi / std::fabs(p.omega);
    // At pt = 0.1 a turn is about 599 mm, so s1 stays below 20 mm and s3 lies 96 to 479 mm beyond
    // it.
    const double s1 = std::min(20.0, 0.1 * turn) * u(rng),
                 s3 = s1 + std::min(1500.0, 0.8 * turn) * (0.2 + 0.8 * u(rng));
    // Keeping s2 between 20% and 80% of the span holds the three points apart and in flight order,
    // as the forwards flag needs.
    const double s2 = s1 + (s3 - s1) * (0.2 + 0.6 * u(rng));
    double x1[3], x2[3], x3[3];
    at(s1, x1);
    at(s2, x2);
    at(s3, x3);
    HelixTrack h(x1, x2, x3, 3.5, HelixTrack::forwards);
    // The fitted helix refers to x1 while p refers to the origin, so the move has to come before
    // the comparison.
    h.moveRefPoint(0.0, 0.0, 0.0);
    EXPECT_NEAR(h.getD0(), p.d0, 1e-7) << i;
    EXPECT_NEAR(wrap(h.getPhi0() - p.phi0), 0.0, 1e-9) << i;
    EXPECT_NEAR(h.getOmega(), p.omega, 1e-8 * std::fabs(p.omega)) << i;
    EXPECT_NEAR(h.getZ0(), p.z0, 1e-7) << i;
    // The added 1 keeps the tolerance usable when tanL is drawn close to zero.
    EXPECT_NEAR(h.getTanLambda(), p.tanL, 1e-9 * (1.0 + std::fabs(p.tanL))) << i;
    EXPECT_NEAR(h.getPt(), pt, 1e-8 * pt) << i;
  }
}

TEST(HelixTrack, StraightAndDegeneratePointsGiveFiniteParameters) {
  const double a[3] = {10, 0, 5}, b[3] = {20, 0, 15}, c[3] = {40, 0, 35};
  HelixTrack line(a, b, c, 3.5, HelixTrack::forwards);
  EXPECT_EQ(line.getOmega(), 0.0);
  EXPECT_NEAR(line.getPhi0(), 0.0, 1e-15);
  EXPECT_NEAR(line.getTanLambda(), 1.0, 1e-15);
  // The line runs along y = 0, so from y = 3 the signed distance is -3. Going back 10 mm from the
  // first point at slope 1 gives z0 = 5 - 10 = -5.
  line.moveRefPoint(0, 3, 0);
  EXPECT_NEAR(line.getD0(), -3.0, 1e-12);  // the origin-shifted point lies to the left of the track
  EXPECT_NEAR(line.getZ0(), -5.0, 1e-12);

  // Three equal points define no direction, so only omega has a required value; the others just
  // must not be NaN or infinite.
  HelixTrack same(a, a, a, 3.5, HelixTrack::forwards);
  for (double v : {same.getD0(), same.getPhi0(), same.getOmega(), same.getZ0(), same.getTanLambda()})
    EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(same.getOmega(), 0.0);
}

}  // namespace
