/*
 * Accumulates values into integer counts and a fixed-point sum, and derives quantiles, widths,
 * means and a flatness test from them. A fill sorts the value into a bin or, if it is not usable,
 * into a separate counter, and passes accepted values on to a Mean. Merging adds counts and sums,
 * so it gives the same result in any order. Saving flattens a state into a list of doubles without
 * field names, so each load must read in exactly the order its save wrote. Loading checks the
 * binning against the receiving object and throws std::invalid_argument on a mismatch.
 */
#include "ReportHistograms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace OrvexApp {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Distribution's bins: per sign kDecades * perDecade bins in |x| from 10^kLowestPower,
// then the central bin and an overflow bin each side.
constexpr int kLowestPower = -12;
constexpr int kDecades = 18;
// These must stay equal to 10^kLowestPower and 10^(kLowestPower + kDecades), here 10^(-12 + 18) =
// 1e6; index() compares with them while interval() computes its edges from the powers.
constexpr double kSmallest = 1e-12, kLargest = 1e6;
// An accepted value is below 1e6, so scaled by 2^40 it stays below about 1.1e18 and fits the
// 64-bit result of llround; more than 43 bits would not. Saved sums do not carry this scale, so
// changing it changes the meaning of states already written.
constexpr int kFixedPointBits = 40;

}  // namespace

Axis::Axis(std::vector<double> edges) : _edges(std::move(edges)) {
  // is_sorted accepts equal neighbours, so adjacent_find is needed to reject duplicate edges,
  // which would make an empty bin.
  if (_edges.size() < 2 || !std::is_sorted(_edges.begin(), _edges.end()) ||
      std::adjacent_find(_edges.begin(), _edges.end()) != _edges.end())
    throw std::invalid_argument("Axis: needs at least two edges in strictly ascending order");
}

int Axis::bin(double x) const {
  // Written as a negation so that NaN, which fails both comparisons, also gives -1.
  if (!(x >= _edges.front() && x < _edges.back())) return -1;
  // upper_bound finds the first edge above x, so a value on an edge belongs to the bin it opens:
  // with edges 0, 1, 2, x = 1 finds edge 2 and gives bin 1.
  return int(std::upper_bound(_edges.begin(), _edges.end(), x) - _edges.begin()) - 1;
}

Distribution::Distribution(int binsPerDecade) : _perDecade(binsPerDecade) {
  if (binsPerDecade < 1 || binsPerDecade > 1000)
    throw std::invalid_argument("Distribution: " + std::to_string(binsPerDecade) +
                                " bins per decade, expected 1 to 1000");
}

std::size_t Distribution::side() const { return std::size_t(kDecades * _perDecade); }

// Bins run in ascending order of x: 0 is the negative overflow, then the negative side mirrored,
// the central bin, the positive side and the positive overflow. At 50 per decade a side has 900
// bins and the centre is 901; x = 1 gives k = (0 + 12) * 50 = 600, hence bin 1502, and x = -1
// gives bin 300.
std::size_t Distribution::index(double x) const {
  const std::size_t central = side() + 1;
  const double a = std::abs(x);
  if (a < kSmallest) return central;
  if (a >= kLargest) return x < 0 ? 0 : 2 * central;
  // The min guards against log10 rounding up to 6 just below 1e6, which would spill into the
  // overflow bin.
  const auto k = std::min(side() - 1, std::size_t((std::log10(a) - kLowestPower) * _perDecade));
  return x < 0 ? central - 1 - k : central + 1 + k;
}

// Inverse of index(): bin 1502 at 50 per decade gives 10^0 to 10^0.02, about 1 to 1.047. On the
// negative side the edges swap, so low stays below high.
std::pair<double, double> Distribution::interval(std::size_t i) const {
  const std::size_t central = side() + 1;
  const auto edge = [this](std::size_t k) { return std::pow(10.0, kLowestPower + double(k) / _perDecade); };
  if (i == 0) return {-kInf, -kLargest};
  if (i < central) return {-edge(central - i), -edge(central - i - 1)};
  if (i == central) return {-kSmallest, kSmallest};
  if (i < 2 * central) return {edge(i - central - 1), edge(i - central)};
  return {kLargest, kInf};
}

