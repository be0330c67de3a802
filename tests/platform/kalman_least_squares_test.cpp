// The Kalman fitting system against the exact least-squares solution of the
// same model, on tracks dominated by multiple scattering: every state at every
// hit, in both filter directions, for forward disks and barrel layers.
//
// The exact solution is a Gauss-Newton fit written here, independently of the
// fitter: its parameters are the track at its first hit and two scattering
// angles at every later layer it leaves, its chi-squared the hit residuals and
// the angles over their Highland widths. The model is the fitter's own: a thin
// scatterer at each hit changes phi0 by theta1 sqrt(1 + tanL^2), tanLambda by
// theta2 (1 + tanL^2) and omega by theta2 omega tanL (fixed momentum), after
// the hit in the direction of flight.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IMPL/TrackStateImpl.h"
#include "IMPL/TrackerHitPlaneImpl.h"
#include "MarlinTrk/IMarlinTrack.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "common/seed_state.h"
#include "gear/GearMgr.h"

namespace {

using Eigen::MatrixXd;
using Eigen::Vector3d;
using Eigen::VectorXd;
using MarlinTrk::IMarlinTrack;

constexpr double kPi = 3.14159265358979323846;
constexpr double kC = 2.99792458e-4;  // GeV / (T mm)
constexpr double kPionMass = 0.13957;

// Tracks per sample; fewer in the (slow) sanitizer build, which looks for memory errors.
#ifdef __SANITIZE_ADDRESS__
constexpr int kTracks = 3;
#else
constexpr int kTracks = 12;
#endif

double wrap(double a) { return std::remainder(a, 2.0 * kPi); }

/// A measurement plane through a hit.
struct Plane {
  Vector3d origin, u, v;
  double sigmaU, sigmaV;
  int subdet, layer;
  Vector3d normal() const { return u.cross(v).normalized(); }
};

/// The track at a point: position, azimuth and dip of the direction, signed curvature.
struct Point {
  Vector3d x;
  double phi, tanL, omega;

  /// The point at transverse arc length s (direction azimuth phi - omega s).
  Point at(double s) const {
    const double p = phi - omega * s;
    return {x + Vector3d((std::sin(phi) - std::sin(p)) / omega, -(std::cos(phi) - std::cos(p)) / omega, s * tanL), p,
            tanL, omega};
  }
  Vector3d direction() const { return Vector3d(std::cos(phi), std::sin(phi), tanL).normalized(); }
};

/// The next crossing with the plane, by Newton's method from the straight-line estimate.
Point cross(const Point& from, const Plane& plane) {
  const Vector3d n = plane.normal();
  double s = n.dot(plane.origin - from.x) / n.dot(Vector3d(std::cos(from.phi), std::sin(from.phi), from.tanL));
  for (int i = 0; i < 30; ++i) {
    const Point p = from.at(s);
    const double g = n.dot(p.x - plane.origin);
    const double gp = n.dot(Vector3d(std::cos(p.phi), std::sin(p.phi), p.tanL));
    s -= g / gp;
    if (std::fabs(g) < 1e-13) break;
  }
  return from.at(s);
}

double highland(double p, double pathX0) {
  const double beta = p / std::sqrt(p * p + kPionMass * kPionMass);
  return 0.0136 / (beta * p) * std::sqrt(pathX0) * (1.0 + 0.038 * std::log(pathX0 / (beta * beta)));
}

/// The rms scattering angle of a layer of `thickness` X0 crossed at `pt` along `at`.
double theta0(const Point& at, const Plane& plane, double thickness, double bz) {
  const double pt = kC * std::fabs(bz) / std::fabs(at.omega);
  const double p = pt * std::sqrt(1.0 + at.tanL * at.tanL);
  const double cosIncidence = std::max(std::fabs(at.direction().dot(plane.normal())), 0.05);
  return highland(p, thickness / cosIncidence);
}

void kick(Point& p, double theta1, double theta2) {
  const double sec2 = 1.0 + p.tanL * p.tanL;
  p.phi += theta1 * std::sqrt(sec2);
  p.omega += theta2 * p.omega * p.tanL;
  p.tanL += theta2 * sec2;
}

/// A track of the model: the state at the first plane (its local u, v offsets
/// from the plane's origin, phi, tanL, omega) and two angles per later plane.
class Model {
public:
  Model(std::vector<Plane> planes, double thickness, double bz)
      : _planes(std::move(planes)), _thickness(thickness), _bz(bz) {}

