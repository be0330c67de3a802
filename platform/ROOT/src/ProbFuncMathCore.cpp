#include "Math/ProbFuncMathCore.h"

#include <cmath>
#include <limits>

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/gamma.hpp>

namespace ROOT {
namespace Math {

namespace {

// Results that underflow come back as 0 (or a denormal) instead of raising;
// domain errors cannot happen because the callers below screen the arguments.
// Computed in double: Boost's double-precision forms are accurate to a few
// units in the last place, and the long-double ones (x87) cost several times
// more, which a track fit asking for its probability notices.
using QuietPolicy =
    boost::math::policies::policy<boost::math::policies::underflow_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::denorm_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::promote_double<false>>;

}  // namespace

double chisquared_cdf_c(double x, double r, double x0) {
  const double t = x - x0;
  if (std::isnan(t) || std::isnan(r)) return std::numeric_limits<double>::quiet_NaN();
  if (t <= 0 || r <= 0) return 1.0;
  if (std::isinf(t)) return 0.0;
  if (std::isinf(r)) return 1.0;
  return boost::math::gamma_q(0.5 * r, 0.5 * t, QuietPolicy());
}

double chisquared_cdf(double x, double r, double x0) {
  const double t = x - x0;
  if (std::isnan(t) || std::isnan(r)) return std::numeric_limits<double>::quiet_NaN();
  if (t <= 0 || r <= 0) return 0.0;
  if (std::isinf(t)) return 1.0;
  if (std::isinf(r)) return 0.0;
  return boost::math::gamma_p(0.5 * r, 0.5 * t, QuietPolicy());
}

}  // namespace Math
}  // namespace ROOT
