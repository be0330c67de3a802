#ifndef ORVEXSIM_VALIDATION_H
#define ORVEXSIM_VALIDATION_H

#include <cstddef>
#include <string>
#include <vector>

// Thread safety: Moments is a plain value; the functions keep no state and
// may be called from several threads at once (writeSvgHistogram on
// different paths).

namespace OrvexSim {

/// Mean and standard deviation of a sample, with their statistical errors.
struct Moments {
  std::size_t n = 0;
  double mean = 0.;
  double width = 0.;  ///< standard deviation (n - 1 in the denominator)
  double meanError = 0.;
  double widthError = 0.;
};

Moments moments(const std::vector<double>& values);

/// Probability that a chi-squared of `ndf` degrees of freedom exceeds `chi2`.
double chi2Probability(double chi2, int ndf);

/// Kolmogorov-Smirnov p-value of the hypothesis that `values` are uniform on [0, 1].
double ksUniformPValue(std::vector<double> values);

/// What a validation histogram is expected to look like; drawn over it.
enum class Expectation { None, UnitGaussian, Flat };

/// Writes the histogram of `values` as an SVG picture: `nBins` bins on
/// [low, high), entries outside counted in the legend, the expected shape
/// (normalised to the entries inside) as a line, the mean and width in the
/// legend. Throws std::runtime_error when the file cannot be written.
void writeSvgHistogram(const std::string& path, const std::string& title, const std::string& xLabel,
                       const std::vector<double>& values, int nBins, double low, double high, Expectation expectation);

}  // namespace OrvexSim

#endif
