#include "SectorHitIndex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace Orvex {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// a - b as an angle in [-pi, pi]; without the division of std::remainder
// for the azimuths of atan2, within a turn of each other.
double angleDifference(double a, double b) {
  const double d = a - b;
  if (d >= -kPi && d <= kPi) return d;
  if (d > kPi && d <= 3.0 * kPi) return d - kTwoPi;
  if (d < -kPi && d >= -3.0 * kPi) return d + kTwoPi;
  return std::remainder(d, kTwoPi);
}

bool withinHalfWidth(double a, double b, double halfWidth) {
  return halfWidth >= kPi || std::fabs(angleDifference(a, b)) <= halfWidth;
}

void extend(Interval& interval, double value) {
  interval.min = std::min(interval.min, value);
  interval.max = std::max(interval.max, value);
}

}  // namespace

bool restrictsDirection(const InnerHitWindow& window) {
  const Interval any;
  return window.maxDeltaDirectionPhi < kPi || window.directionTheta.min > any.min ||
         window.directionTheta.max < any.max;
}

HitCoordinates positionOf(const IHit& hit) {
  HitCoordinates c;
  const double x = hit.getX();
  const double y = hit.getY();
  c.phi = std::atan2(y, x);
  c.r = std::sqrt(x * x + y * y);
  c.z = hit.getZ();
  c.indexed = !hit.isVirtual() && std::isfinite(c.r) && std::isfinite(c.z);
  return c;
}

void addDirection(const IHit& hit, HitCoordinates& c) {
  c.directionPhi = hit.getPhi();
  c.directionTheta = hit.getTheta();
  c.directionIndexed = c.indexed && std::isfinite(c.directionPhi) && c.directionTheta >= 0.0 && c.directionTheta <= kPi;
}

bool insideWindow(const HitCoordinates& outer, const HitCoordinates& inner, const InnerHitWindow& window,
                  bool withDirection) {
  if (!(window.r.contains(inner.r) && window.z.contains(inner.z) &&
        withinHalfWidth(inner.phi, outer.phi, window.maxDeltaPhi)))
    return false;
  if (window.minDeltaPhi > 0.0 && !(std::fabs(angleDifference(inner.phi, outer.phi)) >= window.minDeltaPhi))
    return false;
  return !withDirection || (window.directionTheta.contains(inner.directionTheta) &&
                            withinHalfWidth(inner.directionPhi, outer.directionPhi, window.maxDeltaDirectionPhi));
}

// --- AzimuthGrid ---

AzimuthGrid::AzimuthGrid(std::vector<Entry> entries) : _entries(std::move(entries)) {
  if (_entries.empty()) {
    _binStart.assign(2, 0);
    return;
  }
  _centre = _entries.front().azimuth;
  double high = 0.0;
  for (Entry& e : _entries) {
    e.azimuth = angleDifference(e.azimuth, _centre);
    _low = std::min(_low, e.azimuth);
    high = std::max(high, e.azimuth);
  }
  // About eight hits per bin, at most kMaxBins bins.
  _nBins = std::clamp<std::size_t>(_entries.size() / 8, 1, kMaxBins);
  _binWidth = (high - _low) / double(_nBins);
  if (!(_binWidth > 0.0)) _nBins = 1;
  _binsPerRadian = 1.0 / _binWidth;
  std::sort(_entries.begin(), _entries.end(), [this](const Entry& a, const Entry& b) {
    const std::size_t binA = binOf(a.azimuth), binB = binOf(b.azimuth);
    return binA != binB ? binA < binB : a.longitudinal < b.longitudinal;
  });
  _binStart.assign(_nBins + 1, _entries.size());
  for (std::size_t i = _entries.size(); i-- > 0;) _binStart[binOf(_entries[i].azimuth)] = i;
  for (std::size_t b = _nBins; b-- > 0;) _binStart[b] = std::min(_binStart[b], _binStart[b + 1]);
}

std::size_t AzimuthGrid::binOf(double relativeAzimuth) const {
  if (_nBins == 1) return 0;
  // The entries' bins and those of a window's ends come from this same
  // monotone map, so an entry inside the window lies in a bin between.
  const double bin = std::floor((relativeAzimuth - _low) * _binsPerRadian);
  return bin <= 0.0 ? 0 : std::min(_nBins - 1, std::size_t(bin));
}

