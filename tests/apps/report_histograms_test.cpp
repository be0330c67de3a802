// The summary's fixed-size accumulators: their figures against the ones of
// the sorted values, and merging that is exact whatever the split and order.

#include "ReportHistograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using OrvexApp::Axis;
using OrvexApp::Distribution;
using OrvexApp::ProbabilityHistogram;

// Quantile of the values with linear interpolation between neighbours, the reference for the
// binned figures. For {10, 20, 30, 40} and q = 0.5, x = 1.5, so i = 1, f = 0.5 and the result is
// 25. At q = 1 there is no right neighbour and the last value is returned. Needs at least one
// value; the vector is taken by value because it is sorted here.
double sortedQuantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double x = q * double(v.size() - 1);
  const auto i = std::size_t(x);
  const double f = x - double(i);
  return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v.back();
}

// Half the distance between the quantiles one sigma below and above a Gaussian's mean, so it
// equals sigma for a Gaussian while far outliers hardly move it.
double sortedSigma68(const std::vector<double>& v) {
  return 0.5 * (sortedQuantile(v, 0.841345) - sortedQuantile(v, 0.158655));
}

// The fixed seed makes each run judge the same values.
std::vector<double> gaussian(std::size_t n, double mean, double sigma, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal(mean, sigma);
  std::vector<double> v(n);
  for (double& x : v) x = normal(engine);
  return v;
}

struct Case {
  const char* what;
  double mean, sigma;
  int binsPerDecade;
  // Multiplied by sigma in the test: 0.002 at sigma 1.2e-6 allows a difference of 2.4e-9.
  double tolerance;  // relative, on sigma68
};

class DistributionFigures : public ::testing::TestWithParam<Case> {};

// Residuals of every scale (omega ~ 1e-6, d0 ~ 1e-2, pulls ~ 1) and both binnings.
TEST_P(DistributionFigures, MatchSortedValues) {
  const Case c = GetParam();
  const std::vector<double> values = gaussian(20000, c.mean, c.sigma, 7);
  Distribution d(c.binsPerDecade);
  for (double x : values) d.fill(x);
  EXPECT_EQ(d.count(), values.size());
  EXPECT_NEAR(d.sigma68(), sortedSigma68(values), c.tolerance * c.sigma) << c.what;
  EXPECT_NEAR(d.median(), sortedQuantile(values, 0.5), 2 * c.tolerance * c.sigma) << c.what;
  double sum = 0;
  for (double x : values) sum += x;
  // This bound is absolute, unlike the two above: 2^-40 is about 9.1e-13, just under 1e-12.
  EXPECT_NEAR(d.mean(), sum / double(values.size()), 1e-12) << c.what;  // fixed point: 2^-40 per value
}

INSTANTIATE_TEST_SUITE_P(Scales, DistributionFigures,
                         ::testing::Values(Case{"pull", 0.0, 1.0, Distribution::kFine, 0.002},
                                           Case{"pull, coarse", 0.0, 1.0, Distribution::kCoarse, 0.004},
                                           Case{"omega residual", 0.0, 1.2e-6, Distribution::kFine, 0.002},
                                           Case{"d0 residual with an offset", 0.004, 0.0127, Distribution::kFine,
                                                0.002}));

// One distribution is carried through all the stages, so each expectation depends on the fills
// before it: empty, then only non-finite values, then one value, then one beyond the bins.
TEST(Distribution, EdgeCasesAndOddValues) {
  Distribution d;
  EXPECT_TRUE(std::isnan(d.mean()));
  EXPECT_TRUE(std::isnan(d.sigma68()));
  EXPECT_TRUE(std::isnan(d.median()));
  d.fill(std::nan(""));
  d.fill(INFINITY);
  EXPECT_EQ(d.count(), 0u);
  EXPECT_EQ(d.notFinite(), 2u);
  d.fill(0.0);
  EXPECT_TRUE(std::isnan(d.sigma68()));  // one value has no width
  EXPECT_NEAR(d.median(), 0.0, 1e-12);
  d.fill(2e7);  // beyond the bins: counted, left out of the mean, an infinite quantile
  EXPECT_EQ(d.count(), 2u);
  EXPECT_DOUBLE_EQ(d.mean(), 0.0);
  EXPECT_TRUE(std::isinf(d.quantile(0.99)));
  EXPECT_THROW(Distribution(0), std::invalid_argument);
  // Distributions of different binning must refuse to merge; the default binning is therefore not
  // kFine.
  EXPECT_THROW(d.merge(Distribution(Distribution::kFine)), std::invalid_argument);
}

// Filled in one go, or in three parts merged in any order: identical figures.
TEST(Distribution, MergeIsExactAndOrderIndependent) {
  const std::vector<double> values = gaussian(9000, 0.1, 0.7, 11);
  Distribution whole(Distribution::kFine);
  for (double x : values) whole.fill(x);
  Distribution parts[3] = {Distribution(Distribution::kFine), Distribution(Distribution::kFine),
                           Distribution(Distribution::kFine)};
  // Deals the values out in turn and from the back, so the parts differ from the whole in filling
  // order as well as in content.
  for (std::size_t i = 0; i < values.size(); ++i) parts[i % 3].fill(values[values.size() - 1 - i]);
  for (const auto& order : {std::vector<int>{0, 1, 2}, std::vector<int>{2, 0, 1}}) {
    Distribution merged(Distribution::kFine);
    for (int k : order) merged.merge(parts[k]);
    EXPECT_EQ(merged.count(), whole.count());
    // Exact equality is meant: a plain floating-point sum could round differently for each order
    // of adding.
    EXPECT_EQ(merged.mean(), whole.mean());
    EXPECT_EQ(merged.sigma68(), whole.sigma68());
    EXPECT_EQ(merged.quantile(0.05), whole.quantile(0.05));
  }
}