  int parameters() const { return 5 + 2 * int(_planes.size() - 1); }
  const std::vector<Plane>& planes() const { return _planes; }

  /// The track at every plane as it arrives there.
  std::vector<Point> trajectory(const VectorXd& p) const {
    std::vector<Point> points;
    const Plane& first = _planes[0];
    Point at{first.origin + p[0] * first.u + p[1] * first.v, p[2], p[3], p[4]};
    points.push_back(at);
    for (std::size_t i = 1; i < _planes.size(); ++i) {
      Point leaving = points.back();
      kick(leaving, p[5 + 2 * (i - 1)], p[6 + 2 * (i - 1)]);
      points.push_back(cross(leaving, _planes[i]));
    }
    return points;
  }
  /// The scattering widths along a trajectory: those of planes 0 .. n-2.
  std::vector<double> widths(const std::vector<Point>& points) const {
    std::vector<double> w;
    for (std::size_t i = 0; i + 1 < _planes.size(); ++i) w.push_back(theta0(points[i], _planes[i], _thickness, _bz));
    return w;
  }
  /// Residuals in units of their errors: hits (u, v) and angles over their widths.
  VectorXd residuals(const VectorXd& p, const std::vector<double>& w, const std::vector<Vector3d>& hits) const {
    const std::vector<Point> points = trajectory(p);
    VectorXd r(2 * _planes.size() + 2 * w.size());
    for (std::size_t i = 0; i < _planes.size(); ++i) {
      const Vector3d d = points[i].x - hits[i];
      r[2 * i] = d.dot(_planes[i].u) / _planes[i].sigmaU;
      r[2 * i + 1] = d.dot(_planes[i].v) / _planes[i].sigmaV;
    }
    for (std::size_t i = 0; i < w.size(); ++i) {
      r[2 * _planes.size() + 2 * i] = p[5 + 2 * i] / w[i];
      r[2 * _planes.size() + 2 * i + 1] = p[6 + 2 * i] / w[i];
    }
    return r;
  }

private:
  std::vector<Plane> _planes;
  double _thickness, _bz;
};

/// Central-difference Jacobian of f at p.
template <typename F>
MatrixXd jacobian(const F& f, const VectorXd& p, const VectorXd& steps) {
  const VectorXd f0 = f(p);
  MatrixXd J(f0.size(), p.size());
  for (int j = 0; j < p.size(); ++j) {
    VectorXd a = p, b = p;
    a[j] += steps[j];
    b[j] -= steps[j];
    J.col(j) = (f(a) - f(b)) / (2.0 * steps[j]);
  }
  return J;
}

VectorXd stepsFor(const VectorXd& p) {
  VectorXd h(p.size());
  h.head<5>() << 1e-6, 1e-6, 1e-8, 1e-8, std::max(1e-12, 1e-6 * std::fabs(p[4]));
  for (int i = 5; i < p.size(); ++i) h[i] = 1e-7;
  return h;
}

/// The perigee parameters (d0, phi0, omega, z0, tanLambda) of the track at
/// `at` with respect to the reference point `ref` (its closest point in xy
/// on the same turn).
Eigen::Matrix<double, 5, 1> perigee(const Point& at, const Vector3d& ref) {
  const Vector3d n(-std::sin(at.phi), std::cos(at.phi), 0.0);
  const Vector3d centre = at.x - n / at.omega;
  Vector3d toRef = ref - centre;
  toRef[2] = 0.0;
  const Vector3d closest = centre + toRef.normalized() / std::fabs(at.omega);
  const Vector3d nClosest = at.omega * (closest - centre);
  const double phi0 = std::atan2(-nClosest[0], nClosest[1]);
  const double s = wrap(at.phi - phi0) / at.omega;
  const double d0 = (closest - ref).dot(Vector3d(-std::sin(phi0), std::cos(phi0), 0.0));
  Eigen::Matrix<double, 5, 1> q;
  q << d0, phi0, at.omega, at.x[2] + s * at.tanL - ref[2], at.tanL;
  return q;
}

/// The least-squares solution: the track parameters and their covariance.
struct Solution {
  VectorXd p;
  MatrixXd cov;
};

Solution leastSquares(const Model& model, const std::vector<Vector3d>& hits, VectorXd p) {
  std::vector<double> w = model.widths(model.trajectory(p));
  for (int iteration = 0; iteration < 12; ++iteration) {
    auto f = [&](const VectorXd& x) { return model.residuals(x, w, hits); };
    const MatrixXd J = jacobian(f, p, stepsFor(p));
    const VectorXd step = (J.transpose() * J).ldlt().solve(-J.transpose() * f(p));
    p += step;
    w = model.widths(model.trajectory(p));
    if (step.cwiseAbs().maxCoeff() < 1e-13) break;
  }
  auto f = [&](const VectorXd& x) { return model.residuals(x, w, hits); };
  const MatrixXd J = jacobian(f, p, stepsFor(p));
  return {p, (J.transpose() * J).inverse()};
}

int cellID(int subdet, int side, int layer) {
  UTIL::BitField64 e(UTIL::ZUNCellID0::encoder_string);
  e[UTIL::ZUNCellID0::subdet] = subdet;
  e[UTIL::ZUNCellID0::side] = side;
  e[UTIL::ZUNCellID0::layer] = layer;
  return static_cast<int>(e.lowWord());
}

/// A planar hit at `x` on the plane (its directions as the fitter reads them back from floats).
std::unique_ptr<IMPL::TrackerHitPlaneImpl> planarHit(const Vector3d& x, Plane& plane) {
  auto hit = std::make_unique<IMPL::TrackerHitPlaneImpl>();
  const double pos[3] = {x[0], x[1], x[2]};
  hit->setPosition(pos);
  auto angles = [](const Vector3d& d) {
    return std::pair<float, float>(float(std::acos(std::clamp(d[2], -1.0, 1.0))), float(std::atan2(d[1], d[0])));
  };
  const auto [uTheta, uPhi] = angles(plane.u);
  const auto [vTheta, vPhi] = angles(plane.v);
  hit->setU(uTheta, uPhi);
  hit->setV(vTheta, vPhi);
  auto unit = [](float theta, float phi) {
    return Vector3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
  };
  plane.u = unit(uTheta, uPhi);  // what the fitter will use
  plane.v = unit(vTheta, vPhi);
  plane.origin = x;
  hit->setdU(float(plane.sigmaU));
  hit->setdV(float(plane.sigmaV));
  plane.sigmaU = hit->getdU();
  plane.sigmaV = hit->getdV();
  hit->setCellID0(cellID(plane.subdet, plane.subdet == UTIL::ZUNDetID::FTD ? 1 : 0, plane.layer));
  return hit;
}

enum class Layout { Disks, Barrel };

struct Case {
  const char* name;
  Layout layout;
  double bz;
  double ptMin, ptMax;
  double tanLMin, tanLMax;
  double thickness;  // X0 per layer
};

/// The planes of a layout for a track starting at the origin along `start`:
/// disks at fixed z, or barrel planes tangent to the cylinder where the track crosses it.
std::vector<Plane> planesFor(const Case& c, const Point& start) {
  std::vector<Plane> planes;
  if (c.layout == Layout::Disks) {
    const double z[7] = {220, 370, 640, 950, 1300, 1590, 1880};
    for (int k = 0; k < 7; ++k) {
      const double a = 2.0 + 0.1 * k;
      planes.push_back({Vector3d(0, 0, z[k]), Vector3d(std::cos(a), std::sin(a), 0),
                        Vector3d(-std::sin(a), std::cos(a), 0), 0.005, 0.005, UTIL::ZUNDetID::FTD, k});
    }
  } else {
    const double radii[8] = {16, 18, 37, 39, 58, 60, 153, 300};
    for (int k = 0; k < 8; ++k) {
      // Where the track meets the cylinder (the plane of the model is then tangent there).
      double lo = 0.0, hi = radii[k] * 1.2;
      for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (start.at(mid).x.head<2>().norm() < radii[k] ? lo : hi) = mid;
      }
      const Vector3d x = start.at(lo).x;
      const double phi = std::atan2(x[1], x[0]);
      planes.push_back({x, Vector3d(-std::sin(phi), std::cos(phi), 0), Vector3d(0, 0, 1), 0.004, 0.010,
                        k < 6 ? UTIL::ZUNDetID::VXD : UTIL::ZUNDetID::SIT, k < 6 ? k : k - 6});
    }
  }
  return planes;
}

