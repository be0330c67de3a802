// The closed-form helix fit of the fitting system: exact helices, a fixed test
// vector, degenerate input and pulls from its own covariance.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "MarlinTrk/HelixFit.h"
#include "test_helix.h"

namespace {

using testhelix::Helix;
using testhelix::kC;
using testhelix::kPi;
using testhelix::wrapPi;

/// Hit arrays in the layout of the fast fit.
struct Hits {
  std::vector<double> x, y, wr;
  std::vector<float> r, phi, z, wz;

  void add(double xi, double yi, double zi, double wri, double wzi) {
    x.push_back(xi);
    y.push_back(yi);
    r.push_back(static_cast<float>(std::hypot(xi, yi)));
    phi.push_back(static_cast<float>(std::atan2(yi, xi)));
    z.push_back(static_cast<float>(zi));
    wr.push_back(wri);
    wz.push_back(static_cast<float>(wzi));
  }
  int size() const { return static_cast<int>(x.size()); }
};

struct FitResult {
  int status;
  std::array<float, 5> par;
  std::array<float, 15> epar;
  float chi2RPhi, chi2Z;
};

constexpr int kAllHits = std::numeric_limits<int>::min();

FitResult fit(const Hits& h, int iopt = 2, int nHits = kAllHits) {
  FitResult r{};
  r.epar.fill(-7.f);
  MarlinTrk::HelixFit fitter;
  r.status =
      fitter.fastHelixFit(nHits == kAllHits ? h.size() : nHits, h.x.data(), h.y.data(), h.r.data(), h.phi.data(),
                          h.wr.data(), h.z.data(), h.wz.data(), iopt, r.par.data(), r.epar.data(), r.chi2RPhi, r.chi2Z);
  return r;
}

/// Where the hits of a helix are taken.
enum class Layout { Barrel, Disks, ArcLengths };

/// Noise-free hits on the helix. Each z is rounded to float first and the hit
/// is then put at the arc length of that z, so the float z of the fit's input
/// lies on the helix too.
Hits exactHits(const Helix& h, Layout layout, const std::vector<double>& where) {
  Hits hits;
  for (double w : where) {
    double s = layout == Layout::Barrel ? h.sAtRadius(w) : layout == Layout::Disks ? (w - h.z0) / h.tanL : w;
    if (h.tanL != 0.) {
      const double zf = static_cast<float>(h.z0 + s * h.tanL);
      s = (zf - h.z0) / h.tanL;
    }
    const auto p = h.at(s);
    hits.add(p[0], p[1], p[2], 4e4, 4e4);
  }
  return hits;
}

const std::vector<double> kBarrel = {16., 37., 58., 100., 160., 230., 300.};
const std::vector<double> kDisksForward = {220., 370., 640., 950., 1300., 1590., 1880.};
const std::vector<double> kDisksBackward = {-220., -370., -640., -950., -1300., -1590., -1880.};

struct ExactCase {
  std::string name;
  Helix helix;
  Layout layout;
  std::vector<double> where;
};

// Charges and field signs in all four combinations, d0 and phi0 of both signs,
// phi0 next to the branch cut, stiff and soft tracks, and a track that turns
// more than half a turn over its hits.
const std::vector<ExactCase> kExactCases = {
    {"positive_charge_positive_field_barrel", Helix::fromPhysics(+1, 3.5, 1.0, 0.02, 0.7, -0.03, 0.6), Layout::Barrel,
     kBarrel},
    {"negative_charge_positive_field_disks", Helix::fromPhysics(-1, 3.5, 10.0, -0.05, -2.3, 0.12, 2.0), Layout::Disks,
     kDisksForward},
    {"positive_charge_negative_field_backward_disks", Helix::fromPhysics(+1, -3.5, 0.5, 0.1, 2.8, -0.2, -3.0),
     Layout::Disks, kDisksBackward},
    {"negative_charge_negative_field_barrel", Helix::fromPhysics(-1, -3.5, 2.0, -0.3, -0.1, 1.5, 0.3), Layout::Barrel,
     kBarrel},
    {"phi0_next_to_pi", Helix::fromPhysics(+1, 3.5, 3.0, 0.04, 3.13, 0.5, -0.8), Layout::Barrel, kBarrel},
    {"phi0_next_to_minus_pi", Helix::fromPhysics(-1, 3.5, 3.0, 0.04, -3.13, 0.5, 0.8), Layout::Barrel, kBarrel},
    {"stiff_1TeV", Helix::fromPhysics(+1, 3.5, 1000.0, 0.01, 1.2, -0.4, 1.1), Layout::Barrel, kBarrel},
    {"curler_past_half_a_turn",
     Helix::fromPhysics(-1, 3.5, 0.1, 0.5, 1.0, 1.0, 0.3),
     Layout::ArcLengths,
     {20., 80., 150., 220., 290., 350., 420.}},
    {"three_hits", Helix::fromPhysics(+1, 3.5, 1.0, -0.2, 0.3, 2.0, -0.4), Layout::Barrel, {16., 37., 58.}},
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class ExactHelix : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactHelix, ParametersComeBackAndChi2IsZero) {
  const ExactCase& c = GetParam();
  const Hits hits = exactHits(c.helix, c.layout, c.where);
  const FitResult r = fit(hits);
  ASSERT_EQ(r.status, MarlinTrk::HelixFit::Success);
  const auto truth = c.helix.fastFitParameters();
  const char* names[5] = {"omega", "tanLambda", "phi0", "d0*sign(omega)", "z0"};
  // 1e-5 relative; d0 and z0 (mm) and phi0 (rad) have a floor of 1e-5 of their unit.
  const double floor[5] = {0., 0., 1e-5, 1e-5, 1e-5};
  for (int k = 0; k < 5; ++k) {
    const double diff = k == 2 ? wrapPi(r.par[k] - truth[k]) : r.par[k] - truth[k];
    EXPECT_LE(std::fabs(diff), std::max(1e-5 * std::fabs(truth[k]), floor[k]))
        << names[k] << ": fit " << r.par[k] << " truth " << truth[k];
  }
  EXPECT_LT(r.chi2RPhi, 1e-6);
  EXPECT_LT(r.chi2Z, 1e-6);
}

TEST_P(ExactHelix, ReversedHitOrderIsTheReversedTrack) {
  const ExactCase& c = GetParam();
  Hits forward = exactHits(c.helix, c.layout, c.where);
  Hits backward;
  for (int i = forward.size() - 1; i >= 0; --i)
    backward.add(forward.x[i], forward.y[i], forward.z[i], forward.wr[i], forward.wz[i]);
  const FitResult f = fit(forward), b = fit(backward);
  ASSERT_EQ(b.status, MarlinTrk::HelixFit::Success);
  const double scale = 1e-5;
  EXPECT_NEAR(b.par[0], -f.par[0], scale * std::fabs(f.par[0]));
  EXPECT_NEAR(b.par[1], -f.par[1], scale * std::fabs(f.par[1]) + 1e-9);
  EXPECT_NEAR(wrapPi(b.par[2] - f.par[2] - kPi), 0., 1e-5);
  // d0 sign(omega) is where the origin lies with respect to the circle: the
  // same for both directions of travel.
  EXPECT_NEAR(b.par[3], f.par[3], 1e-5);
  // The point of closest approach is taken on the turn nearest the first hit;
  // when the hits span more than half a turn the two directions pick turns
  // that differ by one, and z0 by one turn's rise.
  const double rise = 2 * kPi * std::fabs(f.par[1] / f.par[0]);
  const double turns = std::round((b.par[4] - f.par[4]) / rise);
  EXPECT_NEAR(b.par[4] - turns * rise, f.par[4], 1e-4);
  if (c.layout != Layout::ArcLengths) {
    EXPECT_EQ(turns, 0.);
  }
}

INSTANTIATE_TEST_SUITE_P(FastHelixFit, ExactHelix, ::testing::ValuesIn(kExactCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

// Seven hits of a 10 GeV negative track (three barrel layers, four disks),
// displaced along the circle normal by fixed offsets: the fit's outcome is
// known to all digits from an independent implementation of the same closed
// form. chi2 in r-phi here is the exact sum of squared distances, which lies a
// hair above the linearised value of that implementation (5.80727578).
TEST(FastHelixFit, FixedVector) {
  Hits hits;
  const double wBarrel = 62500., wDisk = 20408.16326530612, wzDisk = 5102.04081632653;
  hits.add(-10.684671166, -11.909547037, 32.116931449, wBarrel, wBarrel);
  hits.add(-24.640424675, -27.601647953, 74.125173022, wBarrel, wBarrel);
  hits.add(-38.54734488, -43.337060962, 116.1224402, wBarrel, wBarrel);
  hits.add(-72.816953152, -82.366903875, 220.0, wDisk, wzDisk);
  hits.add(-121.906516258, -139.069497845, 370.0, wDisk, wzDisk);
  hits.add(-209.162874212, -242.079263807, 640.0, wDisk, wzDisk);
  hits.add(-307.519845306, -361.872279685, 950.0, wDisk, wzDisk);
  const FitResult r = fit(hits);
  ASSERT_EQ(r.status, MarlinTrk::HelixFit::Success);
  EXPECT_NEAR(r.par[0], -0.00010500458155936573, 1e-6 * 1.05e-4);
  EXPECT_NEAR(r.par[1], 2.000000766590465, 1e-6);
  EXPECT_NEAR(r.par[2], -2.3000085184792614, 1e-6);
  EXPECT_NEAR(r.par[3], +0.04945375657215964, 1e-7);  // d0 = -0.0494537..., omega < 0
  // z is float in the fit's input; the other implementation had it in double.
  EXPECT_NEAR(r.par[4], 0.12116284951272005, 2e-6);
  EXPECT_NEAR(r.chi2RPhi, 5.8072758, 1e-5);
  EXPECT_NEAR(r.chi2Z, 2.0723109, 2e-3);
  // sqrt of the diagonal of the covariance: omega, tanL, phi0, d0, z0
  const double sigma[5] = {2.463e-07, 2.6083e-05, 5.7555e-05, 0.0034557, 0.0026959};
  const int diag[5] = {0, 2, 5, 9, 14};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(std::sqrt(r.epar[diag[k]]) / sigma[k], 1., 1e-4) << k;
  // correlation of d0 with phi0 and omega: the covariance of (d0, phi0, omega) is
  // [1.194188e-05, -1.564763e-07, -5.916804e-10; ., 3.312567e-09, 1.372148e-11; ., ., 6.066528e-14];
  // here d0 enters as d0 * sign(omega) = -d0.
  EXPECT_NEAR(r.epar[3 * 4 / 2 + 2] / 1.5647629531e-07, 1., 1e-4);  // (d0 sign, phi0)
  EXPECT_NEAR(r.epar[3 * 4 / 2 + 0] / 5.916804187e-10, 1., 1e-4);   // (d0 sign, omega)
  EXPECT_NEAR(r.epar[2 * 3 / 2 + 0] / 1.3721477639e-11, 1., 1e-4);  // (phi0, omega)
  EXPECT_NEAR(r.epar[4 * 5 / 2 + 1] / -4.089554753e-08, 1., 1e-3);  // (z0, tanL)
  EXPECT_EQ(r.epar[1 * 2 / 2 + 0], 0.f);                            // (tanL, omega): separate blocks
}

TEST(FastHelixFit, OptionsSelectTheErrors) {
  const Hits hits = exactHits(kExactCases[0].helix, Layout::Barrel, kBarrel);
  const FitResult full = fit(hits, 2), variances = fit(hits, 1), none = fit(hits, 0);
  for (const FitResult* r : {&full, &variances, &none}) {
    ASSERT_EQ(r->status, MarlinTrk::HelixFit::Success);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(r->par[k], full.par[k]);
    EXPECT_EQ(r->chi2RPhi, full.chi2RPhi);
    EXPECT_EQ(r->chi2Z, full.chi2Z);
  }
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j <= i; ++j) {
      const int k = i * (i + 1) / 2 + j;
      EXPECT_EQ(none.epar[k], -7.f) << "option 0 leaves the errors alone";
      EXPECT_EQ(variances.epar[k], i == j ? full.epar[k] : 0.f) << k;
      if (i == j) {
        EXPECT_GT(full.epar[k], 0.f);
      }
    }
  }
  MarlinTrk::HelixFit fitter;
  float par[5], c1, c2;
  EXPECT_EQ(fitter.fastHelixFit(hits.size(), hits.x.data(), hits.y.data(), nullptr, nullptr, hits.wr.data(),
                                hits.z.data(), hits.wz.data(), 0, par, nullptr, c1, c2),
            MarlinTrk::HelixFit::Success)
      << "option 0 needs no error array, and radius and azimuth are not read";
}

// --- degenerate input ---

struct DegenerateCase {
  std::string name;
  Hits hits;
  int iopt;
  int nHits;
  int status;
};

Hits pointsAt(const std::vector<std::array<double, 3>>& p) {
  Hits h;
  for (const auto& q : p) h.add(q[0], q[1], q[2], 1e4, 1e4);
  return h;
}

Hits goodHits() { return exactHits(kExactCases[0].helix, Layout::Barrel, {16., 37., 58., 100.}); }

Hits with(Hits h, void (*change)(Hits&)) {
  change(h);
  return h;
}

std::vector<DegenerateCase> degenerateCases() {
  using HF = MarlinTrk::HelixFit;
  std::vector<DegenerateCase> cases = {
      {"no_hits", goodHits(), 2, 0, HF::TooFewPoints},
      {"one_hit", goodHits(), 2, 1, HF::TooFewPoints},
      {"two_hits", goodHits(), 2, 2, HF::TooFewPoints},
      {"negative_count", goodHits(), 2, -5, HF::TooFewPoints},
      {"three_hits_two_at_one_place", pointsAt({{10, 1, 5}, {20, 3, 10}, {10, 1, 5}}), 2, kAllHits, HF::TooFewPoints},
      {"one_of_three_without_rphi_weight", with(goodHits(), [](Hits& h) { h.wr[1] = 0.; }), 2, 3, HF::TooFewPoints},
      {"one_hit_with_z_weight",
       with(goodHits(),
            [](Hits& h) {
              h.wz = {0.f, 0.f, 0.f, 3.f};
            }),
       2, kAllHits, HF::TooFewPoints},
      {"x_not_a_number", with(goodHits(), [](Hits& h) { h.x[2] = std::nan(""); }), 2, kAllHits, HF::BadInput},
      {"y_infinite", with(goodHits(), [](Hits& h) { h.y[0] = HUGE_VAL; }), 2, kAllHits, HF::BadInput},
      {"z_not_a_number", with(goodHits(), [](Hits& h) { h.z[3] = std::nanf(""); }), 2, kAllHits, HF::BadInput},
      {"rphi_weight_not_a_number", with(goodHits(), [](Hits& h) { h.wr[1] = std::nan(""); }), 2, kAllHits,
       HF::BadInput},
      {"rphi_weight_infinite", with(goodHits(), [](Hits& h) { h.wr[1] = HUGE_VAL; }), 2, kAllHits, HF::BadInput},
      {"z_weight_negative", with(goodHits(), [](Hits& h) { h.wz[1] = -1.f; }), 2, kAllHits, HF::BadInput},
      {"option_3", goodHits(), 3, kAllHits, HF::BadInput},
      {"option_minus_1", goodHits(), -1, kAllHits, HF::BadInput},
      // the origin is the centre of the circle: there is no point of closest approach
      {"all_at_one_radius",
       pointsAt({{50. * std::cos(0.1), 50. * std::sin(0.1), 1.},
                 {50. * std::cos(0.4), 50. * std::sin(0.4), 2.},
                 {50. * std::cos(0.9), 50. * std::sin(0.9), 3.},
                 {50. * std::cos(1.3), 50. * std::sin(1.3), 4.}}),
       2, kAllHits, HF::NoCircle},
  };
  return cases;
}

void PrintTo(const DegenerateCase& c, std::ostream* os) { *os << c.name; }

class Degenerate : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(Degenerate, DefinedCodeAndOutputs) {
  const DegenerateCase& c = GetParam();
  const FitResult r = fit(c.hits, c.iopt, c.nHits);
  EXPECT_EQ(r.status, c.status);
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(std::isnan(r.par[k])) << k;
  EXPECT_EQ(r.chi2RPhi, std::numeric_limits<float>::infinity());
  EXPECT_EQ(r.chi2Z, std::numeric_limits<float>::infinity());
  for (int k = 0; k < 15; ++k) {
    if (c.iopt == 1 || c.iopt == 2)
      EXPECT_TRUE(std::isnan(r.epar[k])) << k;
    else
      EXPECT_EQ(r.epar[k], -7.f) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(FastHelixFit, Degenerate, ::testing::ValuesIn(degenerateCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(FastHelixFit, NullArraysAreRefused) {
  const Hits h = goodHits();
  MarlinTrk::HelixFit fitter;
  float par[5], epar[15], c1, c2;
  EXPECT_EQ(fitter.fastHelixFit(h.size(), nullptr, h.y.data(), nullptr, nullptr, h.wr.data(), h.z.data(), h.wz.data(),
                                2, par, epar, c1, c2),
            MarlinTrk::HelixFit::BadInput);
  EXPECT_TRUE(std::isnan(par[0]));
  EXPECT_EQ(fitter.fastHelixFit(h.size(), h.x.data(), h.y.data(), nullptr, nullptr, h.wr.data(), h.z.data(),
                                h.wz.data(), 2, par, nullptr, c1, c2),
            MarlinTrk::HelixFit::BadInput)
      << "option 2 needs the error array";
  EXPECT_EQ(fitter.fastHelixFit(h.size(), h.x.data(), h.y.data(), nullptr, nullptr, h.wr.data(), h.z.data(),
                                h.wz.data(), 2, nullptr, epar, c1, c2),
            MarlinTrk::HelixFit::BadInput);
}

// Exactly collinear hits are a straight track: omega is 0, and with no sign to
// take d0 comes back as it is (here the line y = 5 travelled towards +x, which
// passes the origin on its right: d0 = +5).
TEST(FastHelixFit, CollinearHitsGiveAStraightTrack) {
  const FitResult r = fit(pointsAt({{10, 5, 1}, {20, 5, 2}, {30, 5, 3}, {45, 5, 4.5}}));
  ASSERT_EQ(r.status, MarlinTrk::HelixFit::Success);
  EXPECT_EQ(r.par[0], 0.f);
  EXPECT_FALSE(std::signbit(r.par[0]));
  EXPECT_NEAR(r.par[2], 0., 1e-12);
  EXPECT_NEAR(r.par[3], 5., 1e-6);
  EXPECT_NEAR(r.par[1], 0.1, 1e-6);
  EXPECT_NEAR(r.par[4], 0., 1e-6);
  EXPECT_LT(r.chi2RPhi, 1e-9);
  EXPECT_LT(r.chi2Z, 1e-6);
  for (float e : r.epar) EXPECT_TRUE(std::isfinite(e));

  // the same line travelled towards -x: the origin is now on its left
  const FitResult back = fit(pointsAt({{45, 5, 4.5}, {30, 5, 3}, {20, 5, 2}, {10, 5, 1}}));
  ASSERT_EQ(back.status, MarlinTrk::HelixFit::Success);
  EXPECT_EQ(back.par[0], 0.f);
  EXPECT_NEAR(std::fabs(back.par[2]), kPi, 1e-6);
  EXPECT_NEAR(back.par[3], -5., 1e-6);
  EXPECT_NEAR(back.par[1], -0.1, 1e-6);

  // collinear along a diagonal: omega is 0 to rounding
  const FitResult diag = fit(pointsAt({{10, 10, 1}, {20, 20, 2}, {35, 35, 3}}));
  ASSERT_EQ(diag.status, MarlinTrk::HelixFit::Success);
  EXPECT_LT(std::fabs(diag.par[0]), 1e-12);
  EXPECT_NEAR(diag.par[2], kPi / 4, 1e-6);
  EXPECT_NEAR(diag.par[3], 0., 1e-9);
}

TEST(FastHelixFit, HitsAtOneZGiveAFlatTrack) {
  Hits hits = exactHits(kExactCases[0].helix, Layout::Barrel, kBarrel);
  for (float& z : hits.z) z = 12.5f;
  const FitResult r = fit(hits);
  ASSERT_EQ(r.status, MarlinTrk::HelixFit::Success);
  EXPECT_EQ(r.par[1], 0.f);
  EXPECT_EQ(r.par[4], 12.5f);
  EXPECT_EQ(r.chi2Z, 0.f);
}

TEST(FastHelixFit, ZeroWeightsLeaveHitsOut) {
  const Hits clean = exactHits(kExactCases[0].helix, Layout::Barrel, kBarrel);
  Hits spoiled = clean;
  spoiled.x[3] += 5.;  // far off the circle, in neither fit
  spoiled.z[5] += 3.f;
  spoiled.wr[3] = 0.;
  spoiled.wz[3] = 0.f;
  spoiled.wz[5] = 0.f;
  const FitResult a = fit(clean), b = fit(spoiled);
  ASSERT_EQ(b.status, MarlinTrk::HelixFit::Success);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(b.par[k], a.par[k], 1e-6 * std::fabs(a.par[k]) + 1e-9) << k;
  EXPECT_LT(b.chi2RPhi, 1e-6);
  EXPECT_LT(b.chi2Z, 1e-6);
}

// --- pulls from the fit's own covariance ---
//
// The r-phi error is applied along the circle normal and the z error along z,
// Gaussian, with the true inverse variances as weights. These are tracks for
// which the closed form's approximations hold: they come from near the origin
// (|omega d0| <= 0.05), turn well under half a turn over the hits, and the errors
// are small against the lever arm, so the linearised covariance applies.

struct PullCase {
  std::string name;
  Helix helix;
  std::vector<double> radii;
  std::vector<double> sigmaRPhi;
  double sigmaZ;
  unsigned seed;
};

const std::vector<PullCase> kPullCases = {
    {"vertex_and_tracker_1GeV_positive",
     Helix::fromPhysics(+1, 3.5, 1.0, 0.02, 0.7, -0.03, 0.6),
     kBarrel,
     {0.005, 0.005, 0.005, 0.010, 0.010, 0.010, 0.010},
     0.02,
     101},
    {"vertex_and_tracker_10GeV_negative",
     Helix::fromPhysics(-1, 3.5, 10.0, -0.05, -2.3, 0.12, -1.5),
     kBarrel,
     {0.004, 0.004, 0.004, 0.007, 0.007, 0.007, 0.007},
     0.01,
     102},
    // a track from 24 mm off the origin, |omega d0| = 0.05
    {"displaced_0.5GeV",
     Helix::fromPhysics(+1, 3.5, 0.5, 24.0, 0.7, -0.03, 0.6),
     {40., 60., 90., 120., 160., 230., 300.},
     {0.005, 0.005, 0.005, 0.010, 0.010, 0.010, 0.010},
     0.02,
     104},
    {"vertex_only_0.5GeV_negative_field",
     Helix::fromPhysics(+1, -3.5, 0.5, 0.1, 2.8, -0.2, 0.2),
     {16., 22., 37., 39., 58., 60.},
     {0.003, 0.003, 0.004, 0.004, 0.004, 0.004},
     0.005,
     103},
};

void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

class Pulls : public ::testing::TestWithParam<PullCase> {};

TEST_P(Pulls, UnitWidthAndNoBias) {
  const PullCase& c = GetParam();
  const int nToys = 5000;
  std::mt19937_64 rng(c.seed);
  std::normal_distribution<double> gauss(0., 1.);
  const auto truth = c.helix.fastFitParameters();
  std::vector<double> arcs;
  for (double r : c.radii) arcs.push_back(c.helix.sAtRadius(r));

  double sum[5] = {}, sum2[5] = {};
  for (int t = 0; t < nToys; ++t) {
    Hits hits;
    for (std::size_t i = 0; i < arcs.size(); ++i) {
      const auto p = c.helix.at(arcs[i]);
      const auto n = c.helix.normal(arcs[i]);
      const double e = gauss(rng) * c.sigmaRPhi[i];
      hits.add(p[0] + e * n[0], p[1] + e * n[1], p[2] + gauss(rng) * c.sigmaZ, 1. / (c.sigmaRPhi[i] * c.sigmaRPhi[i]),
               1. / (c.sigmaZ * c.sigmaZ));
    }
    const FitResult r = fit(hits);
    ASSERT_EQ(r.status, MarlinTrk::HelixFit::Success);
    const int diag[5] = {0, 2, 5, 9, 14};
    for (int k = 0; k < 5; ++k) {
      const double diff = k == 2 ? wrapPi(r.par[k] - truth[k]) : r.par[k] - truth[k];
      const double pull = diff / std::sqrt(r.epar[diag[k]]);
      sum[k] += pull;
      sum2[k] += pull * pull;
    }
  }
  const char* names[5] = {"omega", "tanLambda", "phi0", "d0*sign(omega)", "z0"};
  for (int k = 0; k < 5; ++k) {
    const double mean = sum[k] / nToys;
    const double width = std::sqrt(sum2[k] / nToys - mean * mean);
    EXPECT_LT(std::fabs(mean), 0.05) << names[k];
    EXPECT_GT(width, 0.9) << names[k];
    EXPECT_LT(width, 1.1) << names[k];
    std::printf("  %-36s %-15s pull mean %+.3f width %.3f\n", c.name.c_str(), names[k], mean, width);
  }
}

INSTANTIATE_TEST_SUITE_P(FastHelixFit, Pulls, ::testing::ValuesIn(kPullCases), [](const auto& testInfo) {
  std::string n = testInfo.param.name;
  for (char& ch : n)
    if (ch == '.') ch = '_';
  return n;
});

}  // namespace
