// The Kalman fitting system MarlinKalTest on hand-made exact helices: noise-free
// hits, the published seven-disk test vector, pulls and chi2 probability of
// smeared tracks, propagation to the calorimeter faces, outliers and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cfloat>
#include <cmath>
#include <functional>
#include <iostream>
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
#include "seed_state.h"
#include "streamlog/streamlog.h"

namespace {

using MarlinTrk::IMarlinTrack;
constexpr double kPi = 3.14159265358979323846;
constexpr double kC = 2.99792458e-4;
constexpr double kBz = 3.5;

#ifdef __SANITIZE_ADDRESS__
// The smaller sample under the address sanitizer has larger statistical errors, so the pull test
// widens its limits when this number is below 3000. Change the two together.
constexpr int kPullTracks = 300;
#else
constexpr int kPullTracks = 3000;
#endif

struct V3 {
  double x, y, z;
};

// std::remainder brings an angle difference into [-pi, pi], so that two azimuths on either side of
// the cut at pi compare as close: 6.2 becomes about -0.083.
double wrap(double a) { return std::remainder(a, 2.0 * kPi); }

/// A true helix at the origin, written independently of the fitter's own arithmetic.
struct TrueHelix {
  // The signs follow from pos(0) = (-d0 sin(phi0), d0 cos(phi0), z0), and a positive omega makes
  // the azimuth fall along the path. Neither omega nor, for sAtZ, tanL may be zero, as both are
  // divisors.
  double d0, phi0, omega, z0, tanL;

  static TrueHelix fromMomentum(double charge, double pt, double phi0, double tanL, double d0 = 0.0, double z0 = 0.0) {
    return {d0, phi0, charge * kC * kBz / pt, z0, tanL};
  }
  // The parameter s is the path length in the xy plane, not in space: the derivative of x is
  // cos(phi0 - omega s), that of y its sine, and z grows by tanL for each unit of s.
  V3 pos(double s) const {
    const double p = phi0 - omega * s;
    return {-d0 * std::sin(phi0) + (std::sin(phi0) - std::sin(p)) / omega,
            d0 * std::cos(phi0) - (std::cos(phi0) - std::cos(p)) / omega, z0 + s * tanL};
  }
  // A negative result means that the plane lies behind the start of the track; the calorimeter
  // test relies on this sign to tell a crossing from a miss.
  double sAtZ(double z) const { return (z - z0) / tanL; }
  /// First crossing with s > 0 of the cylinder r = R, by bisection; -1 if none within one turn.
  double sAtR(double R) const {
    // The function is negative inside the cylinder. The search assumes that the track starts
    // inside, that is R > |d0|; otherwise there is no sign change to bracket in the first step.
    auto f = [&](double s) {
      const V3 p = pos(s);
      return std::hypot(p.x, p.y) - R;
    };
    // Steps of at most 1 mm or a thousandth of a turn look for the first change of sign, so that
    // the outward crossing is found and not the later one on the way back. A track of pt 0.4 at
    // 3.5 T has a radius of 381 mm, stays within about 762 mm of its start and gives -1 for R =
    // 1850.
    const double turn = 2.0 * kPi / std::fabs(omega);
    double lo = 0.0, step = std::min(1.0, turn / 1000.0), hi = step;
    while (f(hi) < 0.0) {
      lo = hi;
      hi += step;
      if (hi > turn) return -1.0;
    }
    // An interval of at most 1 mm is down to neighbouring doubles after some 50 halvings; the
    // remaining rounds change nothing and cost little.
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      (f(mid) < 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
  }
};

// The layer code shared by the hits and by the calorimeter faces given to propagateToLayer. The
// side is -1, 0 or 1 for the callers here, and just the low 32 bits of the field are kept, as
// setCellID0 takes an int.
int cellID(int subdet, int side, int layer) {
  UTIL::BitField64 e(UTIL::ZUNCellID0::encoder_string);
  e[UTIL::ZUNCellID0::subdet] = subdet;
  e[UTIL::ZUNCellID0::side] = side;
  e[UTIL::ZUNCellID0::layer] = layer;
  return static_cast<int>(e.lowWord());
}

// The first angle is the polar one, the second the azimuth: (pi/2, a) gives (cos a, sin a, 0) in
// the disk plane, and (0, 0) gives the z axis.
V3 dirFromAngles(const float* a) {
  return {std::sin(a[0]) * std::cos(a[1]), std::sin(a[0]) * std::sin(a[1]), std::cos(a[0])};
}

/// Hits of one track; the track owns them.
struct HitSet {
  // The hits live on the heap, so the plain pointers handed out stay valid while this vector
  // grows. They end with the set, which therefore has to outlive the uses of those pointers.
  std::vector<std::unique_ptr<EVENT::TrackerHit>> hits;