void Mean::fill(double x) {
  if (!(std::abs(x) < kLargest)) {
    ++_leftOut;
    return;
  }
  // The sum is an integer, so adding is associative and the order of fills and merges cannot
  // change it, as it could with doubles.
  _sum += std::llround(std::ldexp(x, kFixedPointBits));
  ++_count;
}

void Mean::merge(const Mean& other) {
  _count += other._count;
  _leftOut += other._leftOut;
  _sum += other._sum;
}

double Mean::value() const { return _count == 0 ? kNaN : std::ldexp(double(_sum), -kFixedPointBits) / double(_count); }

std::size_t Distribution::bins() const { return 2 * side() + 3; }

void Distribution::cover(std::size_t first, std::size_t end) {
  const std::size_t held = _offset + _bins.size();
  if (!_bins.empty() && first >= _offset && end <= held) return;
  // Grown with room to spare, by at least a decade each way it grows.
  const std::size_t room = std::max(std::size_t(_perDecade), _bins.size() / 2);
  // With nothing held, _offset has no meaning, so both ends come from the request: bin 1502 alone
  // at 50 per decade allocates 1452 to 1552. Otherwise only the side that falls short moves,
  // clamped to the valid range. Growing by half the present size keeps repeated copying rare.
  const std::size_t low = _bins.empty() || first < _offset ? first - std::min(first, room) : _offset;
  const std::size_t high = _bins.empty() || end > held ? std::min(bins(), end + room) : held;
  std::vector<std::uint64_t> grown(high - low, 0);
  std::copy(_bins.begin(), _bins.end(), grown.begin() + long(_bins.empty() ? 0 : _offset - low));
  _bins = std::move(grown);
  _offset = low;
}

void Distribution::fill(double x) {
  if (!std::isfinite(x)) {
    ++_notFinite;
    return;
  }
  const std::size_t i = index(x);
  cover(i, i + 1);
  ++_bins[i - _offset];
  _first = std::min(_first, i);
  _end = std::max(_end, i + 1);
  ++_count;
  // Overflow values count in the bins and in _count but are kept from the mean here, so they do
  // not show up in its leftOut either.
  if (std::abs(x) < kLargest) _mean.fill(x);
}

void Distribution::merge(const Distribution& other) {
  if (other._perDecade != _perDecade)
    throw std::invalid_argument("Distribution::merge: " + std::to_string(other._perDecade) +
                                " bins per decade cannot join " + std::to_string(_perDecade));
  // An accumulator without finite values has _first at the maximum and _end at 0, so it skips the
  // bins; its notFinite count is still added below.
  if (other._first < other._end) {
    cover(other._first, other._end);
    for (std::size_t i = other._first; i < other._end; ++i) _bins[i - _offset] += other._bins[i - other._offset];
    _first = std::min(_first, other._first);
    _end = std::max(_end, other._end);
  }
  _count += other._count;
  _notFinite += other._notFinite;
  _mean.merge(other._mean);
}

double Distribution::quantile(double q) const {
  if (_count == 0 || !(q > 0 && q < 1)) return kNaN;
  const double target = q * double(_count);
  double below = 0;
  for (std::size_t i = _first; i < _end; ++i) {
    const double n = double(_bins[i - _offset]);
    // Takes the first non-empty bin where the running count reaches the target. With counts 1, 2,
    // 1 and q = 0.5 the target is 2, reached in the second bin at (2 - 1) / 2, its middle.
    if (n > 0 && below + n >= target) {
      const auto [low, high] = interval(i);
      // An overflow bin has no finite width to interpolate in, so the quantile is reported as
      // infinite.
      if (std::isinf(low)) return low;
      if (std::isinf(high)) return high;
      return low + (target - below) / n * (high - low);
    }
    below += n;
  }
  return kNaN;
}

double Distribution::sigma68() const {
  if (_count < 2) return kNaN;
  // These are the Gaussian probabilities at +1 and -1 sigma. The result is not finite when either
  // quantile falls in an overflow bin.
  return 0.5 * (quantile(0.841345) - quantile(0.158655));
}

void ProbabilityHistogram::fill(double p) {
  if (!(p >= 0 && p <= 1)) {
    ++_invalid;
    return;
  }
  // p = 1 would give index 10000, one past the end, so it joins the last bin.
  ++_bins[std::min(kBins - 1, std::size_t(p * double(kBins)))];
  ++_count;
  _mean.fill(p);
}

