// The FTD and VXD helix fitters: their edge cases, the weights they give the
// hits, the sign of d0 for both charges and field signs, exact and smeared
// helices.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "EVENT/TrackState.h"
#include "IMPL/TrackImpl.h"
#include "IMPL/TrackerHitImpl.h"
#include "IMPL/TrackerHitPlaneImpl.h"
#include "Marlin/Global.h"
#include "MarlinTrk/HelixFit.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "Tools/FTDHelixFitter.h"
#include "Tools/Fitter.h"
#include "Tools/VXDHelixFitter.h"
#include "UTIL/ZUNConf.h"
#include "gear/GearMgr.h"
#include "streamlog/streamlog.h"
#include "test_helix.h"

namespace {

using testhelix::Helix;
using testhelix::kC;
using testhelix::kPi;
using testhelix::wrapPi;

/// Owns the event-data hits of one test.
class HitStore {
public:
  /// A planar pixel hit on a disk (u, v in the transverse plane).
  EVENT::TrackerHit* diskPixel(double x, double y, double z, float du, float dv, int type = 0) {
    auto hit = std::make_unique<IMPL::TrackerHitPlaneImpl>();
    const double pos[3] = {x, y, z};
    hit->setPosition(pos);
    // The two angles are the polar and azimuthal angle of the measurement direction. (pi/2, 0) is
    // the x axis and (pi/2, pi/2) the y axis, so du and dv are the errors in x and y.
    hit->setU(static_cast<float>(kPi / 2), 0.f);
    hit->setV(static_cast<float>(kPi / 2), static_cast<float>(kPi / 2));
    hit->setdU(du);
    hit->setdV(dv);
    hit->setType(type);
    // The store keeps the hit and the caller gets a plain pointer, valid as long as the store
    // lives. A test therefore declares its HitStore before the fitters and lists that use the
    // hits.
    return keep(std::move(hit));
  }
  /// A planar pixel hit on a barrel ladder: u along r-phi, v along z.
  EVENT::TrackerHit* ladderPixel(double x, double y, double z, float du, float dv, int type = 0) {
    auto hit = std::make_unique<IMPL::TrackerHitPlaneImpl>();
    const double pos[3] = {x, y, z};
    hit->setPosition(pos);
    // u is the hit's azimuth turned by 90 degrees: a hit at (10, 0) gets azimuth pi/2, so u points
    // along +y. v has polar angle 0, which is the z axis.
    hit->setU(static_cast<float>(kPi / 2), static_cast<float>(std::atan2(y, x) + kPi / 2));
    hit->setV(0.f, 0.f);
    hit->setdU(du);
    hit->setdV(dv);
    hit->setType(type);
    return keep(std::move(hit));
  }
  // A planar hit like those of ladderPixel, with the one-dimensional bit set in its type. That bit
  // makes the VXD fitter leave the hit out, however many strips a list holds.
  EVENT::TrackerHit* strip(double x, double y, double z) {
    return ladderPixel(x, y, z, 0.007f, 30.f, 1 << UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL);
  }
  /// A composite space point with a diagonal covariance (variances vxx, vyy, vzz).
  EVENT::TrackerHit* spacePoint(double x, double y, double z, float vxx, float vyy, float vzz) {
    auto hit = std::make_unique<IMPL::TrackerHitImpl>();
    const double pos[3] = {x, y, z};
    hit->setPosition(pos);
    // The six values are the lower triangle of the symmetric matrix, in the order xx, xy, yy, xz,
    // yz, zz. The variances thus sit at indices 0, 2 and 5, and the zeros are the correlations.
    const float cov[6] = {vxx, 0.f, vyy, 0.f, 0.f, vzz};
    hit->setCovMatrix(cov);
    // This bit tells the fitters that the hit is a space point. plain() builds the same class
    // without it, and such a hit is refused.
    hit->setType(1 << UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT);
    return keep(std::move(hit));
  }
  /// A hit that is neither a composite space point nor planar.
  EVENT::TrackerHit* plain(double x, double y, double z, int type = 0) {
    auto hit = std::make_unique<IMPL::TrackerHitImpl>();
    const double pos[3] = {x, y, z};
    hit->setPosition(pos);
    hit->setType(type);
    return keep(std::move(hit));
  }

private:
  // Takes over the hit and hands back its address. When the vector grows it moves the unique_ptrs
  // and not the hits, so pointers given out earlier stay valid.
  EVENT::TrackerHit* keep(std::unique_ptr<EVENT::TrackerHit> hit) {
    _hits.push_back(std::move(hit));
    return _hits.back().get();
  }
  std::vector<std::unique_ptr<EVENT::TrackerHit>> _hits;
};

using HitList = std::vector<EVENT::TrackerHit*>;

// Positions along z in mm, by distance from the origin. ftdHits and the smearing test index this
// list with the disk number, so neither may ask for more than seven disks.
const std::vector<double> kDisks = {220., 370., 640., 950., 1300., 1590., 1880.};
const std::vector<double> kVertexLayers = {16., 18., 37., 39., 58., 60.};

enum class Kind { Pixel, SpacePoint };

/// Noise-free FTD hits of a helix: pixel disks first, then space points.
HitList ftdHits(HitStore& store, const Helix& h, int nPixelDisks = 2, int nDisks = 7) {
  HitList hits;
  // The disks are put on the side the helix flies to, which keeps the arc length below positive.
  // With tanL = -2.2 and z0 = -0.4 the first disk is at z = -220 and is reached at s = (-220 +
  // 0.4) / -2.2 = 99.8 mm. tanL must not be 0.
  const double side = h.tanL > 0 ? 1. : -1.;
  for (int k = 0; k < nDisks; ++k) {
    const double z = side * kDisks[k];
    const auto p = h.at((z - h.z0) / h.tanL);
    // The zz variance of the space points can be 0 because the FTD fitter weighs z with a fixed
    // 0.1 mm error; the weight cases below check this. The VXD fitter divides by that variance, so
    // these hits do not suit it.
    hits.push_back(k < nPixelDisks ? store.diskPixel(p[0], p[1], z, 0.004f, 0.004f)
                                   : store.spacePoint(p[0], p[1], z, 5e-5f, 5e-5f, 0.f));
  }
  return hits;
}

/// Noise-free VXD hits of a helix on the six vertex layers.
HitList vxdHits(HitStore& store, const Helix& h) {
  HitList hits;
  for (double r : kVertexLayers) {
    const auto p = h.at(h.sAtFloatZ(h.sAtRadius(r)));
    hits.push_back(store.ladderPixel(p[0], p[1], p[2], 0.004f, 0.004f));
  }
  return hits;
}

// The order of the fields matters: paramsOf fills the struct by position.
struct Params {
  double omega, tanL, phi0, d0, z0;
};

// A template, since the two fitters offer the same getters. Inside this function the parameter
// name hides the class Fitter from Tools/Fitter.h.
template <class Fitter>
Params paramsOf(Fitter& f) {
  return {f.getOmega(), f.getTanLambda(), f.getPhi0(), f.getD0(), f.getZ0()};
}

// omega and tanL are compared by relative error alone, so neither may be 0 in the reference helix.
// For the others the floor decides when the value is below 1: d0 = 0.08 would allow 8e-7 but gets
// 1e-5, while z0 = 1.5 gets 1.5e-5. The phi0 difference is wrapped, so a full turn does not count
// as an error.
void expectHelix(const Params& p, const Helix& h, const std::string& what) {
  // 1e-5 relative; d0 and z0 (mm) and phi0 (rad) with a floor of 1e-5 of their unit
  EXPECT_LE(std::fabs(p.omega - h.omega), 1e-5 * std::fabs(h.omega)) << what << " omega " << p.omega;
  EXPECT_LE(std::fabs(p.tanL - h.tanL), 1e-5 * std::fabs(h.tanL)) << what << " tanL " << p.tanL;
  EXPECT_LE(std::fabs(wrapPi(p.phi0 - h.phi0)), std::max(1e-5 * std::fabs(h.phi0), 1e-5)) << what << " phi0 " << p.phi0;
  EXPECT_LE(std::fabs(p.d0 - h.d0), std::max(1e-5 * std::fabs(h.d0), 1e-5)) << what << " d0 " << p.d0;
  EXPECT_LE(std::fabs(p.z0 - h.z0), std::max(1e-5 * std::fabs(h.z0), 1e-5)) << what << " z0 " << p.z0;
}

// --- fewer than three hits ---

TEST(FTDHelixFitter, FewerThanThreeHitsAreRefused) {
  HitStore store;
  const HitList all = ftdHits(store, Helix::fromPhysics(1, 3.5, 1., 0.1, 0.3, 0.2, 1.5));
  for (int n : {0, 1, 2}) {
    // The first n hits of one good helix, so that their number is the sole reason to refuse them.
    const HitList hits(all.begin(), all.begin() + n);
    try {
      FTDHelixFitter fitter(hits);
      // Reached only when the constructor did not throw. The fit runs in the constructor, so no
      // getter call is needed to provoke the exception.
      ADD_FAILURE() << n << " hits were fitted";
    } catch (const FTDHelixFitterException& e) {
      EXPECT_EQ(std::string(e.what()),
                "FTDHelixFitterException: FTDHelixFitter::fit(): Cannot fit less with less than 3 hits. "
                "Number of hits =  " +
                    std::to_string(n) + "\n");
    }
  }
}

TEST(VXDHelixFitter, FewerThanThreeTwoDimensionalHitsAreRefused) {
  struct Case {
    int n2D, n1D;
  };
  // The message counts the two-dimensional hits alone: {2, 3} passes five hits and still has to
  // report 2.
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{2, 3}, Case{0, 4}}) {
    HitStore store;
    const HitList layers = vxdHits(store, Helix::fromPhysics(1, 3.5, 1., 0.1, 0.3, 0.2, 1.5));
    HitList hits;
    for (int i = 0; i < c.n1D; ++i) hits.push_back(store.strip(30. + i, 10., 5.));
    // The layers go in between the strips, so the outcome cannot hinge on where the strips stand.
    // For {2, 3} the list is strip, layer, layer, strip, strip.
    hits.insert(hits.begin() + c.n1D / 2, layers.begin(), layers.begin() + c.n2D);
    try {
      VXDHelixFitter fitter(hits);
      ADD_FAILURE() << c.n2D << " + " << c.n1D << " hits were fitted";
    } catch (const VXDHelixFitterException& e) {
      EXPECT_EQ(std::string(e.what()),
                "VXDHelixFitterException: VXDHelixFitter::fit(): Cannot fit less with less than 3 hits. "
                "Number of hits =  " +
                    std::to_string(c.n2D) + "\n");
    }
  }
}

