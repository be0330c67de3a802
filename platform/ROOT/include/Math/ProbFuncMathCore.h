#ifndef ROOT_MATH_PROBFUNCMATHCORE_H
#define ROOT_MATH_PROBFUNCMATHCORE_H

namespace ROOT {
namespace Math {

/// Upper-tail probability of the chi-squared distribution with `r` degrees
/// of freedom, shifted by `x0`: the probability that a chi-squared variable
/// exceeds `x`, i.e. Q(r/2, (x - x0)/2), the regularised upper incomplete
/// gamma function.
///
/// Accurate to better than 1e-12 relative wherever the result is above 1e-300.
///
/// Values outside the distribution's domain are defined as follows:
/// - `x - x0 <= 0` returns 1 (a chi-squared variable is never negative);
/// - `r <= 0` (no degrees of freedom, or a negative count) returns 1 as well:
///   the degenerate distribution puts no weight above any value we are asked
///   about, and a fit with no degrees of freedom is thus never rejected;
/// - `x - x0 = +inf` with `r > 0` returns 0;
/// - any NaN argument returns NaN.
double chisquared_cdf_c(double x, double r, double x0 = 0);

/// Cumulative distribution of the chi-squared distribution: 1 - chisquared_cdf_c,
/// computed directly (no cancellation for small values). Same domain rules,
/// mirrored: 0 where chisquared_cdf_c returns 1.
double chisquared_cdf(double x, double r, double x0 = 0);

}  // namespace Math
}  // namespace ROOT

#endif