void ProbabilityHistogram::merge(const ProbabilityHistogram& other) {
  for (std::size_t i = 0; i < kBins; ++i) _bins[i] += other._bins[i];
  _count += other._count;
  _invalid += other._invalid;
  _mean.merge(other._mean);
}

double ProbabilityHistogram::fractionBelow(double p) const {
  if (_count == 0) return kNaN;
  // Rounds instead of truncating, since a product such as p * 10000 may land just below the whole
  // number meant; p = 0.05 sums bins 0 to 499.
  const auto end = std::min(kBins, std::size_t(std::llround(p * double(kBins))));
  std::uint64_t below = 0;
  for (std::size_t i = 0; i < end; ++i) below += _bins[i];
  return double(below) / double(_count);
}

std::pair<double, double> ProbabilityHistogram::ksUniform() const {
  if (_count == 0) return {kNaN, kNaN};
  const double n = double(_count);
  double d = 0, below = 0;
  for (std::size_t i = 0; i < kBins; ++i) {
    below += double(_bins[i]);
    // Compares the cumulated fraction with the uniform expectation at the upper edge of bin i; if
    // all values sit in bin 0, d = 1 - 0.0001 = 0.9999.
    d = std::max(d, std::abs(below / n - double(i + 1) / double(kBins)));
  }
  const double sqrtN = std::sqrt(n);
  // Small-sample correction of the asymptotic formula: n = 100 and d = 0.1 give lambda = 10.131 *
  // 0.1 = 1.0131 and p of about 0.256.
  const double lambda = (sqrtN + 0.12 + 0.11 / sqrtN) * d;
  double p = 0;
  for (int k = 1; k <= 100; ++k) p += 2 * ((k % 2) ? 1 : -1) * std::exp(-2.0 * k * k * lambda * lambda);
  return {d, std::clamp(p, 0.0, 1.0)};
}

std::vector<std::uint64_t> ProbabilityHistogram::rebinned(std::size_t n) const {
  if (n == 0 || kBins % n != 0) throw std::invalid_argument("ProbabilityHistogram: cannot rebin into that many bins");
  std::vector<std::uint64_t> out(n, 0);
  // For n = 50 each output bin collects 200 fine bins, so fine bin 399 goes to bin 1.
  for (std::size_t i = 0; i < kBins; ++i) out[i / (kBins / n)] += _bins[i];
  return out;
}

}  // namespace OrvexApp