// --- degrees of freedom, and strip hits left out ---

TEST(HelixFitters, DegreesOfFreedom) {
  HitStore store;
  const Helix h = Helix::fromPhysics(-1, 3.5, 2., 0.1, 0.3, 0.2, 1.5);
  const HitList disks = ftdHits(store, h);
  // Each hit gives two measurements and the helix has five parameters, so Ndf = 2n - 5: three hits
  // leave 1, four leave 3 and seven leave 9.
  for (const auto& [n, ndf] : std::vector<std::pair<int, int>>{{3, 1}, {4, 3}, {7, 9}}) {
    FTDHelixFitter fitter(HitList(disks.begin(), disks.begin() + n));
    EXPECT_EQ(fitter.getNdf(), ndf) << n << " hits";
  }
  const HitList layers = vxdHits(store, h);
  for (const auto& [n2D, n1D, ndf] :
       std::vector<std::tuple<int, int, int>>{{3, 0, 1}, {3, 2, 1}, {3, 5, 1}, {6, 0, 7}}) {
    // The i-th strip is inserted at index i, so the strips end up ahead of the layers. For {3, 2,
    // 1} the list is strip, strip, layer, layer, layer, and a fitter that merely took the first
    // hits would fail.
    HitList hits(layers.begin(), layers.begin() + n2D);
    // strips far off the helix: they would spoil the fit if they took part
    for (int i = 0; i < n1D; ++i) hits.insert(hits.begin() + i % (hits.size() + 1), store.strip(25. + 7 * i, -40., 3.));
    VXDHelixFitter fitter(hits);
    EXPECT_EQ(fitter.getNdf(), ndf) << n2D << " + " << n1D;
    VXDHelixFitter without(HitList(layers.begin(), layers.begin() + n2D));
    // Exact equality is meant: a strip that entered with even a tiny weight would change the last
    // bits.
    EXPECT_EQ(fitter.getChi2(), without.getChi2());
    EXPECT_EQ(fitter.getOmega(), without.getOmega());
  }
}

// --- hit order ---