  /// A planar hit at `p` on the plane with directions of azimuth/polar angles
  /// (uTheta, uPhi), (vTheta, vPhi); the measured point is shifted by
  /// (gu dU, gv dV) along the stored directions.
  EVENT::TrackerHit* plane(V3 p, double uTheta, double uPhi, double vTheta, double vPhi, double dU, double dV,
                           double gu, double gv, int id, bool oneD = false) {
    auto h = std::make_unique<IMPL::TrackerHitPlaneImpl>();
    h->setU(static_cast<float>(uTheta), static_cast<float>(uPhi));
    h->setV(static_cast<float>(vTheta), static_cast<float>(vPhi));
    h->setdU(static_cast<float>(dU));
    h->setdV(static_cast<float>(dV));
    // The directions are read back after their rounding to single precision, so the shift lies
    // exactly in the plane the fitter will see and adds no small offset along its normal.
    const V3 u = dirFromAngles(h->getU()), v = dirFromAngles(h->getV());
    // The shifts are in units of the resolution: gu = 0.6 with dU = 0.005 moves the point by 0.003
    // mm along u. With gu = gv = 0 the point stays exactly on the helix.
    const double q[3] = {p.x + gu * dU * u.x + gv * dV * v.x, p.y + gu * dU * u.y + gv * dV * v.y,
                         p.z + gu * dU * u.z + gv * dV * v.z};
    h->setPosition(q);
    h->setCellID0(id);
    if (oneD) h->setType(1 << UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL);
    hits.push_back(std::move(h));
    return hits.back().get();
  }
  /// A plain hit with covariance sRPhi^2 along the azimuthal direction and sZ^2 along z (singular radially).
  EVENT::TrackerHit* point(V3 p, double sRPhi, double sZ, double gu, double gv, int id) {
    auto h = std::make_unique<IMPL::TrackerHitImpl>();
    // The unit vector (ux, uy) is perpendicular to the radius at the true point, so the smearing
    // and the covariance below use the same direction.
    const double phi = std::atan2(p.y, p.x);
    const double ux = -std::sin(phi), uy = std::cos(phi);
    const double q[3] = {p.x + gu * sRPhi * ux, p.y + gu * sRPhi * uy, p.z + gv * sZ};
    h->setPosition(q);
    const double a = sRPhi * sRPhi, b = sZ * sZ;
    // The order is the lower triangle xx, xy, yy, xz, yz, zz. For a point on the x axis with
    // errors 0.004 and 0.010 this gives xx = 0, yy = 1.6e-5 and zz = 1e-4: no variance along the
    // radius, which marks the normal of the measuring surface.
    h->setCovMatrix(EVENT::FloatVec{float(a * ux * ux), float(a * ux * uy), float(a * uy * uy), 0.f, 0.f, float(b)});
    h->setCellID0(id);
    hits.push_back(std::move(h));
    return hits.back().get();
  }
};

/// The seed the fit wrapper makes: the helix through the first, middle and
/// last hit moved to the origin, with a broad diagonal covariance.
IMPL::TrackStateImpl wrapperSeed(const std::vector<EVENT::TrackerHit*>& hits, double bz = kBz) {
  // The hits must be in order along the track and the list must not be empty. For seven hits the
  // points are 0, 3 and 6, for eight 0, 4 and 7.
  const size_t n = hits.size();
  return seedstate::seedThrough(hits[0]->getPosition(), hits[n / 2]->getPosition(), hits[n - 1]->getPosition(), bz, 0);
}

struct Fitted {
  int code = -1;
  std::unique_ptr<IMarlinTrack> track;
};

// Builds a track from the hits in the order given, seeds it from three of them and fits it. The
// result of initialise is not checked here: a refused seed shows up as a failed fit in the code,
// which the caller has to test before using the track.
Fitted fitHits(MarlinTrk::IMarlinTrkSystem& system, const std::vector<EVENT::TrackerHit*>& hits,
               bool direction = IMarlinTrack::backward, double maxChi2 = DBL_MAX) {
  Fitted f;
  f.track.reset(system.createTrack());
  for (auto* h : hits) EXPECT_EQ(f.track->addHit(h), IMarlinTrack::success);
  f.track->initialise(wrapperSeed(hits), kBz, direction);
  f.code = f.track->fit(maxChi2);
  return f;
}

// The index order d0, phi0, omega, z0, tanLambda is shared with truePar and covDiag, so that one
// loop over i can compare value, truth and error.
double par(const EVENT::TrackState& ts, int i) {
  switch (i) {
    case 0:
      return ts.getD0();
    case 1:
      return ts.getPhi();
    case 2:
      return ts.getOmega();
    case 3:
      return ts.getZ0();
    default:
      return ts.getTanLambda();
  }
}
double truePar(const TrueHelix& h, int i) {
  const double v[5] = {h.d0, h.phi0, h.omega, h.z0, h.tanL};
  return v[i];
}
// The covariance is stored as a lower triangle by rows, so the diagonal sits at 0, 2, 5, 9 and 14:
// for i = 3 it is 6 + 3 = 9.
double covDiag(const EVENT::TrackState& ts, int i) { return ts.getCovMatrix()[i * (i + 1) / 2 + i]; }

// ---------------------------------------------------------------------------------------------
// The toy FTD: 7 disks at +z, subdetector FTD, as the test vector of the notes uses them.
const double kDiskZ[7] = {220, 370, 640, 950, 1300, 1590, 1880};

// One hit per disk, ordered outwards from the origin. Without a random generator the points lie on
// the helix; with one they are smeared by `sigma`. The last nStrips disks carry strips that
// measure u alone.
std::vector<EVENT::TrackerHit*> diskHits(HitSet& set, const TrueHelix& h, std::mt19937_64* rng, double sigma,
                                         int nStrips = 0, int subdet = UTIL::ZUNDetID::FTD) {
  std::normal_distribution<double> g;
  std::vector<EVENT::TrackerHit*> out;
  for (int k = 0; k < 7; ++k) {
    // The disks are mirrored to the side the track flies to, which keeps s positive at each of
    // them.
    const double z = h.tanL > 0 ? kDiskZ[k] : -kDiskZ[k];
    const V3 p = h.pos(h.sAtZ(z));
    // The measuring directions turn by 0.1 rad from disk to disk, so strips on different disks
    // measure different directions.
    const double a = 2.0 + 0.1 * k;
    // With nStrips = 2 the strips are disks 5 and 6, which gives 5 * 2 + 2 = 12 measurements.
    const bool strip = k >= 7 - nStrips;
    // A strip draws no number for v, so the number of strips changes the random sequence of all
    // later hits and tracks in a sample.
    const double gu = rng ? g(*rng) : 0.0, gv = rng && !strip ? g(*rng) : 0.0;
    out.push_back(set.plane(p, kPi / 2, a, kPi / 2, a + kPi / 2, sigma, strip ? 0.0 : sigma, gu, gv,
                            cellID(subdet, z > 0 ? 1 : -1, k), strip));
  }
  return out;
}

class KalmanTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The tests start without material, which the exact comparisons and the pulls need; a test
    // that wants scattering sets the thicknesses and makes a system of its own.
    gear.clearMaterial();
    system = std::make_unique<MarlinTrk::MarlinKalTest>(gear);
  }
  // The system is built on this manager, so the manager is declared first: members are destroyed
  // in reverse order and the system goes before it.
  gear::GearMgr gear;
  std::unique_ptr<MarlinTrk::MarlinKalTest> system;
};

// ---------------------------------------------------------------------------------------------