namespace OrvexApp {

namespace {

constexpr std::uint64_t kExactInDouble = std::uint64_t(1) << 53;

// A histogram of `size` bins (0: none yet) as its size and its non-zero bins
// as (index, count) pairs after their number; `held` holds bins offset ..
// offset + held.size() - 1, the others are empty.
void saveBins(StateWriter& out, std::size_t size, const std::vector<std::uint64_t>& held, std::size_t offset) {
  out.count(size);
  out.count(std::size_t(std::count_if(held.begin(), held.end(), [](std::uint64_t n) { return n != 0; })));
  for (std::size_t i = 0; i < held.size(); ++i)
    if (held[i] != 0) {
      out.count(offset + i);
      out.count(held[i]);
    }
}

void loadBins(StateReader& in, std::vector<std::uint64_t>& bins) {
  const std::uint64_t size = in.count();
  // An empty `bins` accepts any size, which leaves the check to the caller; a saved size of 0 also
  // passes and leaves `bins` empty.
  if (size != 0 && !bins.empty() && size != bins.size())
    throw std::invalid_argument("a saved histogram of " + std::to_string(size) + " bins where " +
                                std::to_string(bins.size()) + " are expected");
  bins.assign(std::size_t(size), 0);
  const std::uint64_t filled = in.count();
  for (std::uint64_t k = 0; k < filled; ++k) {
    const std::uint64_t i = in.count();
    if (i >= size) throw std::invalid_argument("a saved histogram bin " + std::to_string(i) + " beyond its size");
    bins[std::size_t(i)] = in.count();
  }
}

}  // namespace

void StateWriter::count(std::uint64_t n) {
  // 2^53 itself is refused because 2^53 + 1 rounds to the same double, so the two could not be
  // told apart on reading.
  if (n >= kExactInDouble)
    throw std::overflow_error("the count " + std::to_string(n) + " cannot be saved exactly (2^53 or more)");
  _values.push_back(double(n));
}

double StateReader::value() {
  if (_next >= _values.size())
    throw std::invalid_argument("the saved state ends after " + std::to_string(_values.size()) + " values");
  return _values[_next++];
}

std::uint64_t StateReader::count() {
  const double x = value();
  // The negated range test also rejects NaN, and the floor test rejects fractions, before the cast
  // to an integer.
  if (!(x >= 0 && x < double(kExactInDouble)) || x != std::floor(x))
    throw std::invalid_argument("the saved state holds " + std::to_string(x) + " at value " +
                                std::to_string(_next - 1) + " where a count is expected");
  return std::uint64_t(x);
}

void Mean::save(StateWriter& out) const {
  out.count(_count);
  out.count(_leftOut);
  // The 128-bit sum in four 32-bit parts, lowest first.
  const unsigned __int128 bits = static_cast<unsigned __int128>(_sum);
  // The unsigned copy keeps the two's complement bits, so negative sums survive: -1 is saved as
  // four parts of 0xFFFFFFFF. Each part is far below the 2^53 limit of count().
  for (int part = 0; part < 4; ++part) out.count(std::uint64_t(bits >> (32 * part)) & 0xFFFFFFFFu);
}

void Mean::load(StateReader& in) {
  _count = in.count();
  _leftOut = in.count();
  unsigned __int128 bits = 0;
  for (int part = 0; part < 4; ++part) bits |= static_cast<unsigned __int128>(in.count() & 0xFFFFFFFFu) << (32 * part);
  _sum = static_cast<__int128>(bits);
}

void Distribution::save(StateWriter& out) const {
  out.count(std::uint64_t(_perDecade));
  out.count(_count);
  out.count(_notFinite);
  _mean.save(out);
  // Writes the full bin number with absolute indices, not the held span, so the state does not
  // depend on how the storage happened to grow.
  saveBins(out, _bins.empty() ? 0 : bins(), _bins, _offset);
}

void Distribution::load(StateReader& in) {
  const std::uint64_t perDecade = in.count();
  if (perDecade != std::uint64_t(_perDecade))
    throw std::invalid_argument("a saved distribution of " + std::to_string(perDecade) + " bins per decade where " +
                                std::to_string(_perDecade) + " are expected");
  _count = in.count();
  _notFinite = in.count();
  _mean.load(in);
  std::vector<std::uint64_t> all;
  loadBins(in, all);
  if (!all.empty() && all.size() != bins())
    throw std::invalid_argument("a saved distribution of " + std::to_string(all.size()) + " bins where " +
                                std::to_string(bins()) + " are expected");
  // After loading a non-empty state the whole range is held from offset 0, so cover() has nothing
  // left to grow.
  _bins = std::move(all);
  _offset = 0;
  const auto filled = [](std::uint64_t n) { return n != 0; };
  const auto first = std::find_if(_bins.begin(), _bins.end(), filled);
  const auto last = std::find_if(_bins.rbegin(), _bins.rend(), filled);
  _first = first == _bins.end() ? std::numeric_limits<std::size_t>::max() : std::size_t(first - _bins.begin());
  // The distance from the reverse iterator to rend() is the last filled index plus one, which is
  // the exclusive end wanted; with no filled bin, _first and _end return to their empty values.
  _end = first == _bins.end() ? 0 : std::size_t(_bins.rend() - last);
}

void ProbabilityHistogram::save(StateWriter& out) const {
  out.count(_count);
  out.count(_invalid);
  _mean.save(out);
  saveBins(out, _bins.size(), _bins, 0);
}

void ProbabilityHistogram::load(StateReader& in) {
  _count = in.count();
  _invalid = in.count();
  _mean.load(in);
  loadBins(in, _bins);
  // Catches a saved size of 0, which loadBins lets through; fill() and the sums index all kBins
  // bins without checking.
  if (_bins.size() != kBins) throw std::invalid_argument("a saved probability histogram without its bins");
}

}  // namespace OrvexApp