TEST(HelixFitters, HitOrderGivenDoesNotMatter) {
  HitStore store;
  const Helix h = Helix::fromPhysics(1, 3.5, 0.8, -0.1, 2.0, 0.5, -1.2);
  HitList disks = ftdHits(store, h);
  // The same list is reordered in place between the three fits, and the getters are read after
  // that. The results must therefore be fixed at construction and not depend on the list's later
  // state.
  FTDHelixFitter sorted(disks);
  std::reverse(disks.begin(), disks.end());
  FTDHelixFitter reversed(disks);
  std::mt19937 rng(5);
  std::shuffle(disks.begin(), disks.end(), rng);
  FTDHelixFitter shuffled(disks);
  expectHelix(paramsOf(sorted), h, "FTD sorted");
  for (FTDHelixFitter* f : {&reversed, &shuffled}) {
    // Floating-point sums depend on the order of their terms, so bitwise equality needs the fitter
    // to bring the hits into one order of its own before it adds anything up.
    EXPECT_EQ(f->getOmega(), sorted.getOmega());
    EXPECT_EQ(f->getTanLambda(), sorted.getTanLambda());
    EXPECT_EQ(f->getPhi0(), sorted.getPhi0());
    EXPECT_EQ(f->getD0(), sorted.getD0());
    EXPECT_EQ(f->getZ0(), sorted.getZ0());
    EXPECT_EQ(f->getChi2(), sorted.getChi2());
  }

  HitList layers = vxdHits(store, h);
  // Unlike the disks, the layers are compared with the true helix within the tolerance of
  // expectHelix, not bit by bit with a second fit.
  VXDHelixFitter inward(HitList(layers.rbegin(), layers.rend()));
  expectHelix(paramsOf(inward), h, "VXD given inwards");
}

// --- the weights, seen through the chi2 ---
//
// With one weight for all hits in r-phi and one in z the fitted helix does not
// depend on the weights, and the chi2 is wr * S_rphi + wz * S_z, the sums of
// squared residuals taken from a fit of the same coordinates with unit weights.

struct UnitWeightSums {
  double rphi, z;
};

// Runs the fast fit directly on the hit positions with all weights 1, so the two chi2 parts it
// returns are the plain sums of squared residuals. The hits are passed in the order given, without
// sorting, so callers list them along the track.
UnitWeightSums unitWeightSums(const HitList& hits) {
  const int n = static_cast<int>(hits.size());
  std::vector<double> x(n), y(n), w(n, 1.);
  // z and its weights are floats, as the fast fit takes them, while x, y and their weights are
  // doubles. Rounding z here as well keeps the residuals comparable with those of the fitters.
  std::vector<float> z(n), wz(n, 1.f);
  for (int i = 0; i < n; ++i) {
    x[i] = hits[i]->getPosition()[0];
    y[i] = hits[i]->getPosition()[1];
    z[i] = static_cast<float>(hits[i]->getPosition()[2]);
  }
  float par[5], epar[15], c1 = 0.f, c2 = 0.f;
  MarlinTrk::HelixFit().fastHelixFit(n, x.data(), y.data(), nullptr, nullptr, w.data(), z.data(), wz.data(), 2, par,
                                     epar, c1, c2);
  return {c1, c2};
}

/// Helix hits pulled off the helix by fixed amounts in x, y and z.
std::vector<std::array<double, 3>> displacedPoints(const Helix& h, const std::vector<double>& arcs) {
  // Fixed offsets make both residual sums nonzero and the same in each run; for points exactly on
  // the helix the chi2 would be near 0 whatever the weights. There are seven rows, so at most
  // seven arc lengths may be passed.
  const double offsets[7][3] = {{4e-3, -3e-3, 0.05}, {-5e-3, 2e-3, -0.08}, {2e-3, 6e-3, 0.02}, {-3e-3, -4e-3, 0.1},
                                {6e-3, 1e-3, -0.04}, {-1e-3, -6e-3, 0.06}, {3e-3, 5e-3, -0.07}};
  std::vector<std::array<double, 3>> points;
  for (std::size_t i = 0; i < arcs.size(); ++i) {
    auto p = h.at(arcs[i]);
    for (int k = 0; k < 3; ++k) p[k] += offsets[i][k];
    points.push_back(p);
  }
  return points;
}

struct WeightCase {
  std::string name;
  Kind kind;
  // The meaning of a and b depends on kind, and c is not read for a pixel.
  float a, b, c;  // space point: variances xx, yy, zz; pixel: dU, dV
  double wrExpected, wzExpected;
};

// GoogleTest finds this overload through the type's namespace and prints the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

// The FTD and VXD suites have separate fixtures because a value list is bound to its fixture, and
// the same hit has different expected weights in the two fitters.
class FTDWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(FTDWeights, Chi2ScalesWithTheWeights) {
  const WeightCase& c = GetParam();
  HitStore store;
  const Helix h = Helix::fromPhysics(1, 3.5, 1.5, 0.05, -0.6, 0.3, 1.3);
  std::vector<double> arcs;
  for (double z : {220., 370., 640., 950., 1300.}) arcs.push_back((z - h.z0) / h.tanL);
  HitList hits;
  for (const auto& p : displacedPoints(h, arcs))
    hits.push_back(c.kind == Kind::SpacePoint ? store.spacePoint(p[0], p[1], p[2], c.a, c.b, c.c)
                                              : store.diskPixel(p[0], p[1], p[2], c.a, c.b));
  FTDHelixFitter fitter(hits);
  const UnitWeightSums sums = unitWeightSums(hits);
  // All hits of a case share one pair of weights, which is what lets the chi2 be written as this
  // sum. Mixing pixels and space points in one list would break the relation.
  const double expected = c.wrExpected * sums.rphi + c.wzExpected * sums.z;
  EXPECT_NEAR(fitter.getChi2(), expected, 1e-5 * expected);
}