TEST(Distribution, PartsOfDisjointRangesMergedAndReloadedGiveTheWhole) {
  const std::vector<double> values = gaussian(6000, 0.0, 0.7, 5);
  Distribution whole(Distribution::kFine);
  for (double x : values) whole.fill(x);
  // Each part holds bins the others do not: below -0.5, between, above 0.5.
  Distribution below(Distribution::kFine), middle(Distribution::kFine), above(Distribution::kFine);
  // The limits are half-open: -0.5 itself goes to the middle part and 0.5 to the upper one.
  for (double x : values) (x < -0.5 ? below : x < 0.5 ? middle : above).fill(x);
  // One part through its saved state, as a shard's figures come back.
  OrvexApp::StateWriter saved;
  above.save(saved);
  OrvexApp::StateReader reading(saved.values());
  Distribution reloaded(Distribution::kFine);
  reloaded.load(reading);
  Distribution merged(Distribution::kFine);
  // Starting in the middle makes the merged range grow upwards first and then downwards.
  for (const Distribution* part : {&middle, &reloaded, &below}) merged.merge(*part);
  OrvexApp::StateWriter mergedState, wholeState;
  merged.save(mergedState);
  whole.save(wholeState);
  // Comparing saved states checks everything that is stored, not just the quantiles sampled below.
  EXPECT_EQ(mergedState.values(), wholeState.values());
  for (double q : {0.01, 0.16, 0.5, 0.84, 0.99}) EXPECT_EQ(merged.quantile(q), whole.quantile(q)) << q;
}

TEST(ProbabilityHistogram, FlatnessFiguresMatchSortedValues) {
  std::mt19937_64 engine(3);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<double> p(5000);
  // Adds a spike near zero to a flat distribution. The product of two uniform numbers is below
  // 0.02 with probability 0.02 * (1 + ln 50), about 0.098, so roughly 490 of the 5000 values fall
  // below 1e-4.
  for (double& x : p) x = uniform(engine) * uniform(engine) < 0.02 ? 1e-4 * uniform(engine) : uniform(engine);
  ProbabilityHistogram h;
  for (double x : p) h.fill(x);
  h.fill(-0.1);
  h.fill(std::nan(""));
  EXPECT_EQ(h.count(), p.size());
  EXPECT_EQ(h.invalid(), 2u);

  std::sort(p.begin(), p.end());
  const double n = double(p.size());
  double d = 0;
  // Largest distance between the sorted values' step function and the flat one. The step rises
  // from i/n to (i+1)/n at p[i], so both sides count: {0.3, 0.6} gives 0.2 and 0.3, then 0.4 and
  // 0.1, hence 0.4.
  for (std::size_t i = 0; i < p.size(); ++i) d = std::max({d, double(i + 1) / n - p[i], p[i] - double(i) / n});
  const auto [ksD, ksP] = h.ksUniform();
  EXPECT_LE(ksD, d + 1e-12);
  // The binned distance may fall short of the exact one by at most 1e-4 + 1/5000 = 3e-4, and may
  // not exceed it.
  EXPECT_GE(ksD, d - 1e-4 - 1.0 / n);
  EXPECT_GT(ksP, 0.0);
  EXPECT_LT(ksP, 1.0);
  // Counts the values strictly below 0.01; lower_bound relies on the sort above.
  const double below = double(std::lower_bound(p.begin(), p.end(), 0.01) - p.begin()) / n;
  EXPECT_DOUBLE_EQ(h.fractionBelow(0.01), below);
  double sum = 0;
  for (double x : p) sum += x;
  EXPECT_NEAR(h.mean(), sum / n, 1e-9);

  const std::vector<std::uint64_t> coarse = h.rebinned(50);
  std::uint64_t total = 0;
  for (std::uint64_t c : coarse) total += c;
  // Rebinning must neither lose a value nor bring in the two invalid ones.
  EXPECT_EQ(total, h.count());
  EXPECT_THROW(h.rebinned(3), std::invalid_argument);
}

// Bins include their lower edge and exclude their upper one, so 0.1 is in bin 0 but 1.0 is
// outside. Outside values and NaN give -1, which callers must check before using the result as an
// index. Edges must number at least two and strictly increase.
TEST(Axis, BinsAndRefusals) {
  const Axis a({0.1, 0.2, 0.5, 1.0});
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(a.bin(0.1), 0);
  EXPECT_EQ(a.bin(0.3), 1);
  EXPECT_EQ(a.bin(0.99), 2);
  EXPECT_EQ(a.bin(1.0), -1);
  EXPECT_EQ(a.bin(0.05), -1);
  EXPECT_EQ(a.bin(std::nan("")), -1);
  EXPECT_THROW(Axis({1.0}), std::invalid_argument);
  EXPECT_THROW(Axis({1.0, 0.5}), std::invalid_argument);
  EXPECT_THROW(Axis({1.0, 1.0, 2.0}), std::invalid_argument);
}

}  // namespace
