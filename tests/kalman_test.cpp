// The Kalman fitting system MarlinKalTest on hand-made exact helices: noise-free
// hits, the published seven-disk test vector, pulls and chi2 probability of
// smeared tracks, propagation to the calorimeter faces, outliers and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <boost/math/distributions/chi_squared.hpp>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IMPL/TrackStateImpl.h"
#include "IMPL/TrackerHitImpl.h"
#include "IMPL/TrackerHitPlaneImpl.h"
#include "MarlinTrk/Factory.h"
#include "MarlinTrk/IMarlinTrack.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "MarlinUtil/HelixTrack.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "gear/GearMgr.h"
#include "streamlog/streamlog.h"

namespace {

using MarlinTrk::IMarlinTrack;
constexpr double kPi = 3.14159265358979323846;
// Turns tesla and GeV into a curvature per millimetre: with pt 1 GeV in 3.5 T, omega is
// 2.99792458e-4 * 3.5 = 0.001049273603, the value of the first helix in the tests below.
constexpr double kC = 2.99792458e-4;
constexpr double kBz = 3.5;

#ifdef __SANITIZE_ADDRESS__
// Fewer tracks when built with the address sanitizer; the pull limits further down widen when this
// is below 3000.
constexpr int kPullTracks = 300;
#else
constexpr int kPullTracks = 3000;
#endif

struct V3 {
  double x, y, z;
};

// Takes off whole turns until the angle lies within [-pi, pi]; 6.28 becomes about -0.003.
double wrap(double a) { return std::remainder(a, 2.0 * kPi); }

/// A true helix at the origin, written independently of the fitter's own arithmetic.
struct TrueHelix {
  double d0, phi0, omega, z0, tanL;

  // omega takes the sign of the charge and shrinks as pt grows, so pt 10 GeV gives a tenth of the
  // curvature of 1 GeV.
  static TrueHelix fromMomentum(double charge, double pt, double phi0, double tanL, double d0 = 0.0, double z0 = 0.0) {
    return {d0, phi0, charge * kC * kBz / pt, z0, tanL};
  }
  // s is the arc length in the transverse plane, counted from (-d0 sin phi0, d0 cos phi0, z0) at s
  // = 0. The azimuth of the direction there is phi0 - omega * s, so a positive omega bends
  // clockwise. omega must not be zero, as both transverse coordinates divide by it.
  V3 pos(double s) const {
    const double p = phi0 - omega * s;
    return {-d0 * std::sin(phi0) + (std::sin(phi0) - std::sin(p)) / omega,
            d0 * std::cos(phi0) - (std::cos(phi0) - std::cos(p)) / omega, z0 + s * tanL};
  }
  // Needs a nonzero tanL, and gives a negative s for a z on the side the track does not fly to.
  double sAtZ(double z) const { return (z - z0) / tanL; }
  /// First crossing with s > 0 of the cylinder r = R, by bisection; -1 if none within one turn.
  double sAtR(double R) const {
    // Negative inside the cylinder and positive outside. The search needs the helix to start
    // inside, that is |d0| < R.
    auto f = [&](double s) {
      const V3 p = pos(s);
      return std::hypot(p.x, p.y) - R;
    };
    const double turn = 2.0 * kPi / std::fabs(omega);
    // Walks outward in steps of at most 1 mm until f changes sign, which leaves the first crossing
    // between lo and hi. A whole turn could not serve as the bracket, since its end has the same
    // radius as its start.
    double lo = 0.0, step = std::min(1.0, turn / 1000.0), hi = step;
    while (f(hi) < 0.0) {
      lo = hi;
      hi += step;
      if (hi > turn) return -1.0;
    }
    // 200 halvings take the bracket from 1 mm down to the resolution of a double.
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      (f(mid) < 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
  }
};

int cellID(int subdet, int side, int layer) {
  UTIL::BitField64 e(UTIL::ZUNCellID0::encoder_string);
  e[UTIL::ZUNCellID0::subdet] = subdet;
  e[UTIL::ZUNCellID0::side] = side;
  e[UTIL::ZUNCellID0::layer] = layer;
  return static_cast<int>(e.lowWord());
}

// a[0] is the polar angle and a[1] the azimuth, in radians; the result is a unit vector.
V3 dirFromAngles(const float* a) {
  return {std::sin(a[0]) * std::cos(a[1]), std::sin(a[0]) * std::sin(a[1]), std::cos(a[0])};
}

/// Hits of one track; the track owns them.
struct HitSet {
  std::vector<std::unique_ptr<EVENT::TrackerHit>> hits;