/// Per track: the largest distance of a fitted state from the exact one (in
/// the fitted standard deviation), the largest relative difference of the
/// errors and the largest difference of the corr(tanLambda, z0).
struct Agreement {
  double parameters = 0.0, errors = 0.0, correlation = 0.0;
  void add(const Agreement& o) {
    parameters = std::max(parameters, o.parameters);
    errors = std::max(errors, o.errors);
    correlation = std::max(correlation, o.correlation);
  }
};

/// A simulated track of the model: its truth at every plane (with random
/// scattering), its hits smeared on their planes, and the geometry with the
/// field and the planes' material for the fitter.
struct SimulatedTrack {
  std::vector<Plane> planes;
  std::vector<Point> truth;
  std::vector<std::unique_ptr<IMPL::TrackerHitPlaneImpl>> owned;
  std::vector<EVENT::TrackerHit*> hits;
  std::vector<Vector3d> hitPositions;
  gear::GearMgr gear;

  SimulatedTrack(const Case& c, std::mt19937_64& rng, int index) {
    std::uniform_real_distribution<double> pt(c.ptMin, c.ptMax), phi(-kPi, kPi), tanL(c.tanLMin, c.tanLMax);
    std::normal_distribution<double> gauss;
    const double charge = index % 2 ? 1.0 : -1.0;
    const Point start{Vector3d::Zero(), phi(rng), tanL(rng), charge * kC * c.bz / pt(rng)};
    planes = planesFor(c, start);
    truth.push_back(cross(start, planes[0]));
    for (std::size_t i = 1; i < planes.size(); ++i) {
      Point leaving = truth.back();
      const double w = theta0(leaving, planes[i - 1], c.thickness, c.bz);
      kick(leaving, w * gauss(rng), w * gauss(rng));
      truth.push_back(cross(leaving, planes[i]));
    }
    gear.clearMaterial();
    gear.clearLayerGeometry();
    gear.setBField(c.bz);
    for (std::size_t i = 0; i < planes.size(); ++i) {
      const Vector3d x =
          truth[i].x + planes[i].sigmaU * gauss(rng) * planes[i].u + planes[i].sigmaV * gauss(rng) * planes[i].v;
      owned.push_back(planarHit(x, planes[i]));
      hits.push_back(owned.back().get());
      hitPositions.push_back(x);
      gear.setMaterial(planes[i].subdet, planes[i].layer, c.thickness);
    }
  }

