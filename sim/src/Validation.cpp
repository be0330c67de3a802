/*
 * Statistical checks for samples of doubles, plus a plain SVG plot to look at them. The two
 * p-value functions and the moment calculation are independent and keep no shared state, so they
 * can be called in any order. The histogram writer bins the sample, scales an optional expected
 * curve to the binned entries, builds the whole image in memory and only then opens the output
 * file. It reuses the moment calculation for its caption. Bad arguments and a failed write are
 * reported as exceptions.
 */
#include "OrvexSim/Validation.h"

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace OrvexSim {

// Width is the sample standard deviation with n - 1 in the denominator, so it needs two values;
// with fewer, the fields not yet set keep their defaults. The error on the width uses the
// large-sample formula for Gaussian data. For {1, 3}: mean 2, width 1.414, meanError 1, widthError
// 1.
Moments moments(const std::vector<double>& values) {
  Moments m;
  m.n = values.size();
  if (m.n == 0) return m;
  double sum = 0.;
  for (double v : values) sum += v;
  m.mean = sum / double(m.n);
  if (m.n < 2) return m;
  double squares = 0.;
  for (double v : values) squares += (v - m.mean) * (v - m.mean);
  m.width = std::sqrt(squares / double(m.n - 1));
  m.meanError = m.width / std::sqrt(double(m.n));
  m.widthError = m.width / std::sqrt(2. * double(m.n - 1));
  return m;
}

double chi2Probability(double chi2, int ndf) {
  // Writing the test as !(chi2 >= 0.) also rejects NaN, which chi2 < 0. would let through.
  if (ndf <= 0 || !(chi2 >= 0.)) {
    std::ostringstream msg;
    msg << "chi2Probability: needs ndf > 0 and chi2 >= 0, got chi2 = " << chi2 << ", ndf = " << ndf;
    throw std::invalid_argument(msg.str());
  }
  // The regularized upper incomplete gamma function is the upper tail of the chi-square
  // distribution, so a large chi2 gives a small result. With chi2 = 2 and ndf = 2 it is exp(-1),
  // about 0.37.
  return boost::math::gamma_q(0.5 * ndf, 0.5 * chi2);
}

// Tests the values against a uniform distribution on [0, 1]. The vector is taken by value because
// it gets sorted, leaving the caller's order alone.
double ksUniformPValue(std::vector<double> values) {
  const std::size_t n = values.size();
  if (n == 0) throw std::invalid_argument("ksUniformPValue: no values");
  std::sort(values.begin(), values.end());
  double d = 0.;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = std::min(1., std::max(0., values[i]));
    // The empirical distribution jumps at each sorted value, so the gap to x is checked both just
    // after and just before the step. For {0.2, 0.9} the gaps are 0.3 and 0.2, then 0.1 and 0.4,
    // giving d = 0.4.
    d = std::max({d, double(i + 1) / double(n) - x, x - double(i) / double(n)});
  }
  // Kolmogorov's limiting distribution with Stephens' correction for finite n.
  const double sqrtN = std::sqrt(double(n));
  const double lambda = (sqrtN + 0.12 + 0.11 / sqrtN) * d;
  // For small lambda the alternating terms barely shrink, and 100 of them would nearly cancel to 0
  // although the true probability is close to 1.
  if (lambda < 0.2) return 1.;
  double sum = 0.;
  for (int k = 1; k <= 100; ++k) {
    const double term = 2. * (k % 2 ? 1. : -1.) * std::exp(-2. * k * k * lambda * lambda);
    sum += term;
    if (std::abs(term) < 1e-12) break;
  }
  return std::min(1., std::max(0., sum));
}

