// Upper-tail chi-squared probability against closed forms computed here in
// long double, independently of the library's incomplete-gamma code.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Math/DistFunc.h"
#include "Math/ProbFuncMathCore.h"

namespace {

// Q(k/2, x/2) as a sum of positive terms: for even k
//   exp(-x/2) * sum_{i<k/2} (x/2)^i / i!
// and for odd k
//   erfc(sqrt(x/2)) + exp(-x/2) * sum_{i=1}^{(k-1)/2} (x/2)^(i-1/2) / Gamma(i+1/2).
// Each term is formed in log space so that nothing overflows for large x.
long double closedFormUpperTail(long double x, int k) {
  const long double h = x / 2;
  const long double logH = std::log(h);
  long double sum = 0;
  if (k % 2 == 0) {
    for (int i = 0; i < k / 2; ++i) sum += std::exp(-h + i * logH - std::lgamma(i + 1.0L));
  } else {
    sum = std::erfc(std::sqrt(h));
    for (int i = 1; i <= (k - 1) / 2; ++i) sum += std::exp(-h + (i - 0.5L) * logH - std::lgamma(i + 0.5L));
  }
  return sum;
}

struct Case {
  double x;
  int ndf;
};

TEST(ChisquaredCdfC, MatchesClosedFormsToTwelveDigits) {
  std::vector<Case> cases;
  for (int ndf : {1, 2, 3, 4, 5, 7, 10, 11, 20, 51, 100, 200})
    for (double x : {1e-6, 0.01, 0.5, 1.0, 2.5, 5.0, 9.9, 20.0, 47.3, 100.0, 300.0, 700.0, 1300.0})
      cases.push_back({x, ndf});
  int checked = 0;
  for (const Case& c : cases) {
    const long double expected = closedFormUpperTail(c.x, c.ndf);
    if (expected < 1e-300L) continue;  // below the range where accuracy is promised
    const double got = ROOT::Math::chisquared_cdf_c(c.x, c.ndf, 0);
    const double relative = std::fabs(static_cast<double>((got - expected) / expected));
    EXPECT_LT(relative, 1e-12) << "x " << c.x << " ndf " << c.ndf << " got " << got << " expected "
                               << static_cast<double>(expected);
    ++checked;
  }
  EXPECT_GT(checked, 120);  // the table really reaches deep into the tail
}

TEST(ChisquaredCdfC, TextbookQuantiles) {
  // 95 % and 99 % points of the chi-squared tables.
  EXPECT_NEAR(ROOT::Math::chisquared_cdf_c(3.841459, 1), 0.05, 1e-7);
  EXPECT_NEAR(ROOT::Math::chisquared_cdf_c(6.634897, 1), 0.01, 1e-7);
  EXPECT_NEAR(ROOT::Math::chisquared_cdf_c(18.307038, 10), 0.05, 1e-7);
  // The median of chi2(2) is 2 ln 2.
  EXPECT_NEAR(ROOT::Math::chisquared_cdf_c(2 * std::log(2.0), 2), 0.5, 1e-15);
}

TEST(ChisquaredCdfC, ShiftByX0) {
  EXPECT_DOUBLE_EQ(ROOT::Math::chisquared_cdf_c(7.0, 4, 2.0), ROOT::Math::chisquared_cdf_c(5.0, 4));
}

TEST(ChisquaredCdfC, ComplementsTheCdf) {
  for (int ndf : {1, 3, 8, 40})
    for (double x : {0.1, 1.0, 8.0, 40.0})
      EXPECT_NEAR(ROOT::Math::chisquared_cdf(x, ndf) + ROOT::Math::chisquared_cdf_c(x, ndf), 1.0, 1e-14)
          << "x " << x << " ndf " << ndf;
}

TEST(ChisquaredCdfC, DefinedValuesOutsideTheDomain) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Edge {
    double x, ndf, expected;
  };
  for (const Edge& e : std::vector<Edge>{{0.0, 5, 1.0},   // chi2 exactly 0
                                         {-3.0, 5, 1.0},  // negative chi2
                                         {4.2, 0, 1.0},   // no degrees of freedom
                                         {4.2, -2, 1.0},  // negative degrees of freedom
                                         {0.0, 0, 1.0},
                                         {inf, 5, 0.0},
                                         {1e6, 3, 0.0}})  // underflows quietly to 0
    EXPECT_EQ(ROOT::Math::chisquared_cdf_c(e.x, e.ndf), e.expected) << "x " << e.x << " ndf " << e.ndf;
  EXPECT_TRUE(std::isnan(ROOT::Math::chisquared_cdf_c(nan, 3)));
  EXPECT_TRUE(std::isnan(ROOT::Math::chisquared_cdf_c(2.0, nan)));
}

}  // namespace
