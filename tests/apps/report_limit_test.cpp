// The least-squares limit of a track's hits against the closed forms for
// equally spaced layers: Gluckstern's curvature error for N points and the
// straight-line fit in z.

#include "ReportLimit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Layout {
  int n;
  double first, last, resolution;
};

class LimitOfEquallySpacedLayers : public ::testing::TestWithParam<Layout> {};

// A stiff track across N equally spaced barrel layers that measure r-phi and z
// with one resolution: the curvature error is Gluckstern's exact expression
// sigma / L^2 * sqrt(720 (N-1)^3 / ((N-2) N (N+1) (N+2))) (not its large-N
// form sqrt(720 / (N+4))), and z0, tanLambda are those of a straight line z(r).
TEST_P(LimitOfEquallySpacedLayers, MatchesClosedForms) {
  const Layout l = GetParam();
  const OrvexSim::Detector detector = OrvexSim::Detector::equallySpacedBarrel(l.n, l.first, l.last, 800, l.resolution);
  OrvexSim::SimOptions options;
  options.smearing = false;
  options.multipleScattering = false;
  OrvexSim::Simulator simulator(detector, options, 1);
  for (const double theta : {kPi / 2, 1.2}) {
    OrvexSim::ParticleState state;
    state.charge = 1;
    const double pT = 2000;
    state.momentum = {pT * std::cos(0.4), pT * std::sin(0.4), pT / std::tan(theta)};
    const OrvexSim::Event event = simulator.simulate(std::vector<OrvexSim::ParticleState>{state});
    const OrvexSim::SimParticle& particle = event.particles().front();
    ASSERT_EQ(particle.hits.size(), std::size_t(l.n));
    const std::array<double, 5> sigma = OrvexApp::leastSquaresLimit(particle.helix, particle.hits);

    const double n = l.n, length = l.last - l.first;
    const double gluckstern = l.resolution / (length * length) *
                              std::sqrt(720 * (n - 1) * (n - 1) * (n - 1) / ((n - 2) * n * (n + 1) * (n + 2)));
    EXPECT_NEAR(sigma[2] / gluckstern, 1.0, 1e-3) << "N = " << l.n << ", theta = " << theta;

    // z = z0 + r tanLambda, each z measured with the resolution.
    double sumR = 0, sumR2 = 0;
    for (int i = 0; i < l.n; ++i) {
      const double r = l.first + length * i / (n - 1);
      sumR += r, sumR2 += r * r;
    }
    const double spread = sumR2 - sumR * sumR / n;
    EXPECT_NEAR(sigma[4] / (l.resolution / std::sqrt(spread)), 1.0, 2e-3) << "theta = " << theta;
    EXPECT_NEAR(sigma[3] / (l.resolution * std::sqrt(sumR2 / (n * spread))), 1.0, 2e-3) << "theta = " << theta;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LimitOfEquallySpacedLayers,
                         ::testing::Values(Layout{4, 30, 120, 0.005}, Layout{6, 16, 60, 0.004},
                                           Layout{10, 20, 300, 0.01}));

TEST(LeastSquaresLimit, TooFewMeasurementsGiveNoLimit) {
  const OrvexSim::Detector detector = OrvexSim::Detector::equallySpacedBarrel(2, 20, 60, 500, 0.005);
  OrvexSim::SimOptions options;
  options.smearing = false;
  options.multipleScattering = false;
  OrvexSim::Simulator simulator(detector, options, 1);
  OrvexSim::ParticleState state;
  state.momentum = {5, 0, 1};
  const OrvexSim::Event event = simulator.simulate(std::vector<OrvexSim::ParticleState>{state});
  const OrvexSim::SimParticle& particle = event.particles().front();
  ASSERT_EQ(particle.hits.size(), 2u);  // four coordinates for five parameters
  for (double s : OrvexApp::leastSquaresLimit(particle.helix, particle.hits)) EXPECT_TRUE(std::isnan(s));
  for (double s : OrvexApp::leastSquaresLimit(particle.helix, {})) EXPECT_TRUE(std::isnan(s));
}

}  // namespace