// The space points give hypot(3e-5, 4e-5) = 5e-5 and so a weight of 20000. The pixel gives 2.5e-5
// + 4.9e-5 = 7.4e-5 and a weight of about 13514; with a root it would be about 116. The zz
// variance is 1e-2 in one case and 0 in the other with the same z weight, which shows that it is
// not used.
INSTANTIATE_TEST_SUITE_P(
    HelixFitters, FTDWeights,
    ::testing::Values(
        // r-phi 1/sqrt(Vxx^2 + Vyy^2); z 1/(0.1f * 0.1f) = 99.999992
        WeightCase{"space_point", Kind::SpacePoint, 3e-5f, 4e-5f, 1e-2f, 1. / 5e-5, 99.999992},
        WeightCase{"space_point_unequal", Kind::SpacePoint, 1e-4f, 1e-6f, 0.f, 1. / std::hypot(1e-4, 1e-6), 99.999992},
        // r-phi 1/(dU^2 + dV^2), without a root
        WeightCase{"pixel", Kind::Pixel, 0.005f, 0.007f, 0.f, 1. / (0.005 * 0.005 + 0.007 * 0.007), 99.999992},
        WeightCase{"pixel_strip_like", Kind::Pixel, 0.003f, 0.05f, 0.f, 1. / (0.003 * 0.003 + 0.05 * 0.05), 99.999992}),
    [](const auto& testInfo) { return testInfo.param.name; });

class VXDWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(VXDWeights, Chi2ScalesWithTheWeights) {
  const WeightCase& c = GetParam();
  HitStore store;
  const Helix h = Helix::fromPhysics(-1, 3.5, 1.5, 0.05, -0.6, 0.3, 0.4);
  std::vector<double> arcs;
  // The arc lengths follow from the layer radii, whereas the FTD case takes them from the z of the
  // disks.
  for (double r : kVertexLayers) arcs.push_back(h.sAtRadius(r));
  HitList hits;
  for (const auto& p : displacedPoints(h, arcs))
    hits.push_back(c.kind == Kind::SpacePoint ? store.spacePoint(p[0], p[1], p[2], c.a, c.b, c.c)
                                              : store.ladderPixel(p[0], p[1], p[2], c.a, c.b));
  VXDHelixFitter fitter(hits);
  const UnitWeightSums sums = unitWeightSums(hits);
  const double expected = c.wrExpected * sums.rphi + c.wzExpected * sums.z;
  EXPECT_NEAR(fitter.getChi2(), expected, 1e-5 * expected);
}

// The pixel cases keep dV far from dU in both directions. With dU = 0.01 and dV = 0.0001 the
// weight must be 1e4, while a weight taken from dV would be 1e8. For the space points the zz
// variance does count: 1 / 4e-3 = 250.
INSTANTIATE_TEST_SUITE_P(
    HelixFitters, VXDWeights,
    ::testing::Values(
        // r-phi 1/sqrt(Vxx^2 + Vyy^2); z 1/Vzz
        WeightCase{"space_point", Kind::SpacePoint, 3e-5f, 4e-5f, 1e-4f, 1. / 5e-5, 1e4},
        WeightCase{"space_point_unequal", Kind::SpacePoint, 1e-4f, 1e-6f, 4e-3f, 1. / std::hypot(1e-4, 1e-6), 250.},
        // 1/dU^2 in both, whatever dV is
        WeightCase{"pixel", Kind::Pixel, 0.004f, 0.004f, 0.f, 1. / (0.004 * 0.004), 1. / (0.004 * 0.004)},
        WeightCase{"pixel_wide_v", Kind::Pixel, 0.004f, 0.5f, 0.f, 1. / (0.004 * 0.004), 1. / (0.004 * 0.004)},
        WeightCase{"pixel_narrow_v", Kind::Pixel, 0.01f, 0.0001f, 0.f, 1e4, 1e4}),
    [](const auto& testInfo) { return testInfo.param.name; });

// --- the sign of d0 through the whole chain ---

struct ChargeCase {
  std::string name;
  // Only the sign of the product charge * bz sets the sign of omega; d0 is passed on to the helix
  // with its own sign.
  double charge, bz, d0;
};

void PrintTo(const ChargeCase& c, std::ostream* os) { *os << c.name; }

class ChargeAndField : public ::testing::TestWithParam<ChargeCase> {};