  /// The fitted track, seeded as the fit wrapper seeds it, or null when the fit fails.
  std::unique_ptr<IMarlinTrack> fit(MarlinTrk::IMarlinTrkSystem& system, bool direction, double bz) const {
    std::unique_ptr<IMarlinTrack> track(system.createTrack());
    for (EVENT::TrackerHit* hit : hits)
      if (track->addHit(hit) != IMarlinTrack::success) return nullptr;
    const std::size_t n = hits.size();
    track->initialise(
        seedstate::seedThrough(hits[0]->getPosition(), hits[n / 2]->getPosition(), hits[n - 1]->getPosition(), bz), bz,
        direction);
    if (track->fit(DBL_MAX) != IMarlinTrack::success) return nullptr;
    return track;
  }
};

class KalmanLeastSquares : public ::testing::TestWithParam<Case> {};

TEST_P(KalmanLeastSquares, EveryStateAtEveryHitIsTheExactSolution) {
  const Case& c = GetParam();
  std::mt19937_64 rng(20261221);
  Agreement worst[2];
  for (int t = 0; t < kTracks; ++t) {
    const SimulatedTrack sim(c, rng, t);
    const std::vector<Plane>& planes = sim.planes;
    const std::vector<Point>& truth = sim.truth;
    const std::vector<EVENT::TrackerHit*>& hits = sim.hits;
    // The exact solution, from the truth.
    const Model model(planes, c.thickness, c.bz);
    VectorXd p0(model.parameters());
    p0.setZero();
    p0[2] = truth[0].phi;
    p0[3] = truth[0].tanL;
    p0[4] = truth[0].omega;
    const Solution exact = leastSquares(model, sim.hitPositions, p0);

    MarlinTrk::MarlinKalTest system(sim.gear);
    for (bool direction : {IMarlinTrack::forward, IMarlinTrack::backward}) {
      const std::unique_ptr<IMarlinTrack> track = sim.fit(system, direction, c.bz);
      ASSERT_NE(track, nullptr) << c.name << " track " << t;
      const std::size_t n = hits.size();
      Agreement agreement;
      for (std::size_t i = 0; i < n; ++i) {
        IMPL::TrackStateImpl ts;
        double chi2 = 0.0;
        int ndf = 0;
        ASSERT_EQ(track->getTrackState(hits[i], ts, chi2, ndf), IMarlinTrack::success);
        const float* r = ts.getReferencePoint();
        const Vector3d ref(r[0], r[1], r[2]);
        auto stateAt = [&](const VectorXd& p) {
          const Eigen::Matrix<double, 5, 1> q = perigee(model.trajectory(p)[i], ref);
          return VectorXd(q);
        };
        const VectorXd q = stateAt(exact.p);
        const MatrixXd G = jacobian(stateAt, exact.p, stepsFor(exact.p));
        const MatrixXd cov = G * exact.cov * G.transpose();
        const double fitted[5] = {ts.getD0(), ts.getPhi(), ts.getOmega(), ts.getZ0(), ts.getTanLambda()};
        const EVENT::FloatVec& fc = ts.getCovMatrix();
        for (int k = 0; k < 5; ++k) {
          const double sigma = std::sqrt(double(fc[k * (k + 1) / 2 + k]));
          const double d = k == 1 ? wrap(fitted[k] - q[k]) : fitted[k] - q[k];
          agreement.parameters = std::max(agreement.parameters, std::fabs(d) / sigma);
          agreement.errors = std::max(agreement.errors, std::fabs(sigma / std::sqrt(cov(k, k)) - 1.0));
        }
        const double corrFit = fc[13] / std::sqrt(double(fc[9]) * double(fc[14]));
        const double corrExact = cov(4, 3) / std::sqrt(cov(3, 3) * cov(4, 4));
        agreement.correlation = std::max(agreement.correlation, std::fabs(corrFit - corrExact));
      }
      worst[direction ? 0 : 1].add(agreement);
    }
  }
  for (int d = 0; d < 2; ++d) {
    std::cout << "[ " << c.name << (d == 0 ? " forward" : " backward") << " ] " << kTracks
              << " tracks, largest difference from the exact solution at any hit: parameters " << worst[d].parameters
              << " sigma, errors " << worst[d].errors << " (relative), corr(tanLambda, z0) " << worst[d].correlation
              << "\n";
    // Within a small fraction of a standard deviation (the mismatch of one pass
    // around a single helix was a quarter of one); the errors to 2 %.
    EXPECT_LT(worst[d].parameters, 0.05) << (d == 0 ? "forward" : "backward");
    EXPECT_LT(worst[d].errors, 0.02) << (d == 0 ? "forward" : "backward");
    EXPECT_LT(worst[d].correlation, 0.01) << (d == 0 ? "forward" : "backward");
  }
}

