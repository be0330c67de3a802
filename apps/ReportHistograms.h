#ifndef APPS_REPORTHISTOGRAMS_H
#define APPS_REPORTHISTOGRAMS_H

// Fixed-size accumulators of the performance summary. They hold integer
// counts only (and a fixed-point sum), so merging is exact: accumulators
// filled with the same values give identical figures whatever the split and
// the order of filling and merging, and their size does not grow with the
// number of values.
//
// Threads: plain values without synchronisation; fill one per thread and
// merge them afterwards.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace OrvexApp {

/// The state of accumulators as a list of doubles, for a float/double tree of
/// a ROOT file: every value an integer below 2^53 (exact in a double) or a
/// double itself, so a state written and read back is the same state.
class StateWriter {
public:
  /// Throws std::overflow_error for a count of 2^53 or more.
  void count(std::uint64_t n);
  void value(double x) { _values.push_back(x); }
  const std::vector<double>& values() const { return _values; }

private:
  std::vector<double> _values;
};

/// Reads what a StateWriter wrote, in the same order; throws
/// std::invalid_argument when the list ends early or holds no count.
class StateReader {
public:
  explicit StateReader(const std::vector<double>& values) : _values(values) {}
  std::uint64_t count();
  double value();
  bool atEnd() const { return _next == _values.size(); }

private:
  const std::vector<double>& _values;
  std::size_t _next = 0;
};

/// Bins given by their edges, ascending; a value outside or not finite falls in no bin.
class Axis {
public:
  explicit Axis(std::vector<double> edges);
  /// The bin of x, or -1 when x lies outside [first edge, last edge) or is not finite.
  int bin(double x) const;
  std::size_t size() const { return _edges.size() - 1; }
  double low(std::size_t i) const { return _edges[i]; }
  double high(std::size_t i) const { return _edges[i + 1]; }
  const std::vector<double>& edges() const { return _edges; }
  bool operator==(const Axis& o) const { return _edges == o._edges; }

private:
  std::vector<double> _edges;
};

/// The mean of values, summed in fixed point (2^-40, so an absolute precision
/// of 1e-12 per value) so that merging is exact. Values beyond 1e6 in size and
/// values that are not finite are counted apart and left out.
class Mean {
public:
  void fill(double x);
  void merge(const Mean& other);
  /// NaN when no value was taken.
  double value() const;
  /// Values taken into the mean.
  std::uint64_t count() const { return _count; }
  /// Values left out (not finite or beyond 1e6).
  std::uint64_t leftOut() const { return _leftOut; }
  void save(StateWriter& out) const;
  /// Replaces this one by the saved state.
  void load(StateReader& in);

private:
  std::uint64_t _count = 0, _leftOut = 0;
  __int128 _sum = 0;
};

/// The distribution of a quantity of any sign and scale: counts in bins of
/// 1/binsPerDecade decade in |x| (from 1e-12 to 1e6, each sign; |x| below
/// 1e-12 in one central bin, beyond 1e6 in an overflow bin each side), the
/// number of values that were not finite, and their Mean. Quantiles are interpolated linearly within a bin. The binning
/// adds no bias, but a quantile differs from the one of the sorted values by a
/// part of the statistical spread of the values inside its bin: for a
/// Gaussian's sigma68 about 0.1 % at 200 bins per decade and 0.3 % at 50, for
/// thousands of values (the statistical error of sigma68 itself is about
/// 1/sqrt(n)); a distribution narrower than a bin about a large value is not
/// resolved (use Mean for such). Only the bins between the lowest and the
/// highest value filled take memory (8 bytes each, with a decade to spare on each side).
class Distribution {
public:
  static constexpr int kCoarse = 50, kFine = 200;
  explicit Distribution(int binsPerDecade = kCoarse);
  void fill(double x);
  /// Adds another's values; throws std::invalid_argument for another binning.
  void merge(const Distribution& other);

  /// Finite values filled.
  std::uint64_t count() const { return _count; }
  std::uint64_t notFinite() const { return _notFinite; }
  /// Mean of the finite values up to 1e6 in size; NaN when there are none.
  double mean() const { return _mean.value(); }
  /// The q-quantile (0 < q < 1) of the finite values; NaN when there are none.
  double quantile(double q) const;
  double median() const { return quantile(0.5); }
  /// Half-width of the central 68.3 % (the Gaussian sigma, insensitive to
  /// tails); NaN for fewer than 2 values.
  double sigma68() const;
  void save(StateWriter& out) const;
  /// Replaces this one by the saved state; throws std::invalid_argument for another binning.
  void load(StateReader& in);

private:
  std::size_t side() const;
  /// All bins: both sides, the central one and the two overflows.
  std::size_t bins() const;
  std::size_t index(double x) const;
  /// Makes _bins hold the bins first .. end - 1 (and those it held).
  void cover(std::size_t first, std::size_t end);
  std::pair<double, double> interval(std::size_t i) const;
  int _perDecade;
  /// The counts of bins _offset .. _offset + _bins.size() - 1; the others are empty.
  std::vector<std::uint64_t> _bins;
  std::size_t _offset = 0;
  /// Every bin outside [_first, _end) is empty: merging and quantiles look at these only.
  std::size_t _first = std::numeric_limits<std::size_t>::max(), _end = 0;
  std::uint64_t _count = 0, _notFinite = 0;
  Mean _mean;
};

/// A probability in [0, 1] in 10,000 equal bins, for the flatness test and its histogram.
class ProbabilityHistogram {
public:
  static constexpr std::size_t kBins = 10000;
  ProbabilityHistogram() : _bins(kBins, 0) {}
  void fill(double p);
  void merge(const ProbabilityHistogram& other);
  std::uint64_t count() const { return _count; }
  /// Values that were not finite or outside [0, 1].
  std::uint64_t invalid() const { return _invalid; }
  std::uint64_t bin(std::size_t i) const { return _bins[i]; }
  /// Fraction of the values below p (p on a bin edge: a multiple of 1e-4).
  double fractionBelow(double p) const;
  double mean() const { return _mean.value(); }
  /// Kolmogorov-Smirnov distance to the uniform distribution at the bin
  /// edges (within 1e-4 plus the largest bin's fraction of the distance over
  /// all values), and its asymptotic p-value.
  std::pair<double, double> ksUniform() const;
  /// Counts in `n` equal bins (n divides kBins).
  std::vector<std::uint64_t> rebinned(std::size_t n) const;
  void save(StateWriter& out) const;
  /// Replaces this one by the saved state.
  void load(StateReader& in);

private:
  std::vector<std::uint64_t> _bins;
  std::uint64_t _count = 0, _invalid = 0;
  Mean _mean;
};

}  // namespace OrvexApp

#endif