TEST_P(ChargeAndField, FittersGiveTheEventDataHelix) {
  const ChargeCase& c = GetParam();
  for (double tanL : {1.7, -2.2}) {
    HitStore store;
    const Helix h = Helix::fromPhysics(c.charge, c.bz, 1.2, c.d0, 0.9, -0.4, tanL);
    // Three pixel disks followed by four space points, so one fit uses both kinds of weight.
    const HitList disks = ftdHits(store, h, 3);
    FTDHelixFitter ftd(disks);
    expectHelix(paramsOf(ftd), h, "FTD tanL " + std::to_string(tanL));
    // A negative charge in a negative field bends like a positive one in a positive field: -1 *
    // -3.5 > 0, so omega has to be positive.
    EXPECT_EQ(ftd.getOmega() > 0, c.charge * c.bz > 0);
    EXPECT_LT(ftd.getChi2(), 1e-3);

    // The same transverse helix with half the slope for the barrel layers, 0.85 and -1.1. The
    // braces fill the fields by position: d0, phi0, omega, z0, tanL.
    const Helix hb{h.d0, h.phi0, h.omega, h.z0, 0.5 * tanL};
    VXDHelixFitter vxd(vxdHits(store, hb));
    expectHelix(paramsOf(vxd), hb, "VXD tanL " + std::to_string(hb.tanL));
    EXPECT_LT(vxd.getChi2(), 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(HelixFitters, ChargeAndField,
                         ::testing::Values(ChargeCase{"positive_charge_positive_field", +1, +3.5, 0.08},
                                           ChargeCase{"negative_charge_positive_field", -1, +3.5, 0.08},
                                           ChargeCase{"positive_charge_negative_field", +1, -3.5, 0.08},
                                           ChargeCase{"negative_charge_negative_field", -1, -3.5, 0.08},
                                           ChargeCase{"negative_charge_negative_d0", -1, +3.5, -0.3},
                                           ChargeCase{"positive_charge_negative_d0", +1, +3.5, -0.3}),
                         [](const auto& testInfo) { return testInfo.param.name; });

// Compares the fitter with the raw fast fit on the same points, to pin down that for negative
// omega the fitter hands out the fast fit's d0 with the opposite sign.
TEST(HelixFitters, NegativeOmegaFlipsTheFastFitsD0) {
  HitStore store;
  const Helix h = Helix::fromPhysics(-1, 3.5, 1.2, 0.08, 0.9, -0.4, 1.7);
  const HitList disks = ftdHits(store, h);
  FTDHelixFitter fitter(disks);
  const int n = static_cast<int>(disks.size());
  // Unit weights do here although the fitter weighs pixels and space points differently: points
  // that lie exactly on a helix give the same helix for any positive weights.
  std::vector<double> x(n), y(n), w(n, 1.);
  std::vector<float> z(n), wz(n, 1.f);
  for (int i = 0; i < n; ++i) {
    x[i] = disks[i]->getPosition()[0];
    y[i] = disks[i]->getPosition()[1];
    z[i] = static_cast<float>(disks[i]->getPosition()[2]);
  }
  float par[5], c1, c2;
  MarlinTrk::HelixFit().fastHelixFit(n, x.data(), y.data(), nullptr, nullptr, w.data(), z.data(), wz.data(), 0, par,
                                     nullptr, c1, c2);
  // The sign relation below is stated for negative omega, so the test stops here if the fit bent
  // the other way.
  ASSERT_LT(fitter.getOmega(), 0.f);
  // Both checks are needed: this one ties the fitter to the negated fast-fit value, the next one
  // shows that this is the true d0 of 0.08 and not just a consistent sign.
  EXPECT_NEAR(fitter.getD0(), -par[3], 1e-6);
  EXPECT_NEAR(fitter.getD0(), h.d0, 1e-6);
}

// A straight track: omega is exactly 0, and d0 stays as the fit gave it
// instead of becoming 0/0.
TEST(HelixFitters, StraightTrackKeepsItsD0) {
  HitStore store;
  const double zs[4] = {220., 370., 640., 950.};
  HitList disks, layers;
  for (int i = 0; i < 4; ++i) {
    // The points (10, 5), (20, 5), (30, 5), (40, 5) lie on a line parallel to x. Its closest point
    // to the origin is (0, 5), which gives phi0 = 0 and d0 = 5. z does not grow linearly along the
    // line, so tanL, z0 and chi2 are not checked.
    disks.push_back(store.diskPixel(10. + 10. * i, 5., zs[i], 0.005f, 0.005f));
    layers.push_back(store.ladderPixel(10. + 10. * i, 5., 0.25 * zs[i], 0.005f, 0.005f));
  }
  FTDHelixFitter ftd(disks);
  EXPECT_EQ(ftd.getOmega(), 0.f);
  EXPECT_NEAR(ftd.getD0(), 5., 1e-5);
  EXPECT_NEAR(ftd.getPhi0(), 0., 1e-6);
  VXDHelixFitter vxd(layers);
  EXPECT_EQ(vxd.getOmega(), 0.f);
  EXPECT_NEAR(vxd.getD0(), 5., 1e-5);
}

// --- hits that cannot be weighed ---

TEST(HelixFitters, HitWithoutResolutionIsRefused) {
  HitStore store;
  const Helix h = Helix::fromPhysics(1, 3.5, 1.2, 0.08, 0.9, -0.4, 1.7);
  // Seven pixel disks are allowed but three disks asked for, so all three hits are pixels. With
  // the plain hit there are four, enough to pass the check on the number of hits and reach the
  // weighing.
  HitList disks = ftdHits(store, h, 7, 3);
  disks.push_back(store.plain(1.5, -2.25, 1300.));
  try {
    FTDHelixFitter fitter(disks);
    ADD_FAILURE() << "a hit without dU and dV was fitted";
  } catch (const FTDHelixFitterException& e) {
    EXPECT_EQ(std::string(e.what()),
              "FTDHelixFitterException: FTDHelixFitter::fit(): the hit at (x, y, z) = (1.5, -2.25, 1300) is "
              "neither a composite space point nor a planar hit (EVENT::TrackerHitPlane), so it has no dU and "
              "dV to weight it by");
  }

  HitList layers = vxdHits(store, h);
  layers.push_back(store.plain(70., 8.5, -3.));
  try {
    VXDHelixFitter fitter(layers);
    ADD_FAILURE() << "a hit without dU was fitted";
  } catch (const VXDHelixFitterException& e) {
    EXPECT_EQ(std::string(e.what()),
              "VXDHelixFitterException: VXDHelixFitter::fit(): the hit at (x, y, z) = (70, 8.5, -3) is neither a "
              "composite space point nor a planar hit (EVENT::TrackerHitPlane), so it has no dU to weight it by");
  }
  // a one-dimensional hit of any kind is left out before it would be weighed
  layers.back() = store.plain(70., 8.5, -3., 1 << UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL);
  VXDHelixFitter fitter(layers);
  // 2 * 6 - 5 = 7: the seventh hit neither counts nor causes an exception.
  EXPECT_EQ(fitter.getNdf(), 7);
}

// A hit whose position is not finite, and a fit that gives no finite helix
// (hits all at one point, a hit without resolution), are refused with the
// fitter's exception naming the hits, never handed out as NaN parameters.
struct BadFitCase {
  const char* name;
  // The builders get the store as an argument because each case is run with a store of its own.
  // The members share their names with the free functions above, but the lambdas are written in
  // the test body, so ftdHits and vxdHits inside them call the free functions.
  std::function<HitList(HitStore&, const Helix&)> ftdHits;
  std::function<HitList(HitStore&, const Helix&)> vxdHits;
  const char* expected;  // a part of both messages
};

TEST(HelixFitters, NonFiniteHitsAndFitsAreRefusedNamingTheHits) {
  // The lambdas below capture these values by reference, which holds because they are called
  // before the test returns.
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const std::vector<BadFitCase> cases = {
      {"NaN z",
       [&](HitStore& store, const Helix& h) {
         HitList hits = ftdHits(store, h, 7, 4);
         // The good hit is replaced in the list only; the store still owns it, so nothing is freed
         // while the list is in use.
         hits[1] = store.diskPixel(hits[1]->getPosition()[0], hits[1]->getPosition()[1], nan, 0.004f, 0.004f);
         return hits;
       },
       [&](HitStore& store, const Helix& h) {
         HitList hits = vxdHits(store, h);
         hits[1] = store.spacePoint(hits[1]->getPosition()[0], hits[1]->getPosition()[1], nan, 1e-5f, 1e-5f, 1e-4f);
         return hits;
       },
       "has a position that is not finite"},
      {"infinite x",
       [&](HitStore& store, const Helix& h) {
         HitList hits = ftdHits(store, h, 7, 4);
         // The two fits differ in z, so the expected text stops after y.
         hits[2] = store.diskPixel(inf, 1., hits[2]->getPosition()[2], 0.004f, 0.004f);
         return hits;
       },
       [&](HitStore& store, const Helix& h) {
         HitList hits = vxdHits(store, h);
         hits[2] = store.ladderPixel(inf, 1., 2., 0.004f, 0.004f);
         return hits;
       },
       "(x, y, z) = (inf, 1, "},
      {"all hits at one point",
       [&](HitStore& store, const Helix&) {
         HitList hits;
         // Four hits pass the check on the number of hits and each has a finite position and
         // weight, so the failure can show only in the result of the fit.
         for (int i = 0; i < 4; ++i) hits.push_back(store.diskPixel(30., 40., 500., 0.004f, 0.004f));
         return hits;
       },
       [&](HitStore& store, const Helix&) {
         HitList hits;
         for (int i = 0; i < 4; ++i) hits.push_back(store.ladderPixel(30., 40., 5., 0.004f, 0.004f));
         return hits;
       },
       "found no finite helix through the 4 hits from (30, 40, "},
      {"a hit without resolution",
       [&](HitStore& store, const Helix& h) {
         HitList hits = ftdHits(store, h, 7, 4);
         // With dU and dV both 0 the weight is 1 / 0, which is infinite. The position is finite,
         // so the refusal has to come from the helix. The expected text stops before the number of
         // hits, which is 4 for the FTD and 6 for the VXD.
         hits[2] =
             store.diskPixel(hits[2]->getPosition()[0], hits[2]->getPosition()[1], hits[2]->getPosition()[2], 0.f, 0.f);
         return hits;
       },
       [&](HitStore& store, const Helix& h) {
         HitList hits = vxdHits(store, h);
         hits[2] = store.ladderPixel(hits[2]->getPosition()[0], hits[2]->getPosition()[1], hits[2]->getPosition()[2],
                                     0.f, 0.f);
         return hits;
       },
       "found no finite helix through the "},
  };
  const Helix h = Helix::fromPhysics(1, 3.5, 1.2, 0.08, 0.9, -0.4, 1.7);
  for (const BadFitCase& c : cases) {
    SCOPED_TRACE(c.name);
    HitStore store;
    try {
      // The list is a temporary that is gone once the constructor returns; getOmega afterwards
      // reads a stored result.
      FTDHelixFitter fitter(c.ftdHits(store, h));
      ADD_FAILURE() << "fitted, omega = " << fitter.getOmega();
    } catch (const FTDHelixFitterException& e) {
      // The start of the message differs between the fitters and is checked apart from the shared
      // part that names the hits.
      EXPECT_THAT(e.what(), ::testing::StartsWith("FTDHelixFitterException: FTDHelixFitter::fit(): "));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.expected));
    }
    try {
      VXDHelixFitter fitter(c.vxdHits(store, h));
      ADD_FAILURE() << "fitted, omega = " << fitter.getOmega();
    } catch (const VXDHelixFitterException& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("VXDHelixFitterException: VXDHelixFitter::fit(): "));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.expected));
    }
  }
}