/// Median and width (half the central 68.3 %) of a sample.
std::pair<double, double> medianAndWidth(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&v](double f) { return v[std::size_t(f * double(v.size() - 1))]; };
  return {at(0.5), 0.5 * (at(0.8415) - at(0.1585))};
}

// Against the simulated truth: the z0 pull at the first and the last hit, and
// the chi-squared, of many scattering-dominated forward tracks.
TEST(KalmanPullsAtEveryHit, FirstAndLastHitOfScatteringDominatedForwardTracks) {
  const Case c{"disks_0.3_to_1_GeV_1T", Layout::Disks, 1.0, 0.3, 1.0, 2.0, 5.0, 0.01};
  // The sanitizer build (slow) fits a few tracks for memory errors only: the
  // width of samples of a few hundred still moves by 0.1.
#ifdef __SANITIZE_ADDRESS__
  constexpr int kSample = 50;
  constexpr bool kJudged = false;
#else
  constexpr int kSample = 2000;
  constexpr bool kJudged = true;
#endif
  std::mt19937_64 rng(20261222);
  std::vector<double> pulls[2][2];  // [direction][first hit, last hit]
  for (int t = 0; t < kSample; ++t) {
    const SimulatedTrack sim(c, rng, t);
    MarlinTrk::MarlinKalTest system(sim.gear);
    for (bool direction : {IMarlinTrack::forward, IMarlinTrack::backward}) {
      const std::unique_ptr<IMarlinTrack> track = sim.fit(system, direction, c.bz);
      ASSERT_NE(track, nullptr);
      for (int end = 0; end < 2; ++end) {
        const std::size_t i = end == 0 ? 0 : sim.hits.size() - 1;
        IMPL::TrackStateImpl ts;
        double chi2 = 0.0;
        int ndf = 0;
        ASSERT_EQ(track->getTrackState(sim.hits[i], ts, chi2, ndf), IMarlinTrack::success);
        const float* r = ts.getReferencePoint();
        const Eigen::Matrix<double, 5, 1> q = perigee(sim.truth[i], Vector3d(r[0], r[1], r[2]));
        pulls[direction ? 0 : 1][end].push_back((ts.getZ0() - q[3]) / std::sqrt(double(ts.getCovMatrix()[9])));
      }
    }
  }
  for (int d = 0; d < 2; ++d) {
    for (int end = 0; end < 2; ++end) {
      const auto [median, width] = medianAndWidth(pulls[d][end]);
      std::cout << "[ " << c.name << (d == 0 ? " forward" : " backward") << " ] z0 pull at the "
                << (end == 0 ? "first" : "last") << " hit: median " << median << ", width " << width << " (" << kSample
                << " tracks)\n";
      if (!kJudged) continue;
      EXPECT_LT(std::fabs(median), 0.06);
      EXPECT_NEAR(width, 1.0, 0.05);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ScatteringDominated, KalmanLeastSquares,
    ::testing::Values(Case{"disks_0.3_to_1_GeV_1T", Layout::Disks, 1.0, 0.3, 1.0, 2.0, 5.0, 0.01},
                      Case{"disks_1_to_3_GeV_3.5T", Layout::Disks, 3.5, 1.0, 3.0, 2.0, 5.0, 0.01},
                      Case{"barrel_0.3_to_1_GeV_1T", Layout::Barrel, 1.0, 0.3, 1.0, -1.0, 1.0, 0.01},
                      Case{"barrel_1_to_3_GeV_3.5T", Layout::Barrel, 3.5, 1.0, 3.0, -1.0, 1.0, 0.005}),
    [](const ::testing::TestParamInfo<Case>& param) {
      std::string name = param.param.name;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

}  // namespace