std::uint64_t AzimuthGrid::binsWithin(double azimuth, double halfWidth) const {
  const std::uint64_t all = _nBins == kMaxBins ? ~std::uint64_t(0) : (std::uint64_t(1) << _nBins) - 1;
  if (!(halfWidth < kPi) || _nBins == 1) return all;
  // The entries' relative azimuths lie in [-pi, pi]: the window around the
  // outer hit's, and its copies a turn away, cover those within halfWidth.
  const double centre = angleDifference(azimuth, _centre);
  std::uint64_t mask = 0;
  for (const double turn : {-kTwoPi, 0.0, kTwoPi}) {
    // A little wider than asked, against the rounding of the relative azimuths.
    const double low = centre + turn - halfWidth - 1e-9;
    const double high = centre + turn + halfWidth + 1e-9;
    if (high < _low || low > _low + double(_nBins) * _binWidth) continue;
    const std::size_t first = binOf(low), last = binOf(high);  // bins first ... last
    const std::uint64_t upToLast = last + 1 == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << (last + 1)) - 1;
    mask |= upToLast & ~((std::uint64_t(1) << first) - 1);
  }
  return mask;
}

template <typename Visit>
void AzimuthGrid::forEachCandidate(double azimuth, double halfWidth, const Interval& longitudinal,
                                   Visit&& visit) const {
  // The entries' azimuths are compared here too, from their relative ones (the
  // bins hold a range of azimuth, the window may be narrower): a little wider
  // than asked, against the rounding of the relative azimuths.
  const double centre = angleDifference(azimuth, _centre);
  const double reach = halfWidth + 1e-9;
  const bool anyAzimuth = !(halfWidth < kPi);
  for (std::uint64_t mask = binsWithin(azimuth, halfWidth); mask != 0; mask &= mask - 1) {
    const std::size_t b = std::size_t(__builtin_ctzll(mask));  // the lowest bin left
    const auto begin = _entries.begin() + std::ptrdiff_t(_binStart[b]);
    const auto end = _entries.begin() + std::ptrdiff_t(_binStart[b + 1]);
    auto it = std::lower_bound(begin, end, longitudinal.min,
                               [](const Entry& e, double value) { return e.longitudinal < value; });
    for (; it != end && it->longitudinal <= longitudinal.max; ++it) {
      double d = std::fabs(it->azimuth - centre);  // within 2 pi: both relative azimuths lie in [-pi, pi]
      if (d > kPi) d = kTwoPi - d;
      if (anyAzimuth || d <= reach) visit(it->position);
    }
  }
}

// --- SectorHitIndex ---

SectorHitIndex::SectorHitIndex(const std::vector<IHit*>& hits) : _hits(hits) {
  _coordinates.reserve(hits.size());
  Interval r{_region.r.max, _region.r.min};  // empty, grown below
  Interval z = r;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    _coordinates.push_back(positionOf(*hits[i]));
    const HitCoordinates& c = _coordinates.back();
    if (!c.indexed) {
      _notIndexed.push_back(i);
      continue;
    }
    if (r.min > r.max) {
      _azimuthCentre = c.phi;
      _azimuthLow = _azimuthHigh = 0.0;
    }
    const double relative = angleDifference(c.phi, _azimuthCentre);
    _azimuthLow = std::min(_azimuthLow, relative);
    _azimuthHigh = std::max(_azimuthHigh, relative);
    extend(r, c.r);
    extend(z, c.z);
  }
  if (r.min <= r.max) _region = {r, z};
  _positionAlongR = !(r.min <= r.max) || r.max - r.min >= z.max - z.min;
}

double SectorHitIndex::azimuthGap(const HitCoordinates& outer) const {
  if (_azimuthLow > _azimuthHigh || !std::isfinite(outer.phi)) return 0.0;
  // The distance of the outer hit's azimuth from the arc of the hits', either way round.
  const double d = angleDifference(outer.phi, _azimuthCentre);
  if (d < _azimuthLow) return std::min(_azimuthLow - d, d + kTwoPi - _azimuthHigh);
  if (d > _azimuthHigh) return std::min(d - _azimuthHigh, _azimuthLow + kTwoPi - d);
  return 0.0;
}

bool SectorHitIndex::mayHold(double gap, const InnerHitWindow& window) const {
  if (_azimuthLow > _azimuthHigh) return false;  // no indexed hit
  // Each test is written so that a bound that is not a number keeps the sector.
  if (window.r.min > _region.r.max || window.r.max < _region.r.min || window.z.min > _region.z.max ||
      window.z.max < _region.z.min)
    return false;
  if (!(window.maxDeltaPhi < kPi)) return true;
  // A little wider than asked, against the rounding of the relative azimuths.
  return !(gap > window.maxDeltaPhi + 1e-9);
}