// --- both constructors, and the debug lines ---

TEST(HelixFitters, TrackAndHitListGiveTheSameFit) {
  HitStore store;
  const Helix h = Helix::fromPhysics(1, 3.5, 0.7, 0.2, -1.9, 0.4, 0.9);
  const HitList disks = ftdHits(store, h);
  const HitList layers = vxdHits(store, h);
  IMPL::TrackImpl ftdTrack, vxdTrack;
  // The hits are added outermost first, so equality with the fit of the list also needs the
  // track's hits to be put in order.
  for (auto it = disks.rbegin(); it != disks.rend(); ++it) ftdTrack.addHit(*it);
  for (auto* hit : layers) vxdTrack.addHit(hit);
  FTDHelixFitter a(&ftdTrack), b(disks);
  VXDHelixFitter c(&vxdTrack), d(layers);
  EXPECT_EQ(a.getChi2(), b.getChi2());
  EXPECT_EQ(a.getD0(), b.getD0());
  EXPECT_EQ(c.getChi2(), d.getChi2());
  EXPECT_EQ(c.getZ0(), d.getZ0());
  expectHelix(paramsOf(a), h, "FTD from a track");
  expectHelix(paramsOf(c), h, "VXD from a track");
}

TEST(HelixFitters, DebugLines) {
  HitStore store;
  const Helix h = Helix::fromPhysics(1, 3.5, 0.7, 0.2, -1.9, 0.4, 0.9);
  std::vector<double> arcs;
  // Three hits are the fewest that can be fitted and keep the expected text short. A space point
  // between two pixels takes the VXD fitter through both of its ways to weigh a hit.
  for (double r : {16., 37., 58.}) arcs.push_back(h.sAtRadius(r));
  const auto p = displacedPoints(h, arcs);
  HitList hits = {store.ladderPixel(p[0][0], p[0][1], p[0][2], 0.004f, 0.008f),
                  store.spacePoint(p[1][0], p[1][1], p[1][2], 3e-5f, 4e-5f, 1e-4f),
                  store.ladderPixel(p[2][0], p[2][1], p[2][2], 0.004f, 0.008f)};
  std::ostringstream log;
  // Log output goes to this stream as long as redirect is in scope. The levels in the blocks below
  // are scoped too, so each block starts from the level set outside.
  streamlog::ScopedStream redirect(log);
  {
    streamlog::ScopedLevel level(streamlog::Level::MESSAGE);
    FTDHelixFitter ftd(hits);
    VXDHelixFitter vxd(hits);
    EXPECT_EQ(log.str(), "") << "nothing below MESSAGE is written";
  }
  {
    streamlog::ScopedLevel level(streamlog::Level::DEBUG1);
    FTDHelixFitter ftd(hits);
    std::ostringstream expected;
    // The line is checked against the whole log, so at this level the FTD fitter may write nothing
    // else. The log is empty beforehand, as the first block has just checked.
    expected << "[ DEBUG1 ] chi2 = " << static_cast<float>(ftd.getChi2()) << ", Ndf = 1\n";
    EXPECT_EQ(log.str(), expected.str());
  }
  // The log is emptied so that the text of the VXD fitter starts at position 0, where it is
  // compared below.
  log.str("");
  {
    streamlog::ScopedLevel level(streamlog::Level::DEBUG4);
    VXDHelixFitter vxd(hits);
    const float r0 = static_cast<float>(std::hypot(p[0][0], p[0][1]));
    const float r1 = static_cast<float>(std::hypot(p[1][0], p[1][1]));
    // The product is formed in float and widened afterwards, so the printed digits agree with the
    // fitter's own arithmetic. Its value is about 1 / 1.6e-5 = 62500.
    const double wPixel = 1. / static_cast<double>(0.004f * 0.004f);
    std::ostringstream expected;
    expected << "[ DEBUG4 ]  2D hit radius: " << r0 << "\n"
             << "[ DEBUG4 ] 2D pixel TRACKERHITPLANE:: hit's radius " << r0 << " R-phi uncertainty " << wPixel
             << " Z uncertainty " << static_cast<float>(wPixel) << " dU " << 0.004f << " dV " << 0.008f << " 1/du^2 "
             << 1.f / (0.004f * 0.004f) << " 1/dv^2 " << 1.f / (0.008f * 0.008f) << "\n"
             << "[ DEBUG4 ]  COMPOSITE SPACEPOINT radius: " << r1 << "\n"
             << "[ DEBUG4 ]  SPACEPOINT:: hit's radius " << r1 << " R-phi uncertainty "
             << 1. / std::sqrt(static_cast<double>(3e-5f * 3e-5f + 4e-5f * 4e-5f)) << " Z uncertainty " << 1.f / 1e-4f
             << " res RPhi " << std::sqrt(static_cast<double>(3e-5f * 3e-5f + 4e-5f * 4e-5f)) << " res Z " << 1e-4f
             << "\n";
    const std::string text = log.str();
    // The expected text covers the first two hits, one of each kind; the rest of the log is
    // checked only by the pieces and the line count below.
    EXPECT_EQ(text.substr(0, expected.str().size()), expected.str());
    EXPECT_NE(text.find("[ DEBUG4 ] chi2 rphi = "), std::string::npos);
    EXPECT_NE(text.find(", Ndf = 1\n"), std::string::npos);
    // Two lines for each of the three hits, one with the radius and one with the weights, and one
    // closing line with the chi2: 3 * 2 + 1 = 7.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
  }
}