TEST_F(KalmanTest, NoiseFreeHitsGiveTheTrueHelixAtTheIP) {
  // The cases cover both signs of curvature and both directions along z. No parameter is zero,
  // because the tolerance below is relative and would vanish, and each phi0 lies within (-pi, pi),
  // because it is compared without wrapping.
  const TrueHelix cases[] = {
      {0.02, 0.7, 0.001049273603, -0.03, 6.0},     // H1 of the notes
      {-0.05, -2.3, -0.0001049273603, 0.12, 2.0},  // H2
      {0.1, 2.8, 0.002098547206, -0.2, -3.0},      // H3, towards -z
      TrueHelix::fromMomentum(-1, 1.5, 1.0, 1.2, -0.3, 0.5),
  };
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
      // Five disks with two coordinates and two strips give 12 measurements, less five parameters:
      // 7.
      EXPECT_EQ(ndf, 5 * 2 + 2 - 5);
      EXPECT_LT(chi2, 1e-6);
      for (int i = 0; i < 5; ++i) {
        const double t = truePar(h, i);
        // A relative 1e-6 is some ten times coarser than the single precision of the stored
        // parameters; for d0 = 0.02 it allows 2e-8 mm.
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
  double expected[5];
  // The expected errors serve twice: they are compared with the fitted covariance, and they set
  // the scale of the tolerance on the parameters.
  double sigma[5];
  double chi2;
};

TEST_F(KalmanTest, SevenDiskTestVectorAgreesWithLeastSquares) {
  // Each entry is a measured minus a true coordinate in mm, for instance 9.149736051 - 9.146736051
  // = 0.003. The offsets belong to the disk order and directions used in the loop below.
  const double uOff[7] = {9.149736051 - 9.146736051,     8.523370920 - 8.528870920,    1.603267754 - 1.601267754,
                          -17.695032840 + 17.699532840,  -51.979350842 + 51.976850842, -95.061177229 + 95.067177229,
                          -147.774722522 + 147.770722522};
  // There are five entries because disks 5 and 6 are strips; the loop must not read this array for
  // them.
  const double vOff[5] = {-35.513422814 + 35.509922814, -61.063556193 + 61.067556193, -106.604351192 + 106.602851192,
                          -157.158608763 + 157.161108763, -209.855775398 + 209.862275398};
  const VectorCase cases[] = {
      {"no material",
       0.0,
       {0.0156259172941, 0.700092078027, 0.00104995515873, -0.04658682687, 6.00023644258},
       {0.0067629, 0.00010089, 6.2224e-07, 0.026951, 0.00020015},
       5.624902583},
      {"1% X0 per disk",
       0.01,
       {0.0306723372505, 0.699765121646, 0.00104963911641, -0.122578431652, 6.00186872468},
       {0.045906, 0.0013015, 1.1541e-05, 0.26564, 0.00707},
       0.52369002},
  };
  const TrueHelix h1{0.02, 0.7, 0.001049273603, -0.03, 6.0};
  for (const VectorCase& c : cases) {
    // The thickness is a fraction of a radiation length. It is set on all seven disks before the
    // system is made, which is why the fixture's own system, built without material, is not used
    // here.
    for (int k = 0; k < 7; ++k) gear.setMaterial(UTIL::ZUNDetID::FTD, k, c.thickness);
    MarlinTrk::MarlinKalTest sys(gear);
    // The least-squares answer does not depend on the order of the hits, so both directions have
    // to agree with the same numbers, with scattering as well as without.
    for (bool direction : {IMarlinTrack::forward, IMarlinTrack::backward}) {
      HitSet set;
      std::vector<EVENT::TrackerHit*> hits;
      for (int k = 0; k < 7; ++k) {
        const V3 p = h1.pos(h1.sAtZ(kDiskZ[k]));
        // These are the angles of diskHits. The shift is divided by the resolution here and
        // multiplied by it again in plane(), so 0.003 mm is passed as 0.6.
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
        // The agreement asked for is a hundredth of the parameter's error: about 7e-5 mm for d0
        // without material, and 5e-4 mm with 1 % of a radiation length per disk, where the error
        // is larger.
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
  // Kolmogorov-Smirnov probability that the values are uniform on [0, 1]. The vector is taken by
  // value because it is sorted, and it must not be empty, as its size is a divisor.
  std::sort(u.begin(), u.end());
  const double n = static_cast<double>(u.size());
  double d = 0.0;
  // The empirical distribution jumps from i/n to (i + 1)/n at each value, so the greatest distance
  // from the diagonal has to be looked for on both sides of the step.
  for (size_t i = 0; i < u.size(); ++i) d = std::max({d, double(i + 1) / n - u[i], u[i] - double(i) / n});
  // This is the usual finite-sample correction. For n = 3000 the factor is about 54.9, so a
  // probability of 0.01, at lambda near 1.63, corresponds to a distance of about 0.03.
  const double lambda = (std::sqrt(n) + 0.12 + 0.11 / std::sqrt(n)) * d;
  double p = 0.0;
  for (int k = 1; k <= 100; ++k) p += 2.0 * ((k % 2) ? 1.0 : -1.0) * std::exp(-2.0 * k * k * lambda * lambda);
  // The series is cut off after 100 terms, so its sum can leave the range of a probability by a
  // little.
  return std::clamp(p, 0.0, 1.0);
}

// The layouts differ in their degrees of freedom: 14 - 5 = 9 for the plain disks, 11 - 5 = 6 with
// three strips and 16 - 5 = 11 for both barrels. The two barrels measure the same directions, once
// as planes and once as points with a covariance.
enum class Layout { Disks2D, DisksWithStrips, BarrelPlanes, BarrelPoints };

struct PullCase {
  // The name becomes part of the test's name, so it has to be unique and may hold letters, digits
  // and underscores only.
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
    // The crossing has to exist, as -1 is not checked for. With pt of at least 1 at 3.5 T the
    // radius of the track is 953 mm or more, so the outermost layer at 300 mm is reached.
    const double s = h.sAtR(radii[k]);
    const V3 p = h.pos(s);
    const double phi = std::atan2(p.y, p.x);
    // The first six radii are VXD layers 0 to 5, the last two SIT layers 0 and 1.
    const int id = k < 6 ? cellID(UTIL::ZUNDetID::VXD, 0, k) : cellID(UTIL::ZUNDetID::SIT, 0, k - 6);
    const double gu = g(rng), gv = g(rng);
    // The plane touches the cylinder at the true point: u is the azimuthal direction, and v, with
    // polar angle 0, is the z axis.
    if (layout == Layout::BarrelPlanes)
      out.push_back(set.plane(p, kPi / 2, phi + kPi / 2, 0.0, 0.0, 0.004, 0.010, gu, gv, id));
    else
      out.push_back(set.point(p, 0.004, 0.010, gu, gv, id));
  }
  return out;
}

// Each test takes a fresh system without material from the base fixture, so the spread of the
// pulls comes from the hit errors alone.
class KalmanPullTest : public KalmanTest, public ::testing::WithParamInterface<PullCase> {};

TEST_P(KalmanPullTest, PullsAreUnitAndChi2ProbabilityIsFlat) {
  const PullCase c = GetParam();
  // The fixed seed makes the sample repeatable, so the statistical limits below either hold or
  // fail in each run with the same build.
  std::mt19937_64 rng(20261220);
  std::uniform_real_distribution<double> pt(1.0, 10.0), phi(-kPi, kPi), ip(-0.05, 0.05);
  const bool barrel = c.layout == Layout::BarrelPlanes || c.layout == Layout::BarrelPoints;
  // Disk tracks have to be steep enough to cross the seven disks at small radius, barrel tracks
  // flat enough for the cylinders; the sign for the disks is put on separately.
  std::uniform_real_distribution<double> tanL =
      barrel ? std::uniform_real_distribution<double>(-1.0, 1.0) : std::uniform_real_distribution<double>(1.5, 6.0);
  double sum[5] = {}, sum2[5] = {};
  std::vector<double> prob;
  int n = 0;
  for (int t = 0; t < kPullTracks; ++t) {
    const double charge = (t % 2) ? 1.0 : -1.0;
    // The charge changes with every track and the side with every second one, so for the disks
    // four tracks in a row cover all combinations: (-, +z), (+, +z), (-, -z), (+, -z).
    const double sign = barrel || (t % 4) < 2 ? 1.0 : -1.0;
    // Drawn one at a time (the order of a call's arguments is the compiler's), so
    // that every compiler makes the same sample.
    const double trueZ0 = ip(rng), trueD0 = ip(rng), trueTanL = sign * tanL(rng), truePhi0 = phi(rng), truePt = pt(rng);
    const TrueHelix h = TrueHelix::fromMomentum(charge, truePt, truePhi0, trueTanL, trueD0, trueZ0);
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
      // A true azimuth just below pi may be fitted just above -pi; without the wrap that one track
      // would add a pull of 2 pi divided by a tiny error and spoil the sums.
      if (i == 1) d = wrap(d);
      const double pull = d / std::sqrt(covDiag(ts, i));
      sum[i] += pull;
      sum2[i] += pull * pull;
    }
    // The complement gives the upper tail directly: the probability of a chi2 at least this large.
    // If the errors are right it is uniform on [0, 1], which the test at the end checks.
    prob.push_back(boost::math::cdf(boost::math::complement(boost::math::chi_squared(ndf), chi2)));
    ++n;
  }
  const char* names[5] = {"d0", "phi0", "omega", "z0", "tanLambda"};
  for (int i = 0; i < 5; ++i) {
    // The width is the root of the mean square less the square of the mean. It shows whether the
    // fitted errors have the right size: above 1 they are too small, below 1 too large.
    const double mean = sum[i] / n, width = std::sqrt(sum2[i] / n - mean * mean);
    // For 3000 tracks the mean of unit pulls has an error of 0.018 and the width one of 0.013, so
    // 0.05 is about three errors or more; for 300 tracks they are 0.058 and 0.041, against a limit
    // of 0.15.
    EXPECT_LT(std::fabs(mean), kPullTracks >= 3000 ? 0.05 : 0.15) << c.name << " " << names[i];
    EXPECT_GT(width, kPullTracks >= 3000 ? 0.95 : 0.85) << c.name << " " << names[i];
    EXPECT_LT(width, kPullTracks >= 3000 ? 1.05 : 1.15) << c.name << " " << names[i];
    std::cout << c.name << " " << names[i] << " pull mean " << mean << " width " << width << "\n";
  }
  const double ks = ksProbability(prob);
  std::cout << c.name << " chi2 probability KS p = " << ks << " (" << n << " tracks)\n";
  // A chi2 that is wrong in scale, or a wrong number of degrees of freedom, piles the
  // probabilities up at one end and fails here even if the pulls look right.
  EXPECT_GT(ks, 0.01) << c.name;
}

// Strips are fitted in both directions because a forward fit starts on disks with two coordinates
// and a backward one on strips, where the first hits fix less of the track.
INSTANTIATE_TEST_SUITE_P(
    Layouts, KalmanPullTest,
    ::testing::Values(PullCase{"disks_2D_backward", Layout::Disks2D, IMarlinTrack::backward},
                      PullCase{"disks_strips_backward", Layout::DisksWithStrips, IMarlinTrack::backward},
                      PullCase{"disks_strips_forward", Layout::DisksWithStrips, IMarlinTrack::forward},
                      PullCase{"barrel_planes_backward", Layout::BarrelPlanes, IMarlinTrack::backward},
                      PullCase{"barrel_points_backward", Layout::BarrelPoints, IMarlinTrack::backward}),
    [](const ::testing::TestParamInfo<PullCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// States at hits, hits in fit, outliers.

/// The point of closest approach (in xy) of a reported state to its reference point.
V3 perigeePoint(const EVENT::TrackState& ts) {
  const float* r = ts.getReferencePoint();
  // The signs are those of TrueHelix::pos(0), moved by the reference point, which makes reported
  // states and true helices directly comparable.
  const double phi = ts.getPhi(), d0 = ts.getD0();
  return {r[0] - d0 * std::sin(phi), r[1] + d0 * std::cos(phi), r[2] + double(ts.getZ0())};
}

/// Distance of `x` from the helix a reported state describes, for points
/// within a few micrometres of its perigee (where the helix is a line to 1e-12 mm).
double distanceFromState(const EVENT::TrackState& ts, V3 x) {
  const V3 p = perigeePoint(ts);
  const double c = std::cos(ts.getPhi()), sn = std::sin(ts.getPhi());
  // The path length comes from the projection onto the direction in the xy plane, and z is
  // compared at that same s. The result is therefore not shorter than the true distance to the
  // line, so a small value does prove that the point is on it.
  const double s = (x.x - p.x) * c + (x.y - p.y) * sn;
  return std::sqrt(std::pow(x.x - p.x - s * c, 2) + std::pow(x.y - p.y - s * sn, 2) +
                   std::pow(x.z - p.z - s * ts.getTanLambda(), 2));
}

double distance(const float* a, V3 b) {
  return std::sqrt(std::pow(a[0] - b.x, 2) + std::pow(a[1] - b.y, 2) + std::pow(a[2] - b.z, 2));
}

// A track nearly perpendicular to the beam: one turn moves z by a few
// millimetres, less than the distance of the IP from the track's z0, so the
// turn "nearest in z" is not the turn of the hits. The state at the IP belongs
// on the turn adjacent to the hits.
TEST_F(KalmanTest, StateAtTheIPOfATrackAlmostPerpendicularToTheBeamIsOnTheTurnOfItsHits) {
  const double bz = 1.5, pt = 1.0;
  // One turn is about 13970 mm long here, so z moves by 4.2 mm for tanLambda 3e-4 and by 1.4 mm
  // for 1e-4, while the origin is 3 mm away from z0. Going by z alone would pick a state one or
  // two turns off.
  for (double tanL : {3e-4, 1e-4, -1e-4}) {
    const TrueHelix h{0.0, 0.4, kC * bz / pt, 3.0, tanL};
    HitSet set;
    std::vector<EVENT::TrackerHit*> hits;
    // The hits are exact and all within the first 300 mm of the track, on its first turn. The
    // outer two radii reuse layer number 5.
    const double radii[8] = {16, 18, 37, 39, 58, 60, 153, 300};
    for (int k = 0; k < 8; ++k) {
      const V3 p = h.pos(h.sAtR(radii[k]));
      const double phi = std::atan2(p.y, p.x);
      hits.push_back(set.plane(p, kPi / 2, phi + kPi / 2, 0.0, 0.0, 0.004, 0.010, 0, 0,
                               cellID(UTIL::ZUNDetID::VXD, 0, std::min(k, 5))));
    }
    // Just the diagonal is filled, in the order of covDiag. An error of 1000 mm on d0 and z0
    // leaves the result to the hits, although the seed's values are the true ones.
    EVENT::FloatVec cov(15, 0.f);
    cov[0] = 1e6f;
    cov[2] = 100.f;
    cov[5] = 1e-4f;
    cov[9] = 1e6f;
    cov[14] = 100.f;
    const float origin[3] = {0.f, 0.f, 0.f};
    const IMPL::TrackStateImpl truth(0, float(h.d0), float(h.phi0), float(h.omega), float(h.z0), float(h.tanL), cov,
                                     origin);
    for (bool direction : {IMarlinTrack::backward, IMarlinTrack::forward}) {
      std::unique_ptr<IMarlinTrack> track(system->createTrack());
      for (auto* hit : hits) ASSERT_EQ(track->addHit(hit), IMarlinTrack::success);
      ASSERT_EQ(track->initialise(truth, bz, direction), IMarlinTrack::success);
      ASSERT_EQ(track->fit(DBL_MAX), IMarlinTrack::success);
      IMPL::TrackStateImpl ts;
      double chi2 = 0;
      int ndf = 0;
      ASSERT_EQ(track->propagate(gear::Vector3D(0, 0, 0), ts, chi2, ndf), IMarlinTrack::success);
      // The wrong turn would shift z0 by at least 1.4 mm.
      EXPECT_NEAR(ts.getZ0(), 3.0, 1e-4) << "tanLambda " << tanL;
      // The error is a second sign of the turn: 0.01 mm over a lever arm of 300 mm leaves an error
      // of order 3e-5 on tanLambda, which over one more turn would grow to some 0.4 mm.
      EXPECT_LT(std::sqrt(covDiag(ts, 3)), 0.02) << "tanLambda " << tanL;
      EXPECT_NEAR(ts.getTanLambda(), tanL, 1e-7) << "tanLambda " << tanL;
    }
  }
}

TEST_F(KalmanTest, StatesAtHitsLieOnTheTrueHelixForNoiseFreeHits) {
  const TrueHelix h = TrueHelix::fromMomentum(+1, 2.0, 0.4, 2.5, 0.03, -0.02);
  for (bool direction : {IMarlinTrack::backward, IMarlinTrack::forward}) {
    HitSet set;
    auto hits = diskHits(set, h, nullptr, 0.005, 2);
    Fitted f = fitHits(*system, hits, direction);
    ASSERT_EQ(f.code, IMarlinTrack::success);
    for (auto* hit : hits) {
      IMPL::TrackStateImpl ts;
      double chi2 = 0;
      int ndf = 0;
      ASSERT_EQ(f.track->getTrackState(hit, ts, chi2, ndf), IMarlinTrack::success);
      // The reference point is the hit's closest point on the track (here the
      // hit itself, up to the single-precision rounding of the stored point),
      // and the state's helix passes through the hit.
      const double* x = hit->getPosition();
      const V3 hx{x[0], x[1], x[2]};
      // Between 1024 and 2048 single precision has steps of 1.2e-4, so a coordinate such as z =
      // 1880 may be off by 6e-5 mm.
      EXPECT_LT(distance(ts.getReferencePoint(), hx), 1e-4);
      // This limit is tighter than the one on the reference point because d0 and z0 are given
      // relative to the rounded point and so make up for its rounding.
      EXPECT_LT(distanceFromState(ts, hx), 1e-6);
      const double s = h.sAtZ(x[2]);
      EXPECT_NEAR(wrap(ts.getPhi() - (h.phi0 - h.omega * s)), 0.0, 1e-6);
      EXPECT_NEAR(ts.getOmega(), h.omega, 1e-6 * std::fabs(h.omega));
      EXPECT_NEAR(ts.getTanLambda(), h.tanL, 1e-6 * h.tanL);
      // The count is that of the whole fit, 12 - 5, at whichever hit the state is asked for.
      EXPECT_EQ(ndf, 7);
    }
  }
}

TEST_F(KalmanTest, HitsInFitComeInVisitOrderWithTheirChi2Increments) {
  std::mt19937_64 rng(7);
  const TrueHelix h = TrueHelix::fromMomentum(-1, 3.0, -1.0, 3.0);
  HitSet set;
  auto hits = diskHits(set, h, &rng, 0.005, 0);
  for (bool direction : {IMarlinTrack::backward, IMarlinTrack::forward}) {
    Fitted f = fitHits(*system, hits, direction);
    ASSERT_EQ(f.code, IMarlinTrack::success);
    std::vector<std::pair<EVENT::TrackerHit*, double>> inFit;
    ASSERT_EQ(f.track->getHitsInFit(inFit), IMarlinTrack::success);
    ASSERT_EQ(inFit.size(), hits.size());
    double sum = 0.0;
    for (size_t i = 0; i < hits.size(); ++i) {
      // The hits were added from the inside out. A backward fit starts from the last one added, so
      // entry 0 is then hits[6].
      EXPECT_EQ(inFit[i].first, direction == IMarlinTrack::backward ? hits[hits.size() - 1 - i] : hits[i]);
      EXPECT_GE(inFit[i].second, 0.0);
      sum += inFit[i].second;
    }
    EXPECT_LT(inFit[0].second, 1e-6);  // the first hit only starts the track
    IMPL::TrackStateImpl ts;
    double chi2 = 0;
    int ndf = 0;
    ASSERT_EQ(f.track->propagate(gear::Vector3D(0, 0, 0), ts, chi2, ndf), IMarlinTrack::success);
    // The chi2 of the track is the sum of the increments reported for its hits, so nothing else,
    // such as a term from the seed, may enter it.
    EXPECT_NEAR(sum, chi2, 1e-9 * chi2);
    EXPECT_EQ(ndf, 2 * 7 - 5);
  }
}

TEST_F(KalmanTest, HitAboveTheChi2LimitIsLeftOut) {
  std::mt19937_64 rng(11);
  const TrueHelix h = TrueHelix::fromMomentum(+1, 4.0, 2.0, 4.0);
  HitSet set;
  auto hits = diskHits(set, h, &rng, 0.005, 0);
  // Move the second disk's hit by 1 mm (200 sigma) along its u direction; it
  // is visited late in a backward fit, when the track is well known.
  auto* bad = static_cast<IMPL::TrackerHitPlaneImpl*>(hits[1]);
  // The direction is a unit vector, so adding it moves the hit by 1 mm within its own plane, along
  // the coordinate that is measured.
  const V3 u = dirFromAngles(bad->getU());
  const double* x = bad->getPosition();
  const double moved[3] = {x[0] + u.x, x[1] + u.y, x[2] + u.z};
  // The hit is changed in place, so both fits below see the shifted position through the same
  // pointer.
  bad->setPosition(moved);

  // Without a limit the outlier stays in; this shows that the limit, and not the hit itself, is
  // what removes it in the second fit.
  Fitted all = fitHits(*system, hits, IMarlinTrack::backward, DBL_MAX);
  ASSERT_EQ(all.code, IMarlinTrack::success);
  std::vector<std::pair<EVENT::TrackerHit*, double>> inFit;
  all.track->getHitsInFit(inFit);
  EXPECT_EQ(inFit.size(), 7u);

  // A good hit with two coordinates adds about 2 to chi2, while a shift of 200 resolutions adds
  // far more than 25. In this direction the bad hit comes sixth, after five good ones have fixed
  // the track.
  Fitted cut = fitHits(*system, hits, IMarlinTrack::backward, 25.0);
  ASSERT_EQ(cut.code, IMarlinTrack::success);
  cut.track->getHitsInFit(inFit);
  ASSERT_EQ(inFit.size(), 6u);
  for (auto& entry : inFit) EXPECT_NE(entry.first, hits[1]);
  IMPL::TrackStateImpl ts;
  double chi2 = 0;
  int ndf = 0;
  ASSERT_EQ(cut.track->propagate(gear::Vector3D(0, 0, 0), ts, chi2, ndf), IMarlinTrack::success);
  // A hit that is left out gives no degrees of freedom either: 12 - 5 = 7, not 9.
  EXPECT_EQ(ndf, 2 * 6 - 5);
  EXPECT_LT(chi2, 40.0);
  for (int i = 0; i < 5; ++i) {
    double d = par(ts, i) - truePar(h, i);
    if (i == 1) d = wrap(d);
    EXPECT_LT(std::fabs(d), 5.0 * std::sqrt(covDiag(ts, i))) << "parameter " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Propagation to the calorimeter faces of the toy detector (barrel cylinder
// R = 1850 mm, |z| <= 2350 mm; endcap planes z = +-2450 mm, 300 <= r <= 2100 mm).

struct FaceCase {
  const char* name;
  double charge, pt, phi0, tanL;
  int subdet, side;
  // The expectation is written by hand and first checked against the analytic crossing, so that a
  // changed geometry cannot turn a case into one that tests something else.
  bool expectCrossing;
};

TEST_F(KalmanTest, PropagationToTheCalorimeterFacesHitsTheAnalyticIntersection) {
  const FaceCase cases[] = {
      {"barrel, central", +1, 5.0, 0.3, 0.5, UTIL::ZUNDetID::ECAL, UTIL::ZUNDetID::barrel, true},
      {"barrel, negative", -1, 1.2, -2.0, -0.8, UTIL::ZUNDetID::ECAL, UTIL::ZUNDetID::barrel, true},
      {"barrel missed through the end", +1, 5.0, 1.0, 2.0, UTIL::ZUNDetID::ECAL, UTIL::ZUNDetID::barrel, false},
      {"barrel never reached (curler)", -1, 0.4, 0.5, 0.3, UTIL::ZUNDetID::ECAL, UTIL::ZUNDetID::barrel, false},
      {"endcap +z, ECAL code", +1, 5.0, 1.0, 2.0, UTIL::ZUNDetID::ECAL, UTIL::ZUNDetID::fwd, true},
      {"endcap +z, ECAL_ENDCAP code", +1, 5.0, 1.0, 2.0, UTIL::ZUNDetID::ECAL_ENDCAP, UTIL::ZUNDetID::fwd, true},
      {"endcap -z", -1, 3.0, 2.5, -2.5, UTIL::ZUNDetID::ECAL_ENDCAP, UTIL::ZUNDetID::bwd, true},
      {"endcap behind the track", +1, 5.0, 1.0, 2.0, UTIL::ZUNDetID::ECAL, UTIL::ZUNDetID::bwd, false},
      {"endcap inside its inner radius", +1, 20.0, 0.2, 9.0, UTIL::ZUNDetID::ECAL, UTIL::ZUNDetID::fwd, false},
  };
  const gear::CalorimeterFaces faces;
  for (const FaceCase& c : cases) {
    const TrueHelix h = TrueHelix::fromMomentum(c.charge, c.pt, c.phi0, c.tanL, 0.01, -0.02);
    HitSet set;
    std::mt19937_64 rng(1);
    auto hits =
        std::fabs(c.tanL) > 1.2 ? diskHits(set, h, nullptr, 0.005) : makeTrack(set, Layout::BarrelPlanes, h, rng);
    if (std::fabs(c.tanL) <= 1.2) {  // the barrel hits of makeTrack are smeared; use exact ones
      // The smeared hits are destroyed here, so the list of pointers to them has to be emptied as
      // well before the exact ones are added.
      set.hits.clear();
      hits.clear();
      const double radii[8] = {16, 18, 37, 39, 58, 60, 153, 300};
      for (int k = 0; k < 8; ++k) {
        const V3 p = h.pos(h.sAtR(radii[k]));
        const double phi = std::atan2(p.y, p.x);
        hits.push_back(set.plane(p, kPi / 2, phi + kPi / 2, 0.0, 0.0, 0.004, 0.01, 0, 0,
                                 cellID(UTIL::ZUNDetID::VXD, 0, std::min(k, 5))));
      }
    }
    Fitted f = fitHits(*system, hits);
    ASSERT_EQ(f.code, IMarlinTrack::success) << c.name;
    // The analytic intersection, from the true helix.
    double s = -1.0;
    bool crosses = false;
    if (c.side == UTIL::ZUNDetID::barrel) {
      // The curler with pt 0.4 gives -1 here. The track with tanL = 2 does reach the radius, but
      // at z of about 3700 mm, beyond the half length of 2350 mm.
      s = h.sAtR(faces.barrelRadius);
      crosses = s > 0.0 && std::fabs(h.pos(s).z) <= faces.barrelHalfLength;
    } else {
      // The side serves as the sign of z. For tanL = 2 and the -z plane s is about -1225, behind
      // the start; for tanL = 9 it is 272 mm, which leaves the track inside the inner radius of
      // 300 mm.
      s = h.sAtZ(c.side * faces.endcapZ);
      const V3 p = h.pos(s);
      const double r = std::hypot(p.x, p.y);
      crosses = s > 0.0 && r >= faces.endcapInnerRadius && r <= faces.endcapOuterRadius;
    }
    ASSERT_EQ(crosses, c.expectCrossing) << c.name << ": the case does not test what it says";
    IMPL::TrackStateImpl ts;
    double chi2 = 0;
    int ndf = 0, element = 0;
    const int layer = cellID(c.subdet, c.side, 0);
    // From the outermost hit, which a backward fit visits first.
    const int code = f.track->propagateToLayer(layer, hits.back(), ts, chi2, ndf, element, IMarlinTrack::modeForward);
    // A face the track misses has a code of its own, different from the bad_intputs given for a
    // layer that is no face at all.
    if (!c.expectCrossing) {
      EXPECT_EQ(code, IMarlinTrack::no_intersection) << c.name;
      continue;
    }
    ASSERT_EQ(code, IMarlinTrack::success) << c.name;
    // On success the element that was hit is reported with the same code as the layer asked for.
    EXPECT_EQ(element, layer);
    const V3 x = h.pos(s);
    // The reference point is the crossing up to its single-precision rounding,
    // and the stored helix passes through the analytic crossing.
    EXPECT_LT(distance(ts.getReferencePoint(), x), 1e-3) << c.name;
    EXPECT_LT(distanceFromState(ts, x), 1e-6) << c.name;
    EXPECT_NEAR(wrap(ts.getPhi() - (h.phi0 - h.omega * s)), 0.0, 1e-6) << c.name;
    EXPECT_GT(covDiag(ts, 0), 0.0);
  }
}

// ---------------------------------------------------------------------------------------------
// Bad input: a return code, never a crash or a state with not-a-number.

struct AddCase {
  const char* name;
  // The hit is made inside the set it is given, which owns it, so it lives at least until addHit
  // has returned; the null case leaves the set empty.
  std::function<EVENT::TrackerHit*(HitSet&)> make;
  int expected;
};

TEST_F(KalmanTest, HitsThatCannotBeMeasuredAreRefused) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  const V3 p{10, 20, 220};
  const int id = cellID(UTIL::ZUNDetID::FTD, 1, 0);
  auto planeWith = [&](V3 q, double du, double dv, double uPhi, double vTheta, double vPhi, bool oneD) {
    // The inner function copies its values, because it is called after planeWith has returned and
    // its arguments are gone.
    return [=](HitSet& s) { return s.plane(q, kPi / 2, uPhi, vTheta, vPhi, du, dv, 0, 0, id, oneD); };
  };
  auto pointWith = [&](std::vector<float> cov, bool oneD) {
    return [=](HitSet& s) {
      auto h = std::make_unique<IMPL::TrackerHitImpl>();
      const double q[3] = {p.x, p.y, p.z};
      h->setPosition(q);
      // The list is the lower triangle xx, xy, yy, xz, yz, zz, so {1e-5, 0, 0, 0, 0, 1e-4}
      // measures x and z and has its normal along y.
      h->setCovMatrix(cov);
      if (oneD) h->setType(1 << UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL);
      s.hits.push_back(std::move(h));
      return s.hits.back().get();
    };
  };
  // The table draws the line for points: a covariance may lack one direction, the normal, but with
  // two or three lacking there is no plane to measure in. For planar hits a zero dV is accepted
  // only together with the one-dimensional flag.
  const AddCase cases[] = {
      {"valid planar hit", planeWith(p, 0.005, 0.005, 0.0, kPi / 2, kPi / 2, false), IMarlinTrack::success},
      {"valid strip hit without dV", planeWith(p, 0.005, 0.0, 0.0, kPi / 2, kPi / 2, true), IMarlinTrack::success},
      {"valid point with a covariance singular along its normal", pointWith({1e-5f, 0.f, 0.f, 0.f, 0.f, 1e-4f}, false),
       IMarlinTrack::success},
      {"null hit", [](HitSet&) { return static_cast<EVENT::TrackerHit*>(nullptr); }, IMarlinTrack::bad_intputs},
      {"NaN position", planeWith({nan, 20, 220}, 0.005, 0.005, 0.0, kPi / 2, kPi / 2, false),
       IMarlinTrack::bad_intputs},
      {"infinite position", planeWith({10, inf, 220}, 0.005, 0.005, 0.0, kPi / 2, kPi / 2, false),
       IMarlinTrack::bad_intputs},
      {"zero dU", planeWith(p, 0.0, 0.005, 0.0, kPi / 2, kPi / 2, false), IMarlinTrack::bad_intputs},
      {"negative dU", planeWith(p, -0.005, 0.005, 0.0, kPi / 2, kPi / 2, false), IMarlinTrack::bad_intputs},
      {"NaN dU", planeWith(p, nan, 0.005, 0.0, kPi / 2, kPi / 2, false), IMarlinTrack::bad_intputs},
      {"zero dV on a 2D hit", planeWith(p, 0.005, 0.0, 0.0, kPi / 2, kPi / 2, false), IMarlinTrack::bad_intputs},
      {"u parallel to v", planeWith(p, 0.005, 0.005, 0.0, kPi / 2, 0.0, false), IMarlinTrack::bad_intputs},
      {"point with zero covariance", pointWith({0, 0, 0, 0, 0, 0}, false), IMarlinTrack::bad_intputs},
      {"point with a rank-one covariance", pointWith({0, 0, 0, 0, 0, 1e-4f}, false), IMarlinTrack::bad_intputs},
      {"point with NaN covariance", pointWith({1e-5f, 0, 1e-5f, 0, 0, float(nan)}, false), IMarlinTrack::bad_intputs},
      {"point with a negative variance", pointWith({1e-5f, 0, 1e-5f, 0, 0, -1e-4f}, false), IMarlinTrack::bad_intputs},
      {"one-dimensional hit that is no plane", pointWith({1e-5f, 0, 1e-5f, 0, 0, 1e-4f}, true),
       IMarlinTrack::bad_intputs},
  };
  for (const AddCase& c : cases) {
    HitSet set;
    // Each case has its own track, so a code cannot depend on the hits tried before.
    std::unique_ptr<IMarlinTrack> track(system->createTrack());
    EXPECT_EQ(track->addHit(c.make(set)), c.expected) << c.name;
  }
}

IMPL::TrackStateImpl seedWith(float d0, float omega, float cov0, float bzUnused = 0) {
  (void)bzUnused;
  EVENT::FloatVec cov(15, 0.f);
  // The variance of d0 is the one the cases vary: 0 makes the whole matrix singular, and
  // not-a-number tests the check on its entries. The other four are wide and valid, so a refusal
  // can be traced to the argument that was changed.
  cov[0] = cov0;
  cov[2] = 100.f;
  cov[5] = 1e-4f;
  cov[9] = 1e6f;
  cov[14] = 100.f;
  const float ref[3] = {0, 0, 0};
  return IMPL::TrackStateImpl(0, d0, 0.7f, omega, 0.f, 6.f, cov, ref);
}

TEST_F(KalmanTest, BadSeedsAndMisuseGiveReturnCodes) {
  const TrueHelix h{0.02, 0.7, 0.001049273603, -0.03, 6.0};
  HitSet set;
  auto hits = diskHits(set, h, nullptr, 0.005, 0);
  const double nan = std::nan("");
  struct SeedCase {
    const char* name;
    IMPL::TrackStateImpl seed;
    double bz;
  };
  const SeedCase seeds[] = {
      {"zero curvature", seedWith(0.f, 0.f, 1e6f), kBz},
      {"NaN d0", seedWith(float(nan), 0.001f, 1e6f), kBz},
      {"singular covariance", seedWith(0.f, 0.001f, 0.f), kBz},
      {"NaN covariance", seedWith(0.f, 0.001f, float(nan)), kBz},
      {"zero field", seedWith(0.f, 0.001f, 1e6f), 0.0},
      {"NaN field", seedWith(0.f, 0.001f, 1e6f), nan},
  };
  for (const SeedCase& c : seeds) {
    std::unique_ptr<IMarlinTrack> track(system->createTrack());
    for (auto* hit : hits) track->addHit(hit);
    EXPECT_EQ(track->initialise(c.seed, c.bz, IMarlinTrack::backward), IMarlinTrack::bad_intputs) << c.name;
    // A refused seed leaves the track without a start, so the fit is refused too instead of
    // running on leftover or default values.
    EXPECT_EQ(track->fit(DBL_MAX), IMarlinTrack::bad_intputs) << c.name;
    IMPL::TrackStateImpl ts;
    double chi2 = 0;
    int ndf = 0;
    // Which code comes back is left open here; the test asks only that no state is reported as
    // good.
    EXPECT_NE(track->propagate(gear::Vector3D(0, 0, 0), ts, chi2, ndf), IMarlinTrack::success) << c.name;
  }

  const IMPL::TrackStateImpl good = wrapperSeed(hits);
  {  // fewer measurements than parameters
    std::unique_ptr<IMarlinTrack> track(system->createTrack());
    // Two planar hits give four measurements, one fewer than the five parameters.
    track->addHit(hits[0]);
    track->addHit(hits[6]);
    track->initialise(good, kBz, IMarlinTrack::backward);
    EXPECT_EQ(track->fit(DBL_MAX), IMarlinTrack::bad_intputs);
  }
  {  // fit without initialise, chi2 limits that are no limits
    std::unique_ptr<IMarlinTrack> track(system->createTrack());
    for (auto* hit : hits) track->addHit(hit);
    EXPECT_EQ(track->fit(DBL_MAX), IMarlinTrack::bad_intputs);
    // The track now has a valid seed and enough hits, so the limit is the reason left for
    // refusing. A limit has to be a number above zero.
    track->initialise(good, kBz, IMarlinTrack::backward);
    EXPECT_EQ(track->fit(nan), IMarlinTrack::bad_intputs);
    EXPECT_EQ(track->fit(0.0), IMarlinTrack::bad_intputs);
  }
  {  // use before and after the fit
    std::unique_ptr<IMarlinTrack> track(system->createTrack());
    for (auto* hit : hits) track->addHit(hit);
    IMPL::TrackStateImpl ts;
    double chi2 = 0;
    int ndf = 0, element = 0;
    std::vector<std::pair<EVENT::TrackerHit*, double>> inFit;
    // Asking for results too early gives `error`, while a wrong argument after the fit gives
    // `bad_intputs`; callers can tell the two apart.
    EXPECT_EQ(track->getTrackState(hits[0], ts, chi2, ndf), IMarlinTrack::error);
    EXPECT_EQ(track->getHitsInFit(inFit), IMarlinTrack::error);
    track->initialise(good, kBz, IMarlinTrack::backward);
    ASSERT_EQ(track->fit(DBL_MAX), IMarlinTrack::success);
    // A track is fitted once: after a successful fit neither a second fit nor another hit is
    // accepted, so the stored states keep matching the hits.
    EXPECT_EQ(track->fit(DBL_MAX), IMarlinTrack::bad_intputs);
    EXPECT_EQ(track->addHit(hits[0]), IMarlinTrack::bad_intputs);
    // This hit is well formed but was not added to the track, so there is no state for it.
    HitSet other;
    auto* stranger = other.plane({1, 2, 3}, kPi / 2, 0, kPi / 2, kPi / 2, 0.005, 0.005, 0, 0, 0);
    EXPECT_EQ(track->getTrackState(stranger, ts, chi2, ndf), IMarlinTrack::bad_intputs);
    EXPECT_EQ(track->propagate(gear::Vector3D(nan, 0, 0), ts, chi2, ndf), IMarlinTrack::bad_intputs);
    // A tracker disk, a calorimeter layer other than 0 and an endcap without a side are not faces
    // the track can be carried to, and they are refused as input rather than reported as missed.
    const int unknownLayers[] = {cellID(UTIL::ZUNDetID::FTD, 1, 3), cellID(UTIL::ZUNDetID::ECAL, 0, 1),
                                 cellID(UTIL::ZUNDetID::ECAL_ENDCAP, 0, 0)};
    for (int layer : unknownLayers)
      EXPECT_EQ(track->propagateToLayer(layer, hits[6], ts, chi2, ndf, element, IMarlinTrack::modeForward),
                IMarlinTrack::bad_intputs);
    // The layer is a valid face this time, so the refusal comes from the unknown starting hit.
    EXPECT_EQ(track->propagateToLayer(cellID(UTIL::ZUNDetID::ECAL, 1, 0), stranger, ts, chi2, ndf, element,
                                      IMarlinTrack::modeForward),
              IMarlinTrack::bad_intputs);
  }
}

}  // namespace