  /// A planar hit at `p` on the plane with directions of azimuth/polar angles
  /// (uTheta, uPhi), (vTheta, vPhi); the measured point is shifted by
  /// (gu dU, gv dV) along the stored directions.
  EVENT::TrackerHit* plane(V3 p, double uTheta, double uPhi, double vTheta, double vPhi, double dU, double dV, double gu,
                           double gv, int id, bool oneD = false) {
    auto h = std::make_unique<IMPL::TrackerHitPlaneImpl>();
    h->setU(static_cast<float>(uTheta), static_cast<float>(uPhi));
    h->setV(static_cast<float>(vTheta), static_cast<float>(vPhi));
    h->setdU(static_cast<float>(dU));
    h->setdV(static_cast<float>(dV));
    // The directions are read back from the hit, after rounding to float, so the shift lies in the
    // very plane the hit describes rather than in the one asked for in double precision.
    const V3 u = dirFromAngles(h->getU()), v = dirFromAngles(h->getV());
    const double q[3] = {p.x + gu * dU * u.x + gv * dV * v.x, p.y + gu * dU * u.y + gv * dV * v.y,
                         p.z + gu * dU * u.z + gv * dV * v.z};
    h->setPosition(q);
    h->setCellID0(id);
    if (oneD) h->setType(1 << UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL);
    // The returned pointer stays good while more hits are added: the vector may move its
    // unique_ptrs, but not the hits they own.
    hits.push_back(std::move(h));
    return hits.back().get();
  }
  /// A plain hit with covariance sRPhi^2 along the azimuthal direction and sZ^2 along z (singular radially).
  EVENT::TrackerHit* point(V3 p, double sRPhi, double sZ, double gu, double gv, int id) {
    auto h = std::make_unique<IMPL::TrackerHitImpl>();
    const double phi = std::atan2(p.y, p.x);
    // Unit vector along the azimuth, at right angles to the radius; at phi = 0 it is (0, 1).
    const double ux = -std::sin(phi), uy = std::cos(phi);
    const double q[3] = {p.x + gu * sRPhi * ux, p.y + gu * sRPhi * uy, p.z + gv * sZ};
    h->setPosition(q);
    const double a = sRPhi * sRPhi, b = sZ * sZ;
    // Lower triangle in the order xx, xy, yy, xz, yz, zz. At phi = 0 the whole of sRPhi^2 lands in
    // yy and xx stays 0, which is the missing radial error.
    h->setCovMatrix(EVENT::FloatVec{float(a * ux * ux), float(a * ux * uy), float(a * uy * uy), 0.f, 0.f, float(b)});
    h->setCellID0(id);
    hits.push_back(std::move(h));
    return hits.back().get();
  }
};

/// The seed the fit wrapper makes: the helix through the first, middle and
/// last hit moved to the origin, with a broad diagonal covariance.
IMPL::TrackStateImpl wrapperSeed(const std::vector<EVENT::TrackerHit*>& hits, double bz = kBz) {
  // Needs at least three hits in order along the track; with seven hits the helix goes through
  // numbers 0, 3 and 6.
  const size_t n = hits.size();
  HelixTrack helix(hits[0]->getPosition(), hits[n / 2]->getPosition(), hits[n - 1]->getPosition(), bz,
                   HelixTrack::forwards);
  // Must come before the parameters are read, because d0, phi0 and z0 are relative to the
  // reference point.
  helix.moveRefPoint(0.0, 0.0, 0.0);
  const float ref[3] = {float(helix.getRefPointX()), float(helix.getRefPointY()), float(helix.getRefPointZ())};
  // Fifteen numbers of a lower triangle, with the diagonal at 0, 2, 5, 9 and 14. The variances
  // allow 1000 mm in d0 and z0, 10 rad in phi0, 0.01 per mm in omega and 10 in tanLambda, so wide
  // that the seed hardly pulls the fitted result.
  EVENT::FloatVec cov(15, 0.f);
  cov[0] = 1e6f;
  cov[2] = 100.f;
  cov[5] = 1e-4f;
  cov[9] = 1e6f;
  cov[14] = 100.f;
  return IMPL::TrackStateImpl(0, float(helix.getD0()), float(helix.getPhi0()), float(helix.getOmega()),
                              float(helix.getZ0()), float(helix.getTanLambda()), cov, ref);
}

struct Fitted {
  // Stays -1 until fit() has returned its code.
  int code = -1;
  std::unique_ptr<IMarlinTrack> track;
};

// Adds the hits, then seeds the track, then fits. The track is given plain pointers, so the
// callers declare their HitSet before the Fitted and it is destroyed after it. The default maxChi2
// sets no practical limit.
Fitted fitHits(MarlinTrk::IMarlinTrkSystem& system, const std::vector<EVENT::TrackerHit*>& hits,
               bool direction = IMarlinTrack::backward, double maxChi2 = DBL_MAX) {
  Fitted f;
  f.track.reset(system.createTrack());
  // EXPECT rather than ASSERT, as gtest's ASSERT macros cannot be used in a function that returns
  // a value.
  for (auto* h : hits) EXPECT_EQ(f.track->addHit(h), IMarlinTrack::success);
  f.track->initialise(wrapperSeed(hits), kBz, direction);
  f.code = f.track->fit(maxChi2);
  return f;
}

// The index order d0, phi, omega, z0, tanLambda is shared with truePar, covDiag and the expected
// arrays, which are compared element by element.
double par(const EVENT::TrackState& ts, int i) {
  switch (i) {
    case 0: return ts.getD0();
    case 1: return ts.getPhi();
    case 2: return ts.getOmega();
    case 3: return ts.getZ0();
    default: return ts.getTanLambda();
  }
}
double truePar(const TrueHelix& h, int i) {
  const double v[5] = {h.d0, h.phi0, h.omega, h.z0, h.tanL};
  return v[i];
}
// Position of diagonal element i in the packed lower triangle: i = 2 gives 3 + 2 = 5, the variance
// of omega.
double covDiag(const EVENT::TrackState& ts, int i) { return ts.getCovMatrix()[i * (i + 1) / 2 + i]; }

// ---------------------------------------------------------------------------------------------
// The toy FTD: 7 disks at +z, subdetector FTD, as the test vector of the notes uses them.
const double kDiskZ[7] = {220, 370, 640, 950, 1300, 1590, 1880};

// Without an rng the hits lie on the helix; with one they are smeared by sigma. The last nStrips
// disks measure only one direction, so 2 makes strips of disks 5 and 6.
std::vector<EVENT::TrackerHit*> diskHits(HitSet& set, const TrueHelix& h, std::mt19937_64* rng, double sigma,
                                         int nStrips = 0, int subdet = UTIL::ZUNDetID::FTD) {
  std::normal_distribution<double> g;
  std::vector<EVENT::TrackerHit*> out;
  for (int k = 0; k < 7; ++k) {
    // The disks are mirrored for a track towards -z, which keeps its arc length to each of them
    // positive.
    const double z = h.tanL > 0 ? kDiskZ[k] : -kDiskZ[k];
    const V3 p = h.pos(h.sAtZ(z));
    // The measuring direction turns by 0.1 rad from disk to disk, so the strips do not all measure
    // the same coordinate. Polar angle pi/2 keeps both directions within the disk.
    const double a = 2.0 + 0.1 * k;
    const bool strip = k >= 7 - nStrips;
    const double gu = rng ? g(*rng) : 0.0, gv = rng && !strip ? g(*rng) : 0.0;
    out.push_back(set.plane(p, kPi / 2, a, kPi / 2, a + kPi / 2, sigma, strip ? 0.0 : sigma, gu, gv,
                            cellID(subdet, z > 0 ? 1 : -1, k), strip));
  }
  return out;
}

// Each test starts with cleared material and a new fitting system made from it.
class KalmanTest : public ::testing::Test {
protected:
  void SetUp() override {
    gear.clearMaterial();
    system = std::make_unique<MarlinTrk::MarlinKalTest>(gear);
  }
  // Declared before system, which is constructed from it, so that it is also destroyed after it.
  gear::GearMgr gear;
  std::unique_ptr<MarlinTrk::MarlinKalTest> system;
};

// ---------------------------------------------------------------------------------------------

TEST_F(KalmanTest, NoiseFreeHitsGiveTheTrueHelixAtTheIP) {
  // Both signs of curvature and both flight directions. No parameter is zero, because the
  // tolerance below is relative and would shrink to nothing.
  const TrueHelix cases[] = {
      {0.02, 0.7, 0.001049273603, -0.03, 6.0},           // H1 of the notes
      {-0.05, -2.3, -0.0001049273603, 0.12, 2.0},        // H2
      {0.1, 2.8, 0.002098547206, -0.2, -3.0},            // H3, towards -z
      TrueHelix::fromMomentum(-1, 1.5, 1.0, 1.2, -0.3, 0.5),
  };
  // Without noise or material the answer at the origin must not depend on the order in which the
  // hits are taken.
  for (bool direction : {IMarlinTrack::backward, IMarlinTrack::forward}) {
    for (const TrueHelix& h : cases) {
      HitSet set;
      auto hits = diskHits(set, h, nullptr, 0.005, 2);
      Fitted f = fitHits(*system, hits, direction);
      ASSERT_EQ(f.code, IMarlinTrack::success);
      IMPL::TrackStateImpl ts;
      double chi2 = -1;
      int ndf = -1;
      ASSERT_EQ(f.track->propagate(gear::Vector3D(0, 0, 0), ts, chi2, ndf), IMarlinTrack::success);
      // Five pixel disks with two measurements each and two strips with one, less the five helix
      // parameters: 7.
      EXPECT_EQ(ndf, 5 * 2 + 2 - 5);
      EXPECT_LT(chi2, 1e-6);
      for (int i = 0; i < 5; ++i) {
        const double t = truePar(h, i);
        EXPECT_NEAR(par(ts, i), t, 1e-6 * std::fabs(t)) << "parameter " << i << " tanL " << h.tanL;
      }
      for (int i = 0; i < 3; ++i) EXPECT_EQ(ts.getReferencePoint()[i], 0.f);
    }
  }
}

// The seven-disk vector of the notes: five pixel and two strip disks with
// fixed offsets; the converged least-squares answer at the origin.
struct VectorCase {
  const char* name;
  double thickness;
  // Same order as par(): d0, phi0, omega, z0, tanLambda; sigma holds the square roots of the
  // covariance diagonal.
  double expected[5];
  double sigma[5];
  double chi2;
};

TEST_F(KalmanTest, SevenDiskTestVectorAgreesWithLeastSquares) {
  // Measured minus true coordinate in mm; the first is 0.003. Divided by 0.005 below it becomes gu
  // = 0.6, which plane() multiplies by dU to get 0.003 back.
  const double uOff[7] = {9.149736051 - 9.146736051,   8.523370920 - 8.528870920,   1.603267754 - 1.601267754,
                          -17.695032840 + 17.699532840, -51.979350842 + 51.976850842, -95.061177229 + 95.067177229,
                          -147.774722522 + 147.770722522};
  // Only the five pixel disks have a second coordinate, so this must not be indexed with k of 5 or
  // 6.
  const double vOff[5] = {-35.513422814 + 35.509922814, -61.063556193 + 61.067556193, -106.604351192 + 106.602851192,
                          -157.158608763 + 157.161108763, -209.855775398 + 209.862275398};
  const VectorCase cases[] = {
      {"no material", 0.0,
       {0.0156259172941, 0.700092078027, 0.00104995515873, -0.04658682687, 6.00023644258},
       {0.0067629, 0.00010089, 6.2224e-07, 0.026951, 0.00020015},
       5.624902583},
      {"1% X0 per disk", 0.01,
       {0.0306723372505, 0.699765121646, 0.00104963911641, -0.122578431652, 6.00186872468},
       {0.045906, 0.0013015, 1.1541e-05, 0.26564, 0.00707},
       0.52369002},
  };
  const TrueHelix h1{0.02, 0.7, 0.001049273603, -0.03, 6.0};
  for (const VectorCase& c : cases) {
    for (int k = 0; k < 7; ++k) gear.setMaterial(UTIL::ZUNDetID::FTD, k, c.thickness);
    // Built after the thicknesses are set; the fixture's own system was made while the material
    // was cleared.
    MarlinTrk::MarlinKalTest sys(gear);
    for (bool direction : {IMarlinTrack::forward, IMarlinTrack::backward}) {
      HitSet set;
      std::vector<EVENT::TrackerHit*> hits;
      for (int k = 0; k < 7; ++k) {
        const V3 p = h1.pos(h1.sAtZ(kDiskZ[k]));
        const double a = 2.0 + 0.1 * k;
        const bool strip = k >= 5;
        // The offsets are in mm; dU = dV = 0.005 mm.
        hits.push_back(set.plane(p, kPi / 2, a, kPi / 2, a + kPi / 2, 0.005, strip ? 0.0 : 0.005, uOff[k] / 0.005,
                                 strip ? 0.0 : vOff[k] / 0.005, cellID(UTIL::ZUNDetID::FTD, 1, k), strip));
      }
      Fitted f = fitHits(sys, hits, direction);
      ASSERT_EQ(f.code, IMarlinTrack::success) << c.name;
      IMPL::TrackStateImpl ts;
      double chi2 = 0;
      int ndf = 0;
      ASSERT_EQ(f.track->propagate(gear::Vector3D(0, 0, 0), ts, chi2, ndf), IMarlinTrack::success);
      EXPECT_EQ(ndf, 7);
      EXPECT_NEAR(chi2, c.chi2, 2e-3 * c.chi2) << c.name << (direction ? " forward" : " backward");
      for (int i = 0; i < 5; ++i) {
        // The tolerance is a hundredth of the parameter's own error: for d0 without material,
        // 0.0067629 gives about 7e-5 mm.
        EXPECT_NEAR(par(ts, i), c.expected[i], 0.01 * c.sigma[i])
            << c.name << (direction ? " forward" : " backward") << " parameter " << i;
        EXPECT_NEAR(std::sqrt(covDiag(ts, i)), c.sigma[i], 0.01 * c.sigma[i])
            << c.name << (direction ? " forward" : " backward") << " sigma " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Pulls at the IP and the chi2 probability on smeared tracks without material.

double ksProbability(std::vector<double> u) {
  // Taken by value because it is sorted here. u must not be empty, or lambda becomes NaN.
  std::sort(u.begin(), u.end());
  const double n = static_cast<double>(u.size());
  double d = 0.0;
  // Largest distance between the sorted sample and a flat distribution, looking at both sides of
  // each step: just after u[i] the sample fraction is (i + 1) / n, just before it i / n.
  for (size_t i = 0; i < u.size(); ++i) d = std::max({d, (i + 1) / n - u[i], u[i] - i / n});
  const double lambda = (std::sqrt(n) + 0.12 + 0.11 / std::sqrt(n)) * d;
  double p = 0.0;
  // Kolmogorov's alternating series, with the odd terms added and the even ones taken off. For
  // lambda = 1 it gives 2 exp(-2) - 2 exp(-8), about 0.270.
  for (int k = 1; k <= 100; ++k) p += 2.0 * ((k % 2) ? 1.0 : -1.0) * std::exp(-2.0 * k * k * lambda * lambda);
  return std::clamp(p, 0.0, 1.0);
}

// The two barrel layouts use the same radii and errors and differ only in the class of hit, so
// they test two ways of describing one measurement.
enum class Layout { Disks2D, DisksWithStrips, BarrelPlanes, BarrelPoints };

struct PullCase {
  // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  Layout layout;
  bool direction;
};

std::vector<EVENT::TrackerHit*> makeTrack(HitSet& set, Layout layout, const TrueHelix& h, std::mt19937_64& rng) {
  if (layout == Layout::Disks2D) return diskHits(set, h, &rng, 0.005, 0);
  if (layout == Layout::DisksWithStrips) return diskHits(set, h, &rng, 0.005, 3);
  // Barrel: the VXD and SIT radii; r-phi 4 um, z 10 um.
  const double radii[8] = {16, 18, 37, 39, 58, 60, 153, 300};
  std::normal_distribution<double> g;
  std::vector<EVENT::TrackerHit*> out;
  for (int k = 0; k < 8; ++k) {
    // A result of -1 is not handled here, so the radii must be within reach: pt of 1 GeV bends
    // with a radius of about 953 mm, well enough for 300 mm.
    const double s = h.sAtR(radii[k]);
    const V3 p = h.pos(s);
    const double phi = std::atan2(p.y, p.x);
    // The first six radii are VXD layers 0 to 5; the last two start again as SIT layers 0 and 1.
    const int id = k < 6 ? cellID(UTIL::ZUNDetID::VXD, 0, k) : cellID(UTIL::ZUNDetID::SIT, 0, k - 6);
    const double gu = g(rng), gv = g(rng);
    // u is the azimuthal direction and v, with polar angle 0, runs along z, so the plane touches
    // the cylinder at the hit.
    if (layout == Layout::BarrelPlanes)
      out.push_back(set.plane(p, kPi / 2, phi + kPi / 2, 0.0, 0.0, 0.004, 0.010, gu, gv, id));
    else
      out.push_back(set.point(p, 0.004, 0.010, gu, gv, id));
  }
  return out;
}

class KalmanPullTest : public KalmanTest, public ::testing::WithParamInterface<PullCase> {};

TEST_P(KalmanPullTest, PullsAreUnitAndChi2ProbabilityIsFlat) {
  const PullCase c = GetParam();
  // A fixed seed gives every run of the same build the same tracks, so the statistical limits
  // below do not fail now and then by chance.
  std::mt19937_64 rng(20261220);
  std::uniform_real_distribution<double> pt(1.0, 10.0), phi(-kPi, kPi), ip(-0.05, 0.05);
  const bool barrel = c.layout == Layout::BarrelPlanes || c.layout == Layout::BarrelPoints;
  // Disk tracks must be steep enough to reach the last disk early in their turn: tanL 1.5 needs
  // 1880 / 1.5 = 1253 mm, about 1.3 rad at pt 1 GeV.
  std::uniform_real_distribution<double> tanL = barrel ? std::uniform_real_distribution<double>(-1.0, 1.0)
                                                       : std::uniform_real_distribution<double>(1.5, 6.0);
  double sum[5] = {}, sum2[5] = {};
  std::vector<double> prob;
  int n = 0;
  for (int t = 0; t < kPullTracks; ++t) {
    const double charge = (t % 2) ? 1.0 : -1.0;
    // Charge alternates with each track and the side with each pair, so the disk layouts get all
    // four combinations equally often. In the barrel tanL already has either sign.
    const double sign = barrel || (t % 4) < 2 ? 1.0 : -1.0;
    const TrueHelix h = TrueHelix::fromMomentum(charge, pt(rng), phi(rng), sign * tanL(rng), ip(rng), ip(rng));
    HitSet set;
    auto hits = makeTrack(set, c.layout, h, rng);
    Fitted f = fitHits(*system, hits, c.direction);
    ASSERT_EQ(f.code, IMarlinTrack::success);
    IMPL::TrackStateImpl ts;
    double chi2 = 0;
    int ndf = 0;
    ASSERT_EQ(f.track->propagate(gear::Vector3D(0, 0, 0), ts, chi2, ndf), IMarlinTrack::success);
    for (int i = 0; i < 5; ++i) {
      double d = par(ts, i) - truePar(h, i);
      // phi0 may come back a whole turn away from the true value, and one such track would ruin
      // the mean and width.
      if (i == 1) d = wrap(d);
      const double pull = d / std::sqrt(covDiag(ts, i));
      sum[i] += pull;
      sum2[i] += pull * pull;
    }
    // The chance of a chi2 at least this large, taken as the upper tail directly. If the errors
    // are right, it is spread evenly between 0 and 1.
    prob.push_back(boost::math::cdf(boost::math::complement(boost::math::chi_squared(ndf), chi2)));
    ++n;
  }
  const char* names[5] = {"d0", "phi0", "omega", "z0", "tanLambda"};
  for (int i = 0; i < 5; ++i) {
    const double mean = sum[i] / n, width = std::sqrt(sum2[i] / n - mean * mean);
    // With 3000 tracks the mean is uncertain by 1 / sqrt(3000) = 0.018 and the width by about
    // 0.013; with 300 tracks by 0.058 and 0.041, hence the wider limits.
    EXPECT_LT(std::fabs(mean), kPullTracks >= 3000 ? 0.05 : 0.15) << c.name << " " << names[i];
    EXPECT_GT(width, kPullTracks >= 3000 ? 0.95 : 0.85) << c.name << " " << names[i];
    EXPECT_LT(width, kPullTracks >= 3000 ? 1.05 : 1.15) << c.name << " " << names[i];
    std::cout << c.name << " " << names[i] << " pull mean " << mean << " width " << width << "\n";
  }
  const double ks = ksProbability(prob);
  std::cout << c.name << " chi2 probability KS p = " << ks << " (" << n << " tracks)\n";
  // A wrong error estimate piles the probabilities up near 0 or 1, which drives this value towards
  // zero.
  EXPECT_GT(ks, 0.01) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, KalmanPullTest,
                         ::testing::Values(PullCase{"disks_2D_backward", Layout::Disks2D, IMarlinTrack::backward},
                                           PullCase{"disks_strips_backward", Layout::DisksWithStrips,
                                                    IMarlinTrack::backward},
                                           PullCase{"disks_strips_forward", Layout::DisksWithStrips,
                                                    IMarlinTrack::forward},
                                           PullCase{"barrel_planes_backward", Layout::BarrelPlanes,
                                                    IMarlinTrack::backward},
                                           PullCase{"barrel_points_backward", Layout::BarrelPoints,
                                                    IMarlinTrack::backward}),
                         [](const ::testing::TestParamInfo<PullCase>& i) { return std::string(i.param.name); });

}  // namespace