// --- smeared hits: the parameters come out unbiased ---
//
// The hits are smeared by their own resolutions (pixel disks isotropically in
// x and y, space points by their covariance, barrel pixels along r-phi and z),
// and the fitters weigh them their own way.

struct SmearCase {
  std::string name;
  // Chooses both the hits that are made and the fitter that gets them.
  bool ftd;
  Helix helix;
};

void PrintTo(const SmearCase& c, std::ostream* os) { *os << c.name; }

class Smeared : public ::testing::TestWithParam<SmearCase> {};

TEST_P(Smeared, ParametersAreUnbiased) {
  const SmearCase& c = GetParam();
  // The standard error of the mean is rms / sqrt(4000), about 0.016 rms. With 1000 toys it would
  // be 0.032 rms, and the limit of 0.1 rms below would be just three standard errors away.
  const int nToys = 4000;
  // The fixed seed gives the same toys in each run of one build, so the test does not fail now and
  // then by chance.
  std::mt19937_64 rng(777);
  std::normal_distribution<double> gauss(0., 1.);
  const Helix& h = c.helix;
  const double sigPixel = 0.004, sigSpacePoint = 0.007;
  double sum[5] = {}, sum2[5] = {};
  for (int t = 0; t < nToys; ++t) {
    HitStore store;
    HitList hits;
    if (c.ftd) {
      for (int k = 0; k < 7; ++k) {
        const double z = (h.tanL > 0 ? 1. : -1.) * kDisks[k];
        const auto p = h.at((z - h.z0) / h.tanL);
        // The split is that of ftdHits, two pixel disks and then space points. The hits are made
        // here because the noise has to be added to x and y before they are stored.
        const double sig = k < 2 ? sigPixel : sigSpacePoint;
        const double x = p[0] + sig * gauss(rng), y = p[1] + sig * gauss(rng);
        // A space point takes variances, not errors: 0.007 becomes 4.9e-5.
        const float v = static_cast<float>(sig * sig);
        hits.push_back(k < 2 ? store.diskPixel(x, y, z, static_cast<float>(sig), static_cast<float>(sig))
                             : store.spacePoint(x, y, z, v, v, 0.f));
      }
    } else {
      for (double r : kVertexLayers) {
        const auto p = h.at(h.sAtRadius(r));
        const double phi = std::atan2(p[1], p[0]);
        // The shift along r-phi is drawn in a statement of its own. It is used twice in the call
        // below, and the order in which arguments are evaluated is not fixed, so two draws there
        // could swap.
        const double e = sigPixel * gauss(rng);
        // (-sin(phi), cos(phi)) is the unit vector along r-phi. At phi = 0 the shift changes y
        // alone, so the hit stays on its ladder's plane.
        hits.push_back(store.ladderPixel(p[0] - e * std::sin(phi), p[1] + e * std::cos(phi),
                                         p[2] + sigPixel * gauss(rng), static_cast<float>(sigPixel),
                                         static_cast<float>(sigPixel)));
      }
    }
    Params fit{};
    if (c.ftd) {
      FTDHelixFitter f(hits);
      fit = paramsOf(f);
    } else {
      VXDHelixFitter f(hits);
      fit = paramsOf(f);
    }
    // The order must match names below. phi0 is wrapped, since a fit near the end of the range may
    // come out a full turn away, and a single jump of 2 pi would swamp the mean.
    const double diff[5] = {fit.omega - h.omega, fit.tanL - h.tanL, wrapPi(fit.phi0 - h.phi0), fit.d0 - h.d0,
                            fit.z0 - h.z0};
    for (int k = 0; k < 5; ++k) {
      sum[k] += diff[k];
      sum2[k] += diff[k] * diff[k];
    }
  }
  const char* names[5] = {"omega", "tanLambda", "phi0", "d0", "z0"};
  for (int k = 0; k < 5; ++k) {
    const double mean = sum[k] / nToys;
    // The spread about the mean, so a bias does not widen the limit it is tested against.
    const double rms = std::sqrt(sum2[k] / nToys - mean * mean);
    // a bias of a tenth of the resolution is six standard errors of the mean here
    EXPECT_LT(std::fabs(mean), 0.1 * rms) << names[k] << " mean " << mean << " rms " << rms;
  }
}

INSTANTIATE_TEST_SUITE_P(
    HelixFitters, Smeared,
    ::testing::Values(
        SmearCase{"FTD_forward_positive", true, Helix::fromPhysics(+1, 3.5, 2.0, 0.03, 0.4, 0.1, 2.5)},
        SmearCase{"FTD_backward_negative", true, Helix::fromPhysics(-1, 3.5, 5.0, -0.05, -2.6, -0.2, -1.8)},
        SmearCase{"VXD_positive_negative_field", false, Helix::fromPhysics(+1, -3.5, 1.0, 0.02, 1.1, 0.3, 0.5)},
        SmearCase{"VXD_negative", false, Helix::fromPhysics(-1, 3.5, 3.0, -0.04, -0.7, -0.5, -0.9)}),
    [](const auto& testInfo) { return testInfo.param.name; });