namespace {

// Works one character at a time, so the ampersands it inserts are not escaped again. Quotes pass
// unchanged, which suits element text but not attribute values.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void writeSvgHistogram(const std::string& path, const std::string& title, const std::string& xLabel,
                       const std::vector<double>& values, int nBins, double low, double high, Expectation expectation) {
  if (nBins < 1 || !(high > low)) {
    std::ostringstream msg;
    msg << "writeSvgHistogram: needs nBins >= 1 and high > low, got " << nBins << " bins on [" << low << ", " << high
        << ")";
    throw std::invalid_argument(msg.str());
  }
  std::vector<double> counts(nBins, 0.);
  std::size_t outside = 0;
  for (double v : values) {
    const double f = (v - low) / (high - low);
    // Bins cover the half-open range [low, high). A value equal to high counts as outside, as does
    // NaN, since both comparisons fail.
    if (f >= 0. && f < 1.) {
      // Rounding in f * nBins can reach nBins even when f is below 1; the clamp keeps the index in
      // range.
      counts[std::min(nBins - 1, static_cast<int>(f * nBins))] += 1.;
    } else {
      ++outside;
    }
  }
  const double inside = double(values.size() - outside);
  const double binWidth = (high - low) / nBins;
  // Expected entries per bin at x, normalized to the entries inside the range rather than to the
  // whole sample. For 1000 inside and a bin width of 0.1, the unit Gaussian peaks at about 39.9.
  auto expected = [&](double x) {
    if (expectation == Expectation::UnitGaussian) {
      return inside * binWidth * std::exp(-0.5 * x * x) / std::sqrt(2. * 3.14159265358979323846);
    }
    if (expectation == Expectation::Flat) return inside / nBins;
    return 0.;
  };
  double top = *std::max_element(counts.begin(), counts.end());
  // Samples the same 201 points as the polyline below, so the curve cannot rise above the plot.
  for (int i = 0; i <= 200; ++i) top = std::max(top, expected(low + (high - low) * i / 200.));
  // The fallback of 1 avoids dividing by zero in py when no bin has entries.
  top = top > 0. ? 1.1 * top : 1.;

  const double width = 640., height = 420., left = 60., right = 20., upper = 40., lower = 50.;
  const double plotW = width - left - right, plotH = height - upper - lower;
  auto px = [&](double x) { return left + (x - low) / (high - low) * plotW; };
  // SVG y grows downwards, so counts are flipped: 0 maps to 370 and top maps to 40.
  auto py = [&](double y) { return upper + plotH - y / top * plotH; };

  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << width / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">" << escape(title)
      << "</text>\n";
  svg << "<path fill=\"#9ecae1\" stroke=\"#3182bd\" d=\"M" << px(low) << ' ' << py(0.);
  // Two points per bin draw its flat top; the vertical steps come from neighbouring bins sharing
  // an x.
  for (int i = 0; i < nBins; ++i)
    svg << " L" << px(low + i * binWidth) << ' ' << py(counts[i]) << " L" << px(low + (i + 1) * binWidth) << ' '
        << py(counts[i]);
  svg << " L" << px(high) << ' ' << py(0.) << " Z\"/>\n";
  if (expectation != Expectation::None) {
    svg << "<polyline fill=\"none\" stroke=\"#d62728\" stroke-width=\"2\" points=\"";
    for (int i = 0; i <= 200; ++i) {
      const double x = low + (high - low) * i / 200.;
      svg << px(x) << ',' << py(expected(x)) << ' ';
    }
    svg << "\"/>\n";
  }
  svg << "<line x1=\"" << left << "\" y1=\"" << py(0.) << "\" x2=\"" << left + plotW << "\" y2=\"" << py(0.)
      << "\" stroke=\"black\"/>\n<line x1=\"" << left << "\" y1=\"" << upper << "\" x2=\"" << left << "\" y2=\""
      << py(0.) << "\" stroke=\"black\"/>\n";
  for (int i = 0; i <= 4; ++i) {
    const double x = low + (high - low) * i / 4.;
    svg << "<text x=\"" << px(x) << "\" y=\"" << py(0.) + 16 << "\" text-anchor=\"middle\">" << x << "</text>\n";
    const double y = top * i / 4.;
    svg << "<text x=\"" << left - 6 << "\" y=\"" << py(y) + 4 << "\" text-anchor=\"end\">" << std::lround(y)
        << "</text>\n";
  }
  svg << "<text x=\"" << left + plotW / 2 << "\" y=\"" << height - 12 << "\" text-anchor=\"middle\">" << escape(xLabel)
      << "</text>\n";
  // The caption covers all values, including those outside the plotted range.
  const Moments m = moments(values);
  svg << "<text x=\"" << left + plotW - 4 << "\" y=\"" << upper + 14 << "\" text-anchor=\"end\">entries " << m.n
      << ", mean " << m.mean << ", width " << m.width << ", outside " << outside << "</text>\n";
  svg << "</svg>\n";

  std::ofstream file(path);
  file << svg.str();
  // A failed open also leaves the stream in a failed state, so one check after writing covers
  // both.
  if (!file) throw std::runtime_error("writeSvgHistogram: cannot write " + path);
}

}  // namespace OrvexSim