bool SectorHitIndex::mayHold(const HitCoordinates& outer, const InnerHitWindow& window) const {
  return mayHold(azimuthGap(outer), window);
}

void SectorHitIndex::addDirections() {
  if (_withDirections) return;
  _withDirections = true;
  for (std::size_t i = 0; i < _hits.size(); ++i) {
    HitCoordinates& c = _coordinates[i];
    if (!c.indexed) continue;  // a virtual hit need not have a direction
    addDirection(*_hits[i], c);
    if (!c.directionIndexed) _withoutDirection.push_back(i);
  }
}

const AzimuthGrid& SectorHitIndex::positionGrid() {
  if (!_positionGrid) {
    std::vector<AzimuthGrid::Entry> entries;
    for (std::size_t i = 0; i < _coordinates.size(); ++i) {
      const HitCoordinates& c = _coordinates[i];
      if (c.indexed) entries.push_back({c.phi, _positionAlongR ? c.r : c.z, i});
    }
    _positionGrid.emplace(std::move(entries));
  }
  return *_positionGrid;
}

const AzimuthGrid& SectorHitIndex::directionGrid() {
  if (!_directionGrid) {
    addDirections();
    std::vector<AzimuthGrid::Entry> entries;
    for (std::size_t i = 0; i < _coordinates.size(); ++i) {
      const HitCoordinates& c = _coordinates[i];
      if (c.directionIndexed) entries.push_back({c.directionPhi, c.directionTheta, i});
    }
    _directionGrid.emplace(std::move(entries));
  }
  return *_directionGrid;
}

bool SectorHitIndex::find(const IHit& outer, HitCoordinates outerCoordinates, const InnerHitWindows& windows,
                          std::vector<std::size_t>& found) {
  found.clear();
  if (!outerCoordinates.indexed) return false;
  bool withDirection = false;
  std::array<bool, InnerHitWindows::kCapacity> windowDirection{};
  for (std::size_t w = 0; w < windows.size; ++w) {
    windowDirection[w] = restrictsDirection(windows.windows[w]);
    withDirection = withDirection || windowDirection[w];
  }
  if (withDirection) {
    addDirection(outer, outerCoordinates);
    if (!outerCoordinates.directionIndexed) return false;
    addDirections();
  }
  // The positions found are marked, and read in ascending order at the end.
  _marks.assign((_hits.size() + 63) / 64, 0);
  const auto mark = [this](std::size_t position) { _marks[position / 64] |= std::uint64_t(1) << (position % 64); };
  for (const std::size_t position : _notIndexed) mark(position);
  if (withDirection)
    for (const std::size_t position : _withoutDirection) mark(position);
  const double gap = azimuthGap(outerCoordinates);  // the same for every window
  for (std::size_t w = 0; w < windows.size; ++w) {
    const InnerHitWindow& window = windows.windows[w];
    if (!mayHold(gap, window)) continue;  // no hit of the sector inside
    const bool direction = windowDirection[w];
    const auto collect = [&](std::size_t position) {
      const HitCoordinates& inner = _coordinates[position];
      if (withDirection && !inner.directionIndexed) return;  // already among the candidates
      if (insideWindow(outerCoordinates, inner, window, direction)) mark(position);
    };
    // The view whose azimuth the window narrows more.
    if (direction && window.maxDeltaDirectionPhi < window.maxDeltaPhi) {
      directionGrid().forEachCandidate(outerCoordinates.directionPhi, window.maxDeltaDirectionPhi,
                                       window.directionTheta, collect);
      continue;
    }
    const Interval& longitudinal = _positionAlongR ? window.r : window.z;
    if (window.minDeltaPhi > 0.0 && window.maxDeltaPhi < kPi) {
      // Two ranges of azimuth, one on each side of the outer hit's.
      const double middle = 0.5 * (window.maxDeltaPhi + window.minDeltaPhi);
      const double halfWidth = 0.5 * (window.maxDeltaPhi - window.minDeltaPhi);
      positionGrid().forEachCandidate(outerCoordinates.phi - middle, halfWidth, longitudinal, collect);
      positionGrid().forEachCandidate(outerCoordinates.phi + middle, halfWidth, longitudinal, collect);
    } else {
      positionGrid().forEachCandidate(outerCoordinates.phi, window.maxDeltaPhi, longitudinal, collect);
    }
  }
  for (std::size_t word = 0; word < _marks.size(); ++word)
    for (std::uint64_t bits = _marks[word]; bits != 0; bits &= bits - 1)
      found.push_back(word * 64 + std::size_t(__builtin_ctzll(bits)));
  return true;
}

}  // namespace Orvex