// --- momentum resolution beside the Kalman fit on the same hits ---
//
// Simulated single tracks in the toy detector's FTD (7 pixel disks, polar
// angles 9 to 16 degrees, at least 4 hits) and VXD (6 layers, 60 to 120
// degrees), with and without the layers' material. sigma(pT)/pT is taken as
// the rms of omega_fit / omega_true - 1 (to first order the same, and free of
// the tail of 1/omega where omega is poorly measured), for the helix fitter and
// for the Kalman fit of the same hits (its state at the IP). The table is printed; the test asks
// only that the helix fitters stay within a small factor of the Kalman fit
// where there is no scattering for the Kalman fit to know better about.

class GlobalGeometry {
public:
  // Installs a geometry as the global one for the lifetime of this object. Declare it after the
  // GearMgr it points to: locals are destroyed in reverse order, so the old pointer is back before
  // that manager is gone.
  explicit GlobalGeometry(gear::GearMgr* gear) : _previous(marlin::Global::GEAR) { marlin::Global::GEAR = gear; }
  ~GlobalGeometry() { marlin::Global::GEAR = _previous; }
  // A copy would put the old pointer back a second time, possibly over a geometry set in the
  // meantime.
  GlobalGeometry(const GlobalGeometry&) = delete;
  GlobalGeometry& operator=(const GlobalGeometry&) = delete;

private:
  gear::GearMgr* _previous;
};

// The spread about the mean, so an offset common to all values does not count. An empty vector
// would give 0 / 0, which is why the caller checks kalmanDev first.
double rmsOf(const std::vector<double>& v) {
  double sum = 0., sum2 = 0.;
  for (double x : v) {
    sum += x;
    sum2 += x * x;
  }
  const double mean = sum / double(v.size());
  return std::sqrt(sum2 / double(v.size()) - mean * mean);
}

TEST(HelixFitters, MomentumResolutionBesideTheKalmanFit) {
#ifdef __SANITIZE_ADDRESS__
  // The macro is set when the build uses AddressSanitizer. For a normal distribution the relative
  // error of an rms is about 1 / sqrt(2n): 10 % with 50 tracks and 3.5 % with 400, both small
  // beside the factor of 3 asked for below.
  const int nTracks = 50;
#else
  const int nTracks = 400;
#endif
  const double pts[4] = {1., 3., 10., 30.};
  std::printf("  sigma(pT)/pT          pT/GeV    helix fitter   Kalman fit   (tracks, Kalman failures)\n");
  for (bool material : {false, true}) {
    for (int subdetector : {UTIL::ZUNDetID::FTD, UTIL::ZUNDetID::VXD}) {
      const bool ftd = subdetector == UTIL::ZUNDetID::FTD;
      OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector().onlySubdetector(subdetector);
      if (!material) detector = detector.withoutMaterial();
      gear::GearMgr gearMgr;
      detector.applyTo(gearMgr);
      GlobalGeometry global(&gearMgr);
      MarlinTrk::MarlinKalTest kalman(gearMgr);
      for (double pt : pts) {
        // The seed depends on pt alone, 1003 for pt = 3, so the runs with and without material
        // start from the same random state.
        OrvexSim::Simulator simulator(detector, OrvexSim::SimOptions{}, 1000 + static_cast<int>(pt));
        OrvexSim::ParticleGun gun;
        gun.momentumMin = gun.momentumMax = pt;
        gun.thetaMin = (ftd ? 9. : 60.) * kPi / 180.;
        gun.thetaMax = (ftd ? 16. : 120.) * kPi / 180.;
        gun.bothHemispheres = ftd;
        std::vector<double> helixDev, kalmanDev;
        int kalmanFailures = 0;
        // Counts accepted tracks, not events. The loop ends only when enough particles have left
        // the required number of hits, so the gun's angles must fit the detector being tested.
        while (static_cast<int>(helixDev.size()) < nTracks) {
          const OrvexSim::Event event = simulator.simulate(gun);
          const OrvexSim::SimParticle& particle = event.particles()[0];
          if (particle.hits.size() < (ftd ? 4u : 6u)) continue;
          const double omegaTrue = particle.helix.omega;
          double omegaHelix = 0.;
          if (ftd) {
            FTDHelixFitter f(particle.hits);
            omegaHelix = f.getOmega();
          } else {
            VXDHelixFitter f(particle.hits);
            omegaHelix = f.getOmega();
          }
          // Stored before the Kalman fit is tried, so a failure there does not remove the track
          // from the helix sample. A fit with omega 2 % too large enters as 0.02.
          helixDev.push_back(omegaHelix / omegaTrue - 1.);
          try {
            IMPL::TrackImpl track;
            for (EVENT::TrackerHit* hit : particle.hits) track.addHit(hit);
            std::unique_ptr<Fitter> fitter =
                ftd ? std::make_unique<Fitter>(&track, &kalman) : std::make_unique<Fitter>(&track, &kalman, 1);
            const double omegaKalman = fitter->getTrackState(EVENT::TrackState::AtIP)->getOmega();
            kalmanDev.push_back(omegaKalman / omegaTrue - 1.);
          } catch (const FitterException&) {
            // A failed Kalman fit is counted and the loop goes on, so kalmanDev may hold fewer
            // values than helixDev. An exception from a helix fitter is not caught here and fails
            // the test.
            ++kalmanFailures;
          }
        }
        const double helixRes = rmsOf(helixDev);
        // NaN marks a row in which no Kalman fit succeeded. It is still printed, and the isfinite
        // check below then skips the comparison.
        const double kalmanRes = kalmanDev.empty() ? std::nan("") : rmsOf(kalmanDev);
        std::printf("  %s %-16s %6.0f    %10.5f   %10.5f   (%d, %d)\n", ftd ? "FTD" : "VXD",
                    material ? "with material" : "no material", pt, helixRes, kalmanRes, nTracks, kalmanFailures);
        EXPECT_TRUE(std::isfinite(helixRes));
        if (!material && std::isfinite(kalmanRes)) {
          EXPECT_LT(helixRes, 3. * kalmanRes) << (ftd ? "FTD" : "VXD") << " pT " << pt;
        }
      }
    }
  }
}

}  // namespace
